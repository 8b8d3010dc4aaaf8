// lumaro-swarm: plays one show with many players from one process. Every player goes the app's own
// way into the room: its own device id and guest token (AuthController), the dispatcher join and
// the room requests through LM3Services, the real BusClient, the player information message. It
// then answers the demo show's games (a buzz, a quiz answer) at up to R inputs per second and
// counts what it receives. At the end it prints what the room saw, read from the stand-in show
// runner's input statistics when the environment has them.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "accounts/AuthController.h"
#include "accounts/DeviceUserContext.h"
#include "analytics/AnalyticsManager.h"
#include "bus/BusClient.h"
#include "foundation/Config.h"
#include "foundation/Settings.h"
#include "platform/Clock.h"
#include "platform/Debug.h"
#include "platform/FrameLoop.h"
#include "platform/TaskController.h"
#include "platform/Text.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/testing/MemoryPreferences.h"
#include "platform/testing/MemorySecretStore.h"
#include "session/IPlayerIdentity.h"
#include "session/LM3Services.h"
#include "session/PlayerInfoLateJoin.h"
#include "session/RoomRecords.h"
#include "session/SessionState.h"

namespace {

using namespace Lumaro;
using namespace Lumaro::Client;
using Json = nlohmann::json;
using BusClient::ByteArray;
using BusClient::RoomBusConnection;

constexpr double JOIN_TIME_LIMIT = 30;  // seconds a player may take to get into the room
// The loop runs at 1,000 frames per second: the audience's phones send independently, and longer
// frames would bunch their inputs into bursts no real audience makes.
constexpr double FRAME_INTERVAL = 0.001;
constexpr double DRAIN_SECONDS = 1.0;  // after the last input, for what is still under way

// steady_clock counts from an arbitrary point, so the "sent" stamp made from it can only be
// compared with the same clock on the same machine.
int64_t MonotonicMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Resident memory of this process in bytes.
size_t ResidentBytes() {
    // The second field of statm is the resident size in pages, so 2560 pages of 4096 bytes give 10
    // MiB. If the file cannot be read the result is 0.
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// User plus system time of all threads of the process, so the difference between two calls can
// exceed the wall time between them.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// What every player shares: the process's HTTP client and clock, the join code, the rate.
struct Shared {
    // Held by reference: main declares these objects before Shared, so they outlive it and the
    // players that use it.
    platform::IHttpClient& http;
    const platform::IClock& clock;
    IAnalyticsManager& analytics;
    std::string joinCode;
    // At 0 the players join and listen but send nothing, because InputsRunning requires a positive
    // rate.
    double rate = 10;
    std::string buildVersion;
    // Set by whichever player first sees the end command in OnData; Swarm::Update reads it and
    // stops the whole swarm.
    bool showEnded = false;
};

// One simulated player, driven by Swarm on its frame loop. StartJoin begins a chain of callbacks
// that moves mStage forward one step at a time, from HTTP requests to bus events. Each step first
// checks that the player is still in the stage it belongs to, so an answer that comes after a
// time-out changes nothing.
class SwarmPlayer final : public BusClient::PlayerBusClientHandler, public BusClient::ControllerHandler {
public:
    // Listed in the order a join goes through them. Everything except Idle, Joined and Failed
    // counts as in progress. A Joined player can still become Failed when it loses its bus or is
    // rejected.
    enum class Stage { Idle, Token, Dispatch, RoomJoin, BusAddress, BusConnect, PlayerId, Joined, Failed };

    SwarmPlayer(int index, Shared& shared, double inputPhase)
        : mIndex(index),
          mShared(shared),
          mStorage{mSecrets, mPrefs, shared.clock},
          mUsers(mStorage),
          mAuth(shared.http, mUsers, shared.clock),
          mState(mUsers),
          mServices(shared.http, mState, mIdentity, shared.analytics),
          mInputPhase(inputPhase) {
        mUsers.SetNickname("Swarm " + std::to_string(index + 1));
        // Spreads the avatar ids over 1 to 12: index 0 gets 1, index 11 gets 12 and index 12
        // starts again at 1.
        mIdentity.SetAvatarId(1 + index % 12);
    }
    ~SwarmPlayer() override {
        if (mBus)
            mBus->Close();
    }

    void StartJoin(double now) {
        mStage = Stage::Token;
        mJoinStartedAt = now;
        // The callbacks capture this, so a player must keep its address and stay alive while
        // requests are pending. Swarm holds each one through a unique_ptr for that.
        mAuth.RequestGuestCredential([this] {
            if (mStage != Stage::Token)
                return;
            // Success is judged by whether credentials are now stored, as the callback gets no
            // result of its own.
            if (!mUsers.Credentials())
                return Fail("token refused");
            mStage = Stage::Dispatch;
            mServices.SendToDispatch(mShared.joinCode, [this](bool ok, const std::string& message) {
                if (mStage != Stage::Dispatch)
                    return;
                if (!ok)
                    return Fail("dispatcher: " + message);
                JoinRoom();
            });
        });
    }

    // Whether this frame has work for the player: its bus woke it (a message, a state change) or
    // has timed work (a ping), an input is due, or it is still joining. The others are left alone,
    // as a phone's app sleeps between events, so the swarm's own frame stays short.
    bool NeedsUpdate(double now) const {
        // mBusWoken starts true and mBusDueAt at 0, so the first frame always updates a player.
        // After that, one without a bus that is not joining is due about once a second.
        return mBusWoken.load(std::memory_order_relaxed) || now >= mBusDueAt || InProgress() ||
               (mStage == Stage::Joined && InputsRunning() && now >= mNextInputAt);
    }

    // One frame: the inputs due, then the bus (which sends them and takes what arrived), then the
    // join's time limit.
    void Update(double now) {
        if (mStage == Stage::Joined)
            SendInputsDue(now);
        if (mBus) {
            // Cleared before the bus is updated, not after. Data that arrives during mBus->Update
            // sets the flag again and brings another update in the next frame; clearing it
            // afterwards would leave that data waiting until mBusDueAt.
            mBusWoken.store(false, std::memory_order_relaxed);
            try {
                // An exception thrown here is logged and ends only this player's bus update, so
                // the other players go on.
                mBus->Update();
            } catch (const std::exception& e) {
                platform::Debug::LogWarning(std::string("lumaro-swarm: bus message dropped: ") + e.what());
            }
            const auto due = mBus ? mBus->NextUpdateDue() : std::nullopt;
            // The due time is counted in thousandths of a second, so 250 means now + 0.25. Without
            // one the bus is looked at again after a second, unless the hook wakes it sooner.
            mBusDueAt = due ? now + static_cast<double>(due->count()) / 1000.0 : now + 1;
        } else {
            mBusDueAt = now + 1;
        }
        // The limit covers the whole join, not each step. The reason names the stage the player
        // was stuck in, since StageName is evaluated before Fail changes mStage.
        if (InProgress() && now - mJoinStartedAt > JOIN_TIME_LIMIT)
            Fail(std::string("timed out ") + StageName(mStage));
    }

    void StopInputs() { mInputsStopped = true; }
    // Called after the figures have been collected; the counters and the stage are read from the
    // player and not from the bus.
    void Leave() {
        if (mBus)
            mBus->Close();
        mBus.reset();
    }

    Stage CurrentStage() const { return mStage; }
    bool InProgress() const {
        return mStage != Stage::Idle && mStage != Stage::Joined && mStage != Stage::Failed;
    }
    const std::string& Failure() const { return mFailure; }
    uint64_t InputsSent() const { return mInputsSent; }
    uint64_t ControllerMessages() const { return mControllerMessages; }
    // Numbered broadcasts that never arrived between the first and the last one seen.
    uint64_t BroadcastsMissed() const {
        // mFirstSeq is -1 until a numbered message arrives. First 5, last 10 and four seen gives a
        // span of 6 and 2 missed. Repeated numbers can push the seen count above the span, which
        // is then reported as 0 instead of wrapping around.
        if (mFirstSeq < 0)
            return 0;
        const uint64_t span = static_cast<uint64_t>(mLastSeq - mFirstSeq + 1);
        return span > mBroadcastsSeen ? span - mBroadcastsSeen : 0;
    }
    // Meaningful only for a player in stage Joined; mJoinedAt is 0 before that.
    double JoinSeconds() const { return mJoinedAt - mJoinStartedAt; }

    // --- Bus events ---
    void Connected(RoomBusConnection&, int32_t) override {
        // Connected asks for the player id and OnPlayerIdSet answers it. Only then is the player
        // information sent, so the join is complete when both bus steps are through.
        if (mStage != Stage::BusConnect)
            return;
        mStage = Stage::PlayerId;
        mBus->AssignToPlayerID(mUsers.Uid());
    }
    bool Disconnected(RoomBusConnection&) override {
        // Counts as a failure only in the stages that depend on the bus. A player that has failed
        // already keeps its first reason.
        if (mStage == Stage::Joined || mStage == Stage::PlayerId || mStage == Stage::BusConnect) {
            ++mDisconnects;
            Fail("bus lost");
        }
        return true;
    }
    void OnPlayerIdSet(const std::string&) override {
        if (mStage != Stage::PlayerId)
            return;
        Networking::PlayerInfoLateJoin record;
        record._deviceId = mUsers.DeviceId();
        record._nickname = mUsers.Nickname();
        record._nicknameId = -1;
        record._avatarId = mIdentity.AvatarId();
        record.jwt = mState.Credential();
        const std::string message = Networking::PlayerInfoMessage(record);
        // The player counts as joined only if the bus accepts this message, and no input is sent
        // before it because SendInputsDue runs only in stage Joined.
        if (!mBus->SendToRoom(BusClient::BufferInfo(ByteArray(message.begin(), message.end()))))
            return Fail("player information not sent");
        mStage = Stage::Joined;
        mJoinedAt = mShared.clock.MonotonicSeconds();
        // Spreads the first inputs over one period, so players that join together do not send
        // together. At 10 inputs per second and a phase of 0.25, the first is due 0.025 s after
        // joining.
        mNextInputAt = mJoinedAt + mInputPhase / mShared.rate;
    }
    bool OnData(RoomBusConnection&, const ByteArray& bytes) override {
        // Parsed without exceptions: data that is not JSON gives a discarded value, which fails
        // is_object and is ignored.
        const Json command = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
        if (command.is_object() && command.contains("-1000"))
            mShared.showEnded = true;
        return true;
    }
    bool OnControllerData(RoomBusConnection&, const ByteArray& bytes) override {
        // Counted before parsing, so messages that are not JSON or carry no number are included.
        ++mControllerMessages;
        // The score list after a game names every player; only its page would read it.
        const Json data = Json::parse(
            bytes.begin(), bytes.end(),
            [](int, Json::parse_event_t event, Json& parsed) {
                // Returning false for a key event makes the parser drop that key with its value,
                // at any depth. The message type "scores" is a value and not a key, so the branch
                // below still sees it.
                return event != Json::parse_event_t::key || parsed != "scores";
            },
            false);
        if (!data.is_object())
            return true;
        if (auto seq = data.find("seq"); seq != data.end() && seq->is_number_integer()) {
            const int64_t n = seq->get<int64_t>();
            // mFirstSeq is the first number seen and mLastSeq the highest, so messages that arrive
            // out of order do not move the end of the range back.
            if (mFirstSeq < 0)
                mFirstSeq = n;
            mLastSeq = std::max(mLastSeq, n);
            ++mBroadcastsSeen;
        }
        // A message without a type gives an empty string and matches no branch, leaving the
        // current game as it was.
        const std::string type = data.value("type", "");
        if (type == "round") {
            // mGame is what turns inputs on. It goes back to -1 on "scores", or when a message
            // names no game, and InputsRunning then holds the inputs back until the next round or
            // question.
            mGame = data.value("game", -1);
            mAnswer = false;
            mRound = data.value("round", 0);
        } else if (type == "question") {
            mGame = data.value("game", -1);
            mAnswer = true;
            mQuestion = data.value("index", 0);
            const auto choices = data.find("choices");
            // Without a list of choices the count is 0, and SendInputsDue then answers with choice
            // 0 instead of dividing by zero.
            mChoices = choices != data.end() && choices->is_array() ? static_cast<int>(choices->size()) : 0;
        } else if (type == "scores") {
            mGame = -1;
        }
        return true;
    }
    bool OnLateJoinData(RoomBusConnection&, const ByteArray&) override { return true; }
    bool OnTopPlayers(RoomBusConnection&, int32_t, const nlohmann::json&) override { return true; }
    bool OnLatestScores(RoomBusConnection&, int32_t, const nlohmann::json&) override { return true; }
    void OnError(BusClient::Error, std::exception_ptr, const std::string&) override {}
    void OnCustomTargetSet(RoomBusConnection&, uint8_t, const std::optional<std::string>&) override {}
    void OnPlayersReady(RoomBusConnection&, const std::vector<ByteArray>&) override {}
    void OnSession(const std::string&) override {}
    void OnPlayerReject(BusClient::RejectReason reason) override {
        Fail("rejected (" + std::to_string(static_cast<int>(reason)) + ")");
    }
    void OnChatMessages(RoomBusConnection&, const std::vector<ByteArray>&) override {}

    static const char* StageName(Stage stage) {
        switch (stage) {
            case Stage::Idle:
                return "waiting";
            case Stage::Token:
                return "at the token";
            case Stage::Dispatch:
                return "at the dispatcher";
            case Stage::RoomJoin:
                return "at the room join";
            case Stage::BusAddress:
                return "at the bus address";
            case Stage::BusConnect:
                return "at the bus handshake";
            case Stage::PlayerId:
                return "at the player id";
            case Stage::Joined:
                return "joined";
            case Stage::Failed:
                return "failed";
        }
        return "?";
    }

private:
    // The room join and the bus address, as the connection controller asks for them.
    void JoinRoom() {
        mStage = Stage::RoomJoin;
        const auto& stack = mState.Dispatch();
        // The dispatcher's answer is read from the session state, where SendToDispatch left it.
        // Without one, both strings stay empty.
        const std::string roomUrl = stack ? stack->AppConfig.GameRoomUrl : std::string();
        const std::string roomId = stack ? stack->RoomId : std::string();
        mState.SetCurrentRoomId(roomId);
        platform::UrlEncodedForm form;
        // The same Uid stands for the player in this form, in the bus handshake, as the player id
        // and in every input.
        form.Add("deviceId", mUsers.Uid())
            .Add("nickname", mUsers.Nickname())
            .Add("version", "mobile-app-" + mShared.buildVersion);
        // Two requests in a row: the bus address is asked for only after the room has accepted the
        // join. The lambda copies roomUrl and roomId because JoinRoom has returned by the time it
        // runs. The room id is percent-encoded since it becomes part of the path.
        mServices.SendRequest(
            platform::HttpRequest::Post(roomUrl + "/room/" + platform::PercentEncode(roomId) + "/join",
                                        form.Encode(), platform::UrlEncodedForm::CONTENT_TYPE),
            [this, roomUrl, roomId](const platform::HttpResponse& response, bool ok) {
                if (mStage != Stage::RoomJoin)
                    return;
                if (!ok)
                    return Fail("room join " + std::to_string(response.statusCode));
                mStage = Stage::BusAddress;
                mServices.SendRequest(
                    platform::HttpRequest::Get(roomUrl + "/bus/" + platform::PercentEncode(roomId)),
                    [this](const platform::HttpResponse& answer, bool found) {
                        if (mStage != Stage::BusAddress)
                            return;
                        if (!found)
                            return Fail("bus address " + std::to_string(answer.statusCode));
                        ConnectBus(Networking::ParseBusAnswer(answer.body));
                    });
            });
    }

    void ConnectBus(const std::optional<std::string>& tcp) {
        if (!tcp || tcp->empty())
            return Fail("no bus address");
        // Set before connecting, so that Connected finds the stage it expects however soon it is
        // called.
        mStage = Stage::BusConnect;
        const nlohmann::ordered_json info = {
            {"PlayerID", mUsers.Uid()}, {"DeviceID", mUsers.DeviceId()}, {"jwt", mState.Credential()}};
        mBus = std::make_unique<BusClient::BusClient>(this, nullptr, nullptr, nullptr);
        // Controller messages go to the same object as player messages. Both this and the hook are
        // set before the connection starts, so nothing that arrives early goes unnoticed.
        mBus->ActiveController = this;
        // Called on the bus's threads: only marks the player for the next frame.
        mBus->SetDataArrivedHook([this] { mBusWoken.store(true, std::memory_order_relaxed); });
        // An exception leaves started false, so both ways of failing end in the same Fail. If a
        // handler has already failed the player, that earlier reason stays.
        bool started = false;
        try {
            started =
                mBus->ConnectUsingTCP(*tcp, BusClient::PeerType::Player, info.dump(), false, std::nullopt);
        } catch (const std::exception&) {
        }
        if (!started)
            Fail("bus connect");
    }

    bool InputsRunning() const { return !mInputsStopped && mGame >= 0 && mShared.rate > 0; }

    void SendInputsDue(double now) {
        if (!InputsRunning() || !mBus)
            return;
        // One input at a time, never a burst after a slow frame.
        if (now < mNextInputAt)
            return;
        // Steps from the due time and not from now, so late frames do not add up: at 10 per
        // second, an input due at 5.000 and sent at 5.003 puts the next at 5.100. When more than a
        // period has been missed, the schedule restarts at now and the missed inputs are not made
        // up.
        mNextInputAt = std::max(mNextInputAt + 1.0 / mShared.rate, now);
        nlohmann::ordered_json input;
        if (mAnswer) {
            // Spreads the answers over the choices by player index: with four choices, players 0
            // to 3 take 0 to 3 and player 5 takes 1.
            input = {{"type", "answer"},
                     {"game", mGame},
                     {"index", mQuestion},
                     {"choice", mChoices > 0 ? mIndex % mChoices : 0}};
        } else {
            input = {{"type", "buzz"}, {"game", mGame}, {"round", mRound}};
        }
        input["player"] = mUsers.Uid();
        input["sent"] = MonotonicMicros();
        const std::string text = input.dump();
        // Only inputs the bus accepted are counted, so Finish compares the room's count with what
        // really went out.
        if (mBus->SendToRoom(BusClient::BufferInfo(ByteArray(text.begin(), text.end()))))
            ++mInputsSent;
    }

    // The first reason wins, because a lost bus or a late time-out may follow the real cause. It
    // can be called from bus handlers, so it only records the failure and leaves mBus in place.
    void Fail(std::string reason) {
        if (mStage == Stage::Failed)
            return;
        mFailure = std::move(reason);
        mStage = Stage::Failed;
    }

    const int mIndex;
    Shared& mShared;
    // Declaration order matters from here to mServices: mStorage is built on mSecrets and mPrefs,
    // mUsers on mStorage, and the controllers and services on those. Members are constructed in
    // this order and destroyed in reverse.
    platform::testing::MemoryPreferences mPrefs;
    platform::testing::MemorySecretStore mSecrets;
    Authentication::CredentialStorage mStorage;
    Users::DeviceUserContext mUsers;
    Authentication::AuthController mAuth;
    Networking::SessionState mState;
    Users::LocalPlayerIdentity mIdentity;
    Networking::LM3Services mServices;
    // Null until ConnectBus and again after Leave. Declared after the objects above, so it is
    // destroyed before them.
    std::unique_ptr<BusClient::BusClient> mBus;
    // Written by the bus's threads and read by the frame loop. Relaxed order is enough because the
    // flag only says "look at the bus" and carries no data itself.
    std::atomic<bool> mBusWoken{true};
    double mBusDueAt = 0;

    Stage mStage = Stage::Idle;
    std::string mFailure;
    double mJoinStartedAt = 0;
    double mJoinedAt = 0;
    const double mInputPhase;  // 0..1: where in each input period this player sends
    double mNextInputAt = 0;
    bool mInputsStopped = false;

    // No game is running while this is negative.
    int mGame = -1;
    bool mAnswer = false;
    int mRound = 0;
    int mQuestion = 0;
    int mChoices = 0;

    uint64_t mInputsSent = 0;
    uint64_t mControllerMessages = 0;
    uint64_t mBroadcastsSeen = 0;
    int64_t mFirstSeq = -1;
    int64_t mLastSeq = -1;
    int mDisconnects = 0;
};

// The stand-in show runner's input statistics: GET (or DELETE) `url`, waiting on the loop.
std::optional<Json> AskStats(platform::FrameLoop& loop, platform::IHttpClient& http, const std::string& url,
                             bool reset) {
    // The callback writes into this local by reference, so it has to run before the function
    // returns. The request's limit of 5 s lies below the 6 s wait for that reason; keep that order
    // when changing either.
    std::optional<platform::HttpResponse> answer;
    platform::HttpRequest request =
        reset ? platform::HttpRequest::Delete(url) : platform::HttpRequest::Get(url);
    request.timeoutSeconds = 5;
    http.Send(std::move(request), [&](const platform::HttpResponse& response) { answer = response; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    while (!answer && std::chrono::steady_clock::now() < deadline) {
        // The wait runs frames itself so that the answer can be delivered. Swarm calls this before
        // it adds itself to the loop and after it removes itself, so these frames do not update
        // the players.
        loop.RunFrame(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!answer || !answer->Ok())
        return std::nullopt;
    // A body that is not JSON counts as no answer, also for the reset, whose reply must therefore
    // be JSON as well.
    Json body = Json::parse(answer->body, nullptr, false);
    if (body.is_discarded())
        return std::nullopt;
    return body;
}

std::string Figure(const Json& stats, const char* key) {
    const auto latency = stats.find("latencyMs");
    // Statistics without a latency section, or without this key, print as n/a. A key that is
    // present must hold a number, as get<double> throws for other types.
    if (latency == stats.end() || !latency->contains(key))
        return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f ms", (*latency)[key].get<double>());
    return text;
}

// Owns the players and drives them from one frame loop. Run resets the room's statistics, creates
// the players and blocks in the loop; Update moves the players, starts joins and decides when to
// stop; Finish collects the figures once the loop has ended.
class Swarm final : public platform::IFrameListener {
public:
    struct Options {
        int players = 10;
        // The players take their rate from Shared; main fills both from the same option.
        double rate = 10;
        // Without a value the swarm plays until the show ends, nobody has joined, or it is
        // interrupted.
        std::optional<double> duration;
        int joinConcurrency = 50;
        std::string statsUrl;  // empty: no room statistics
        bool json = false;
    };

    Swarm(Options options, platform::FrameLoop& loop, platform::IHttpClient& http, Shared& shared)
        : mOptions(std::move(options)), mLoop(loop), mHttp(http), mShared(shared) {}

    int Run() {
        if (!mOptions.statsUrl.empty() && !AskStats(mLoop, mHttp, mOptions.statsUrl, true)) {
            std::fprintf(stderr, "lumaro-swarm: no input statistics at %s; the room's figures are left out\n",
                         mOptions.statsUrl.c_str());
            // Clearing the address keeps Finish from waiting for the same answer again.
            mOptions.statsUrl.clear();
        }
        // Taken before the players exist, so the later difference is the memory they added.
        mBaseRss = ResidentBytes();
        mStartCpu = CpuSeconds();
        mStart = mShared.clock.MonotonicSeconds();
        // The fixed seed gives every run the same input phases, which makes runs comparable.
        std::mt19937 random(12345);
        std::uniform_real_distribution<double> phase(0, 1);
        mPlayers.reserve(static_cast<size_t>(mOptions.players));
        for (int i = 0; i < mOptions.players; ++i)
            mPlayers.push_back(std::make_unique<SwarmPlayer>(i, mShared, phase(random)));

        mLoop.Add(this);
        auto frames = mLoop.RequestFrames(FRAME_INTERVAL);
        mLoop.Run();
        // Removed before Finish, because AskStats runs frames of the same loop and would otherwise
        // call Update again.
        mLoop.Remove(this);
        frames.Release();
        return Finish();
    }

    // Called from the signal thread in main. It only stops the loop and leaves the rest to Run, so
    // an interrupted swarm gets no drain time.
    void Stop() { mLoop.Stop(); }

    void Update(float) override {
        const double now = mShared.clock.MonotonicSeconds();
        size_t joined = 0, failed = 0, joining = 0;
        for (auto& player : mPlayers) {
            // The stage is read after the update, so a player that joined or failed in this frame
            // is counted that way at once.
            if (player->NeedsUpdate(now))
                player->Update(now);
            switch (player->CurrentStage()) {
                case SwarmPlayer::Stage::Joined:
                    ++joined;
                    break;
                case SwarmPlayer::Stage::Failed:
                    ++failed;
                    break;
                // Players not yet started count nowhere, so allSettled below cannot become true
                // before each one has been started.
                case SwarmPlayer::Stage::Idle:
                    break;
                default:
                    ++joining;
            }
        }
        // Start joins, a limited number at a time, as an audience arriving.
        for (; mNextToJoin < mPlayers.size() && joining < static_cast<size_t>(mOptions.joinConcurrency);
             ++mNextToJoin, ++joining) {
            mPlayers[mNextToJoin]->StartJoin(now);
        }
        const bool allSettled = joined + failed == mPlayers.size();
        // Latched, so the joining phase ends only once even if players drop out later. The memory
        // is measured here, when the joins are over.
        if (allSettled && !mJoinsDone) {
            mJoinsDone = true;
            mJoinsDoneAt = now;
            mJoinedRss = ResidentBytes();
            std::printf("joined %zu/%zu in %.1f s, %zu failed\n", joined, mPlayers.size(), now - mStart,
                        failed);
        } else if (!mJoinsDone && now >= mNextProgress) {
            // At most one progress line per second; the first appears right away because
            // mNextProgress starts at 0.
            mNextProgress = now + 1;
            std::printf("joining: %zu/%zu joined, %zu under way, %zu failed\n", joined, mPlayers.size(),
                        joining, failed);
        }
        // The players above are still updated while stopping, which lets late messages arrive.
        // Returning here also keeps BeginStop from being called again and moving the deadline.
        if (mStopping) {
            if (now >= mStopAt)
                mLoop.Stop();
            return;
        }
        // Counted from the start of the run, so the joins use part of it: a duration of 60 s with
        // 15 s of joining leaves 45 s of play.
        const bool timeUp = mOptions.duration && now - mStart >= *mOptions.duration;
        if (timeUp || mShared.showEnded || (allSettled && joined == 0)) {
            std::printf("%s\n", timeUp              ? "time is up"
                                : mShared.showEnded ? "the show ended"
                                                    : "nobody joined");
            BeginStop(now);
        }
    }

    // Ends the inputs and lets what is under way arrive before the count.
    void BeginStop(double now) {
        mStopping = true;
        mStopAt = now + DRAIN_SECONDS;
        // The rate is worked out up to this moment, so the drain time does not lower it.
        mInputsEnd = now;
        for (auto& player : mPlayers)
            player->StopInputs();
    }

private:
    int Finish() {
        const double end = mShared.clock.MonotonicSeconds();
        if (!mStopping)
            mInputsEnd = end;  // interrupted
        const double cpu = CpuSeconds() - mStartCpu;
        // Prefers the value taken when the joins were done; after an early interruption the
        // current one has to do.
        const size_t rss = mJoinsDone ? mJoinedRss : ResidentBytes();

        std::map<std::string, int> failures;
        size_t joined = 0;
        uint64_t sent = 0, received = 0, missed = 0;
        std::vector<double> joinTimes;
        for (auto& player : mPlayers) {
            sent += player->InputsSent();
            received += player->ControllerMessages();
            missed += player->BroadcastsMissed();
            if (player->CurrentStage() == SwarmPlayer::Stage::Joined) {
                ++joined;
                joinTimes.push_back(player->JoinSeconds());
            } else if (player->CurrentStage() == SwarmPlayer::Stage::Failed) {
                ++failures[player->Failure()];
            } else {
                // Players still waiting or joining are listed with their stage, so joined and
                // failures together add up to all players.
                ++failures[std::string("not finished ") + SwarmPlayer::StageName(player->CurrentStage())];
            }
        }
        Json stats = Json::object();
        if (!mOptions.statsUrl.empty()) {
            // Asked after the drain, so the room has had time to count the last inputs.
            if (auto answer = AskStats(mLoop, mHttp, mOptions.statsUrl, false))
                stats = *answer;
        }
        // Only after the stages have been counted: closing a bus may report a disconnect, which
        // would turn a joined player into a failed one.
        for (auto& player : mPlayers)
            player->Leave();

        std::sort(joinTimes.begin(), joinTimes.end());
        const double wall = end - mStart;
        // The lower bound keeps the division below from dividing by zero when the run ends at the
        // moment the joins are done.
        const double playing = std::max(1e-9, mInputsEnd - (mJoinsDone ? mJoinsDoneAt : mStart));
        const bool haveRoom = stats.contains("inputs");
        const uint64_t roomInputs = haveRoom ? stats["inputs"].get<uint64_t>() : 0;
        // Signed, because the room may have counted more inputs than this process sent; that shows
        // as a negative loss. The -1 without statistics is not shown, as the result then holds
        // null.
        const int64_t lostUp = haveRoom ? static_cast<int64_t>(sent) - static_cast<int64_t>(roomInputs) : -1;
        // The comparison guards the unsigned subtraction. Growth of 50 MiB with 100 players joined
        // gives 512 KB each.
        const double perPlayerKb =
            joined > 0 && rss > mBaseRss ? static_cast<double>(rss - mBaseRss) / 1024.0 / joined : 0;

        Json result = {{"players", mPlayers.size()},
                       {"joined", joined},
                       {"joinsFailed", failures},
                       {"joinSecondsMedian", joinTimes.empty() ? 0 : joinTimes[joinTimes.size() / 2]},
                       {"inputsSent", sent},
                       {"inputsPerSecond", mJoinsDone ? static_cast<double>(sent) / playing : 0},
                       {"roomInputs", haveRoom ? Json(roomInputs) : Json()},
                       {"latencyMs", stats.value("latencyMs", Json::object())},
                       {"lostToRoom", haveRoom ? Json(lostUp) : Json()},
                       {"controllerMessages", received},
                       {"lostToPlayers", missed},
                       {"memoryPerPlayerKB", perPlayerKb},
                       {"cpuPercent", wall > 0 ? 100.0 * cpu / wall : 0},
                       {"seconds", wall}};
        if (mOptions.json) {
            std::printf("%s\n", result.dump().c_str());
            // Success means at least one player was still joined at the end, in both output forms.
            return joined > 0 ? 0 : 1;
        }
        std::printf("\n%-34s %s\n", "players joined",
                    (std::to_string(joined) + " of " + std::to_string(mPlayers.size())).c_str());
        for (const auto& [reason, count] : failures)
            std::printf("  %-32s %d\n", ("failed: " + reason).c_str(), count);
        std::printf("%-34s %.2f s\n", "join time (median)", result["joinSecondsMedian"].get<double>());
        std::printf("%-34s %llu (%.0f/s while all played)\n", "inputs sent",
                    static_cast<unsigned long long>(sent), result["inputsPerSecond"].get<double>());
        if (haveRoom) {
            std::printf("%-34s %llu\n", "inputs the room received",
                        static_cast<unsigned long long>(roomInputs));
            std::printf("%-34s %s / %s / %s / %s\n", "input -> room min/median/p99/max",
                        Figure(stats, "min").c_str(), Figure(stats, "median").c_str(),
                        Figure(stats, "p99").c_str(), Figure(stats, "max").c_str());
            std::printf("%-34s %lld\n", "inputs lost", static_cast<long long>(lostUp));
        } else {
            std::printf("%-34s %s\n", "input -> room latency", "n/a (no room statistics)");
        }
        std::printf("%-34s %llu (%llu numbered ones missed)\n", "controller messages received",
                    static_cast<unsigned long long>(received), static_cast<unsigned long long>(missed));
        std::printf("%-34s %.0f KB\n", "memory per player", perPlayerKb);
        std::printf("%-34s %.0f %% of one core over %.1f s\n", "CPU (this process)",
                    result["cpuPercent"].get<double>(), wall);
        return joined > 0 ? 0 : 1;
    }

    Options mOptions;
    platform::FrameLoop& mLoop;
    platform::IHttpClient& mHttp;
    Shared& mShared;
    std::vector<std::unique_ptr<SwarmPlayer>> mPlayers;
    size_t mNextToJoin = 0;
    double mStart = 0;
    double mNextProgress = 0;
    bool mJoinsDone = false;
    double mJoinsDoneAt = 0;
    size_t mBaseRss = 0;
    size_t mJoinedRss = 0;
    double mStartCpu = 0;
    bool mStopping = false;
    double mStopAt = 0;
    double mInputsEnd = 0;
};

}  // namespace

int main(int argc, char** argv) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before any thread is started, because threads inherit the mask. The signals are then
    // left for sigwait in the watcher and do not end the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a socket the other side has closed then returns an error instead of killing the
    // process with all its players.
    signal(SIGPIPE, SIG_IGN);
    // Line buffering shows the progress lines as they come, also when stdout is a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::string environment = "local", settingsPath, joinCode, statsUrl;
    Swarm::Options options;
    double duration = 0;
    bool verbose = false;
    CLI::App cli{"lumaro-swarm: plays one show with many players, each with the app's own client code"};
    cli.add_option("--env", environment, "Environment to play in (default: local)");
    cli.add_option("--settings", settingsPath, "Deployment settings file (lumaro-devstack --settings-out)")
        ->required();
    cli.add_option("--join", joinCode, "Join code of the room")->required();
    cli.add_option("--players", options.players, "Number of players")->check(CLI::Range(1, 100000));
    // A player sends at most one input per frame and frames come every 0.001 s, so 1000 per second
    // is the most it could reach.
    cli.add_option("--rate", options.rate, "Inputs per second of each player while a game runs")
        ->check(CLI::Range(0.0, 1000.0));
    auto* durationOption = cli.add_option("--duration", duration,
                                          "Stop after this many seconds (default: at the end of the show)")
                               ->check(CLI::PositiveNumber);
    cli.add_option("--join-concurrency", options.joinConcurrency, "Players joining at the same time")
        ->check(CLI::Range(1, 10000));
    cli.add_option("--stats-url", statsUrl,
                   "The show runner's input statistics (default for local: BASE_URL/control/show/inputs)");
    cli.add_flag("--json", options.json, "Print the result as one JSON object");
    cli.add_flag("--verbose", verbose, "Print the client code's log");
    CLI11_PARSE(cli, argc, argv);
    // Only an option that was really given sets the limit; otherwise the optional stays empty and
    // the run has no time limit.
    if (durationOption->count() > 0)
        options.duration = duration;

    // The client code logs every step of every player; only problems are shown unless asked.
    platform::Debug::AddHandler(
        [verbose](platform::LogType type, const std::string& message, const std::string&) {
            if (verbose || type == platform::LogType::Error || type == platform::LogType::Exception)
                std::fprintf(stderr, "%s: %s\n", platform::LogTypeName(type), message.c_str());
        });

    Settings settings;
    std::string error;
    if (!Settings::LoadFromFile(settingsPath, settings, error)) {
        std::fprintf(stderr, "lumaro-swarm: %s\n", error.c_str());
        return 2;
    }
    platform::testing::MemoryPreferences preferences;
    Config::Initialise(preferences, settings);
    if (!Config::SetEnvironment(environment)) {
        std::fprintf(stderr, "lumaro-swarm: unknown environment %s\n", environment.c_str());
        return 2;
    }
    // Only the local environment has a default address; an explicit --stats-url takes precedence.
    if (statsUrl.empty() && environment == "local" && settings.hasLocal)
        statsUrl = settings.local.baseUrl + "/control/show/inputs";
    options.statsUrl = statsUrl;

    platform::SystemClock& clock = platform::SystemClock::Instance();
    platform::TaskController tasks;
    // Set before the loop and the HTTP client are created and cleared after the block below has
    // destroyed them.
    platform::TaskController::SetMain(&tasks);
    int code = 1;
    {
        platform::FrameLoop loop(clock, tasks);
        platform::linux_impl::CurlHttpClient http(tasks);
        AnalyticsManager analytics;
        Shared shared{http, clock, analytics, joinCode, options.rate, Config::appVersion()};
        // Declared last of the objects it refers to, so the players and their buses are destroyed
        // first.
        Swarm swarm(options, loop, http, shared);
        std::atomic<bool> finished{false};
        // Turns the first SIGINT or SIGTERM into a normal end of the loop, so an interrupted run
        // still prints its figures.
        std::thread watcher([&] {
            int sig = 0;
            if (sigwait(&stopSignals, &sig) == 0 && !finished)
                swarm.Stop();
        });
        code = swarm.Run();
        // Set before the watcher is woken, so it does not take the SIGTERM sent next for a request
        // to stop. The signal itself is needed to get it out of sigwait, without which join would
        // block.
        finished = true;
        pthread_kill(watcher.native_handle(), SIGTERM);
        watcher.join();
    }
    Config::Reset();
    platform::TaskController::SetMain(nullptr);
    return code;
}

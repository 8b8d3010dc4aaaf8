/*
 * Plays the room's playlist on a thread of its own and talks to the players over the bus. Each
 * pass of Run connects if needed, lets the client deliver its data, runs queued actions, steps the
 * phase and publishes a snapshot. Phases go from Waiting through Lobby to Game and Scores, which
 * alternate until the playlist is done, and then to Ended. Show state belongs to that thread and
 * has no lock; other threads queue work in mActions and read mSnapshot, both under mLock. The
 * input statistics have mStatsLock.
 */
#include "devstack/ShowRunner.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "platform/Debug.h"

namespace Lumaro::DevStack {

using Json = nlohmann::ordered_json;
using BusClient::PeerType;

// What a game sees of the runner. Its methods touch the players and the current game without a
// lock, so games may use it only on the runner's thread.
class ShowRunner::Context final : public GameContext {
public:
    explicit Context(ShowRunner& runner) : mRunner(runner) {}
    void Broadcast(const Json& data) override { mRunner.SendController(data); }
    void Award(const std::string& player, int points) override {
        auto it = mRunner.mPlayers.find(player);
        if (it == mRunner.mPlayers.end())
            return;
        it->second.score += points;
        // The quiz awards once per right answer, so the number of awards is the number of correct
        // answers. Buzzer wins add to the score alone.
        if (mRunner.mGame && mRunner.mGame->Definition().templateName == "quiz")
            ++it->second.corrects;
        mRunner.mDirty = true;
    }
    size_t PlayerCount() const override { return mRunner.mPlayers.size(); }
    std::string Nickname(const std::string& player) const override {
        auto it = mRunner.mPlayers.find(player);
        return it == mRunner.mPlayers.end() ? std::string() : it->second.nickname;
    }

private:
    ShowRunner& mRunner;
};

ShowRunner::ShowRunner(ShowRunnerOptions options, Room& room)
    : mOptions(std::move(options)), mRoom(room), mContext(std::make_unique<Context>(*this)) {
    Publish();
}

ShowRunner::~ShowRunner() {
    Stop();
}

// Does nothing while a thread exists. Stop joins the thread, so the runner can be started again
// afterwards, with its players and phase as they were.
void ShowRunner::Start() {
    if (mThread.joinable())
        return;
    mStopping = false;
    mThread = std::thread([this] { Run(); });
}

// Can be called more than once, but not on the runner's own thread, and so not from onShowEnded: a
// thread cannot join itself.
void ShowRunner::Stop() {
    {
        std::lock_guard guard(mLock);
        // Set under the lock so that the runner cannot test its wait condition, miss the change
        // and then sleep through the notification.
        mStopping = true;
    }
    mWake.notify_all();
    if (mThread.joinable())
        mThread.join();
}

double ShowRunner::Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ShowRunner::StartShow() {
    {
        std::lock_guard guard(mLock);
        // The phase is tested when the action runs, on the runner's thread, not when it is queued.
        // A request that arrives during a game or its scores is dropped.
        mActions.push_back([this](double now) {
            if (mPhase == Phase::Waiting || mPhase == Phase::Lobby || mPhase == Phase::Ended)
                BeginShow(now);
        });
    }
    mWake.notify_all();
}

// A running show is not changed: BeginShow took its own copy of the playlist, so the new one is
// played from the next show on. The bus message is queued because only the runner's thread may use
// the client.
void ShowRunner::PushPlaylist(Playlist playlist) {
    // The room service answers the new playlist at once; the players hear of it on the bus.
    mRoom.SetPlaylist(std::move(playlist));
    {
        std::lock_guard guard(mLock);
        mActions.push_back([this](double) { SendRoomCommand({{"103", mRoom.RoomData()}}); });
    }
    mWake.notify_all();
}

Json ShowRunner::Snapshot() const {
    std::lock_guard guard(mLock);
    return mSnapshot;
}

// Returns at once if the condition already holds, otherwise tests it again after each published
// change; false means that it still did not hold at the timeout. The condition runs with mLock
// held, so it must not call Snapshot or other methods here that take that lock.
bool ShowRunner::WaitFor(const std::function<bool(const Json&)>& condition,
                         std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mLock);
    return mChanged.wait_for(lock, timeout, [&] { return condition(mSnapshot); });
}

void ShowRunner::Run() {
    while (!mStopping) {
        const double now = Now();
        if (!mClient && now >= mReconnectAt)
            Connect(now);
        if (mClient) {
            {
                std::lock_guard guard(mLock);
                // Cleared before Update, not after it: data that arrives during Update sets the
                // flag again and the wait below ends at once. Clearing it afterwards would lose
                // that signal.
                mBusWoken = false;
            }
            try {
                mClient->Update();
            } catch (const std::exception& e) {
                platform::Debug::LogWarning(std::string("ShowRunner: bus message dropped: ") + e.what());
            }
            // The client is destroyed here, after Update has returned, and a new connection is
            // tried one second later. The show's clock keeps running in the meantime.
            if (mLost) {
                mClient.reset();
                mConnected = mLost = false;
                mReconnectAt = now + 1;
                mDirty = true;
            }
        }
        std::vector<std::function<void(double)>> actions;
        {
            std::lock_guard guard(mLock);
            // Taken out in one swap and run without the lock, so callers can queue more work while
            // these run. Actions added meanwhile wait for the next pass.
            actions.swap(mActions);
        }
        for (auto& action : actions)
            action(now);
        if (!actions.empty())
            mDirty = true;
        Step(now);
        Publish();
        // Bus data wakes the runner through the client's hook; the wait only bounds how late the
        // show's own clock (phase deadlines, game ticks) and the client's ping are looked at.
        auto wait = std::chrono::milliseconds(10);
        if (mClient) {
            // The client may need attention sooner than 10 ms: with 3 ms left until it is due, the
            // wait is 3 ms.
            if (const auto due = mClient->NextUpdateDue())
                wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(*due));
        }
        std::unique_lock lock(mLock);
        mWake.wait_for(lock, wait, [&] { return mStopping || !mActions.empty() || mBusWoken; });
    }
    // Closes the bus on the thread that used it, then publishes once more so that the last
    // snapshot no longer says connected.
    if (mClient)
        mClient->Close();
    mClient.reset();
    mConnected = false;
    mDirty = true;
    Publish();
}

// Both a false result and an exception drop the client and set the next attempt one second ahead.
// Success here does not set mConnected; the Connected callback does, and the send methods stay
// silent until then.
void ShowRunner::Connect(double now) {
    auto warn = [](const std::string& line) { platform::Debug::LogWarning("ShowRunner: " + line); };
    auto error = [](const std::string& line) { platform::Debug::LogError("ShowRunner: " + line); };
    mClient = std::make_unique<BusClient::BusClient>(this, nullptr, warn, error);
    // Called on the client's threads; the runner's loop takes the data on its own thread.
    mClient->SetDataArrivedHook([this] {
        {
            std::lock_guard guard(mLock);
            mBusWoken = true;
        }
        mWake.notify_all();
    });
    const std::string info = Json{{"RoomID", mRoom.Id()}}.dump();
    bool started = false;
    try {
        started = mClient->ConnectUsingTCP(mOptions.busAddress, PeerType::Room, info, false, std::nullopt);
    } catch (const std::exception& e) {
        platform::Debug::LogWarning(std::string("ShowRunner: cannot connect to the bus: ") + e.what());
    }
    if (!started) {
        mClient.reset();
        mReconnectAt = now + 1;
    }
}

void ShowRunner::Connected(BusClient::RoomBusConnection&, int32_t) {
    mConnected = true;
    mDirty = true;
}

// Only sets a flag, because the client is still in the middle of this call and must not be
// destroyed from inside it. Run does that afterwards.
bool ShowRunner::Disconnected(BusClient::RoomBusConnection&) {
    mLost = true;
    return true;
}

void ShowRunner::OnError(BusClient::Error kind, std::exception_ptr, const std::string& message) {
    platform::Debug::LogWarning("ShowRunner: bus error " + BusClient::ToString(kind) + " - " + message);
}

bool ShowRunner::OnData(BusClient::RoomBusConnection&, const BusClient::ByteArray& bytes) {
    const Json message = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        platform::Debug::LogWarning("ShowRunner: ignored bus data that is not a JSON object");
        return true;
    }
    // Player data is outside input: a value of the wrong type must not end the runner.
    try {
        if (auto info = message.find("102"); info != message.end()) {
            // The player information may come as an object or as a string that holds JSON. This
            // inner parse does throw on bad text, and the handler below catches it.
            OnPlayerInfo(info->is_string() ? Json::parse(info->get<std::string>()) : *info);
        } else if (message.contains("type")) {
            OnInput(message);
        }
    } catch (const nlohmann::json::exception& e) {
        platform::Debug::LogWarning(std::string("ShowRunner: ignored malformed player data: ") + e.what());
    }
    return true;
}

// Adds a player, or refreshes the entry of one who returns. The entry is keyed by device id, so a
// player who reconnects during a show keeps the score.
void ShowRunner::OnPlayerInfo(const Json& info) {
    const std::string deviceId = info.value("_deviceId", "");
    if (deviceId.empty())
        return;
    if (mOptions.verifyPlayer) {
        // The credential names the player, so one phone cannot speak for another.
        const auto subject = mOptions.verifyPlayer(info.value("jwt", ""));
        if (!subject || *subject != deviceId) {
            platform::Debug::LogWarning(
                "ShowRunner: refused player information whose credential does not check out");
            return;
        }
    }
    Player& player = mPlayers[deviceId];
    player.busId = deviceId;
    player.nickname = info.value("_nickname", "");
    mDirty = true;

    const double now = Now();
    // Only the first arrival starts the lobby clock. With 10 lobby seconds, a player at 100 sets
    // the deadline to 110, and another at 105 does not move it.
    if (mPhase == Phase::Waiting && mOptions.autoStart) {
        mPhase = Phase::Lobby;
        mDeadline = now + mOptions.timings.lobbySeconds;
    } else if ((mPhase == Phase::Game || mPhase == Phase::Scores) && mGame) {
        // A late or returning player gets the running game and where it stands.
        SendRoomCommand(LoadControllerCommand(mGame->Definition()), &player.busId);
        if (!mGame->LastState().is_null())
            SendController(mGame->LastState(), &player.busId);
    }
}

void ShowRunner::OnInput(const Json& input) {
    const auto player = input.find("player");
    if (player == input.end() || !player->is_string() || !mPlayers.count(player->get<std::string>()))
        return;
    // Measured before the phase and game tests, so inputs from known players count in the
    // statistics even when no game takes them.
    RecordArrival(input);
    // The instance id keeps a press meant for the previous game from reaching the next one.
    if (mPhase != Phase::Game || !mGame || input.value("game", -1) != mGame->Definition().instanceId)
        return;
    mGame->OnInput(player->get<std::string>(), input, Now());
}

// Comparing the phase before and after marks a change in one place, whichever branch of StepPhase
// made it.
void ShowRunner::Step(double now) {
    const Phase before = mPhase;
    StepPhase(now);
    if (mPhase != before)
        mDirty = true;
}

// In Phase::Game, mGame is always set: BeginGame enters the phase only with a game, and EndShow
// clears mGame as it moves to Ended. In Scores the finished game is kept, so late players can
// still be sent its last state.
void ShowRunner::StepPhase(double now) {
    switch (mPhase) {
        case Phase::Waiting:
            break;
        case Phase::Lobby:
            if (now >= mDeadline)
                BeginShow(now);
            break;
        case Phase::Game:
            mGame->Tick(now);
            // Also catches a game that finished in Start, such as a quiz without questions; its
            // scores then follow on the next step.
            if (mGame->Finished()) {
                const bool last = mGameIndex + 1 >= mPlaylist.games.size();
                SendController({{"type", "scores"},
                                {"game", mGame->Definition().instanceId},
                                {"final", last},
                                {"scores", ScoreList()}});
                mPhase = Phase::Scores;
                mDeadline = now + mOptions.timings.scoresSeconds;
            }
            break;
        case Phase::Scores:
            if (now >= mDeadline) {
                if (mGameIndex + 1 < mPlaylist.games.size())
                    BeginGame(mGameIndex + 1, now);
                else
                    EndShow(now);
            }
            break;
        case Phase::Ended:
            if (mOptions.loop && now >= mDeadline) {
                mPhase = Phase::Waiting;
                // Waiting is otherwise left only when player information arrives or StartShow is
                // called. Players who are already known may send nothing new, so the lobby is
                // opened for them here.
                if (!mPlayers.empty() && mOptions.autoStart) {
                    mPhase = Phase::Lobby;
                    mDeadline = now + mOptions.timings.lobbySeconds;
                }
            }
            break;
    }
}

// Copies the playlist so that a later PushPlaylist cannot shift the games under mGameIndex, and
// clears the scores of the previous show while keeping the players.
void ShowRunner::BeginShow(double now) {
    mDirty = true;
    mPlaylist = mRoom.CurrentPlaylist();
    for (auto& [id, player] : mPlayers) {
        player.score = 0;
        player.corrects = 0;
    }
    BeginGame(0, now);
}

// Starts the first playable game at or after index. If games 1 and 2 have unknown templates, a
// call with 1 starts game 3; if none is left, the show ends.
void ShowRunner::BeginGame(size_t index, double now) {
    for (; index < mPlaylist.games.size(); ++index) {
        const GameDef& definition = mPlaylist.games[index];
        mGame = MakeShowGame(definition, mOptions.timings, *mContext);
        if (mGame)
            break;
        platform::Debug::LogWarning("ShowRunner: skipped the game " + std::to_string(definition.instanceId) +
                                    " of the unknown template " + definition.templateName);
    }
    if (!mGame) {
        EndShow(now);
        return;
    }
    mGameIndex = index;
    mPhase = Phase::Game;
    mDirty = true;
    // Sent before Start, because Start already broadcasts the first round or question and the
    // controllers have to be told to load first.
    SendRoomCommand(LoadControllerCommand(mGame->Definition()));
    mGame->Start(now);
}

// Results are gathered before the next show can clear them. The callback runs on this thread, so
// while it works the bus and the show's clock stand still. It is not called when there are no
// players.
void ShowRunner::EndShow(double now) {
    SendRoomCommand({{"-1000", Json::object()}});
    if (mOptions.onShowEnded && !mPlayers.empty()) {
        std::vector<ShowResult> results;
        for (const auto& [id, player] : mPlayers)
            results.push_back({player.busId, player.nickname, player.score, player.corrects});
        mOptions.onShowEnded(results);
    }
    mGame.reset();
    mPhase = Phase::Ended;
    mDirty = true;
    mDeadline = now + mOptions.timings.restartSeconds;
}

Json ShowRunner::LoadControllerCommand(const GameDef& game) const {
    return {{"100",
             {{"gameTemplate", game.templateName},
              {"contentId", std::to_string(game.instanceId)},
              {"title", game.title},
              {"roomId", mRoom.Id()}}}};
}

// Highest score first; the stable sort keeps tied players in the order of mPlayers, so equal
// scores do not swap places between snapshots. With A 100, B 300 and C 100 the list is B, A, C.
Json ShowRunner::ScoreList() const {
    std::vector<std::pair<std::string, const Player*>> ranked;
    for (const auto& [id, player] : mPlayers)
        ranked.emplace_back(id, &player);
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second->score > b.second->score; });
    Json list = Json::array();
    for (const auto& [id, player] : ranked)
        list.push_back({{"player", id}, {"nickname", player->nickname}, {"score", player->score}});
    return list;
}

// Goes to one player when target is set and to all player peers otherwise. Without a connection
// the command is dropped, not queued; returning players get the running game again through
// OnPlayerInfo.
void ShowRunner::SendRoomCommand(const Json& command, const std::string* target) {
    if (!mClient || !mConnected)
        return;
    const std::string text = command.dump();
    BusClient::BufferInfo slice(BusClient::ByteArray(text.begin(), text.end()));
    if (target) {
        const std::string targets[] = {*target};
        const PeerType types[] = {PeerType::Player};
        mClient->SendTo(slice, targets, types);
    } else {
        mClient->Send(slice, PeerType::Player);
    }
}

void ShowRunner::SendController(const Json& data, const std::string* target) {
    if (!mClient || !mConnected)
        return;
    // Data for one player carries no "seq" and leaves the counter alone, since a number used up
    // here would look like a missed broadcast to the others.
    if (target) {
        const std::string text = data.dump();
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        const std::string targets[] = {*target};
        mClient->SendToControllers({bytes, text.size()}, targets);
        return;
    }
    // Broadcasts are numbered, so a player can count what it missed.
    Json numbered = data;
    numbered["seq"] = ++mBroadcastSeq;
    const std::string text = numbered.dump();
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // The number is used up even if the send fails, so players see a gap, while the statistics
    // count only broadcasts the client accepted.
    if (mClient->SendToAllControllers({bytes, text.size()})) {
        std::lock_guard guard(mStatsLock);
        ++mBroadcasts;
    }
}

// Measures how long an input was under way from its "sent" time in microseconds. That value must
// come from the same steady clock, so it has meaning only for senders on the same machine.
void ShowRunner::RecordArrival(const Json& input) {
    const auto sent = input.find("sent");
    int64_t micros = -1;
    if (sent != input.end() && sent->is_number_integer()) {
        const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
        micros = now - sent->get<int64_t>();
    }
    // Negative times and times too large for 32 bits, about 71 minutes, are not believable delays.
    // Such an input still counts in mInputs but not in mTimed.
    if (micros < 0 || micros > std::numeric_limits<uint32_t>::max())
        micros = -1;
    std::lock_guard guard(mStatsLock);
    ++mInputs;
    if (micros < 0)
        return;
    ++mTimed;
    // A long rehearsal keeps a uniform sample of bounded size.
    if (mLatencyMicros.size() < MAX_LATENCY_SAMPLES) {
        mLatencyMicros.push_back(static_cast<uint32_t>(micros));
    } else {
        mSampleState = mSampleState * 6364136223846793005ULL + 1442695040888963407ULL;
        // Reservoir sampling: mTimed already includes this input, so it is kept with probability
        // MAX_LATENCY_SAMPLES / mTimed and replaces a random older one. The shift discards the low
        // bits, which are the least random in this kind of generator.
        const uint64_t slot = (mSampleState >> 11) % mTimed;
        if (slot < MAX_LATENCY_SAMPLES)
            mLatencyMicros[slot] = static_cast<uint32_t>(micros);
    }
}

// Copies the samples under the lock and sorts them outside it, so a long sort does not hold up the
// recording of inputs.
Json ShowRunner::InputStats() const {
    std::vector<uint32_t> samples;
    Json stats;
    {
        std::lock_guard guard(mStatsLock);
        samples = mLatencyMicros;
        stats = {{"inputs", mInputs}, {"timed", mTimed}, {"broadcasts", mBroadcasts}};
    }
    Json latency = Json::object();
    if (!samples.empty()) {
        std::sort(samples.begin(), samples.end());
        // Picks the value at rank q of the sorted samples, in milliseconds: of 200 samples the
        // median is index 100 and p99 is index 198. A single sample gives index 0 for both.
        auto at = [&](double q) {
            const size_t i = std::min(samples.size() - 1, static_cast<size_t>(q * samples.size()));
            return samples[i] / 1000.0;
        };
        latency = {{"min", samples.front() / 1000.0},
                   {"median", at(0.5)},
                   {"p99", at(0.99)},
                   {"max", samples.back() / 1000.0}};
    }
    stats["latencyMs"] = latency;
    return stats;
}

// The broadcast number is not reset, because players would take a jump back in "seq" for an error
// in the sequence.
void ShowRunner::ResetInputStats() {
    std::lock_guard guard(mStatsLock);
    mInputs = 0;
    mTimed = 0;
    mBroadcasts = 0;
    mLatencyMicros.clear();
}

const char* ShowRunner::PhaseName(Phase phase) {
    switch (phase) {
        case Phase::Waiting:
            return "waiting";
        case Phase::Lobby:
            return "lobby";
        case Phase::Game:
            return "game";
        case Phase::Scores:
            return "scores";
        case Phase::Ended:
            return "ended";
    }
    return "?";
}

// Runs on each pass but builds a snapshot only after something was marked dirty. An unchanged
// snapshot is not stored again, so waiters wake only for real differences.
void ShowRunner::Publish() {
    if (!mDirty)
        return;
    mDirty = false;
    Json snapshot = {{"connected", mConnected},
                     {"phase", PhaseName(mPhase)},
                     {"playlist", mPlaylist.name},
                     {"game", mGame ? Json(mGame->Definition().instanceId) : Json()},
                     {"players", ScoreList()}};
    {
        std::lock_guard guard(mLock);
        if (snapshot == mSnapshot)
            return;
        mSnapshot = std::move(snapshot);
    }
    // Notified after the lock is released, so a woken waiter can take it right away.
    mChanged.notify_all();
}

}  // namespace Lumaro::DevStack

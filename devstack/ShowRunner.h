#pragma once
// The show runner: a Room peer on the room's bus that runs the demo playlist. It announces each
// game with LoadController (100), sends controller data, takes the players' input, keeps the
// scores, ends the playlist with PlaylistEnd (-1000) and can push a new playlist (103).
//
// It runs on its own thread, which is its main loop: the bus client is updated and the games are
// stepped there, and every decoded bus event arrives there. Other threads talk to it through
// Post-style calls (StartShow, PushPlaylist) and read it through Snapshot.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bus/BusClient.h"
#include "devstack/Room.h"
#include "devstack/ShowGames.h"

namespace Lumaro::DevStack {

struct ShowRunnerOptions {
    std::string busAddress;  // "host:port" of the room's bus
    ShowTimings timings;
    bool autoStart = true;  // the lobby opens when the first player arrives
    bool loop = true;       // the show starts again after the playlist ended
    // Checks the "jwt" of a player's information and gives its subject; absent refuses the player.
    // Without a checker every player is taken at its word.
    std::function<std::optional<std::string>(const std::string& credential)> verifyPlayer;
    // Called on the runner's thread when the playlist ended, with every player's result.
    std::function<void(const std::vector<ShowResult>&)> onShowEnded;
};

class ShowRunner final : public BusClient::BusClientHandler {
public:
    ShowRunner(ShowRunnerOptions options, Room& room);
    ~ShowRunner() override;
    ShowRunner(const ShowRunner&) = delete;
    ShowRunner& operator=(const ShowRunner&) = delete;

    void Start();
    void Stop();

    // Starts the show now (from the lobby or while waiting for players).
    void StartShow();
    // Makes `playlist` the room's playlist, announces it to every player (103) and plays it on the
    // next run of the show.
    void PushPlaylist(Playlist playlist);

    // {"connected", "phase", "playlist", "game", "players": [{"player", "nickname", "score"}]}
    nlohmann::ordered_json Snapshot() const;

    // What arrived from the players since the last reset: {"inputs": count of game inputs,
    // "timed": those that carried "sent" (microseconds of this machine's monotonic clock when the
    // player sent it), "latencyMs": {"min", "median", "p99", "max"} of their arrival here, and
    // "broadcasts": controller messages sent to every player}. Any thread.
    nlohmann::ordered_json InputStats() const;
    void ResetInputStats();
    bool WaitFor(const std::function<bool(const nlohmann::ordered_json&)>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // Bus events, on the runner's thread.
    void Connected(BusClient::RoomBusConnection& connection, int32_t peerId) override;
    bool Disconnected(BusClient::RoomBusConnection& connection) override;
    bool OnData(BusClient::RoomBusConnection& connection, const BusClient::ByteArray& bytes) override;
    bool OnTopPlayers(BusClient::RoomBusConnection&, int32_t, const nlohmann::json&) override { return true; }
    bool OnLatestScores(BusClient::RoomBusConnection&, int32_t, const nlohmann::json&) override {
        return true;
    }
    void OnError(BusClient::Error kind, std::exception_ptr failure, const std::string& message) override;
    void OnCustomTargetSet(BusClient::RoomBusConnection&, uint8_t,
                           const std::optional<std::string>&) override {}
    void OnPlayersReady(BusClient::RoomBusConnection&, const std::vector<BusClient::ByteArray>&) override {}
    void OnSession(const std::string&) override {}
    void OnPlayerReject(BusClient::RejectReason) override {}
    void OnChatMessages(BusClient::RoomBusConnection&, const std::vector<BusClient::ByteArray>&) override {}

private:
    enum class Phase { Waiting, Lobby, Game, Scores, Ended };
    struct Player {
        std::string busId;  // the id the bus routes to: the player's user id
        std::string nickname;
        int score = 0;
        int corrects = 0;
    };
    class Context;

    void Run();
    void Connect(double now);
    void Step(double now);
    void StepPhase(double now);
    void BeginShow(double now);
    void BeginGame(size_t index, double now);
    void EndShow(double now);
    void OnPlayerInfo(const nlohmann::ordered_json& info);
    void OnInput(const nlohmann::ordered_json& input);
    void SendRoomCommand(const nlohmann::ordered_json& command, const std::string* target = nullptr);
    void SendController(const nlohmann::ordered_json& data, const std::string* target = nullptr);
    nlohmann::ordered_json ScoreList() const;
    nlohmann::ordered_json LoadControllerCommand(const GameDef& game) const;
    void Publish();
    void RecordArrival(const nlohmann::ordered_json& input);
    static const char* PhaseName(Phase phase);
    static double Now();

    const ShowRunnerOptions mOptions;
    Room& mRoom;
    std::thread mThread;
    std::atomic<bool> mStopping{false};

    // Runner thread only.
    std::unique_ptr<BusClient::BusClient> mClient;
    std::unique_ptr<Context> mContext;
    bool mConnected = false;
    bool mLost = false;  // the bus gave the connection up; replaced after the update
    double mReconnectAt = 0;
    Phase mPhase = Phase::Waiting;
    double mDeadline = 0;
    Playlist mPlaylist;
    size_t mGameIndex = 0;
    std::unique_ptr<ShowGame> mGame;
    std::map<std::string, Player> mPlayers;  // by the device id the page names in its input
    bool mDirty = true;                      // the snapshot must be built again
    uint64_t mBroadcastSeq = 0;

    // Guards what other threads hand in and read.
    mutable std::mutex mLock;
    mutable std::condition_variable mChanged;  // the snapshot changed
    std::condition_variable mWake;             // an action or bus data arrived, or the runner stops
    bool mBusWoken = false;                    // guarded by mLock: the bus client has work
    std::vector<std::function<void(double)>> mActions;
    nlohmann::ordered_json mSnapshot;

    static constexpr size_t MAX_LATENCY_SAMPLES = size_t(1) << 20;
    mutable std::mutex mStatsLock;
    uint64_t mInputs = 0;
    uint64_t mTimed = 0;
    uint64_t mSampleState = 1;
    uint64_t mBroadcasts = 0;
    std::vector<uint32_t> mLatencyMicros;
};

}  // namespace Lumaro::DevStack

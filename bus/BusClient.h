#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bus/BufferInfo.h"
#include "bus/BusClientHandler.h"
#include "bus/BusTypes.h"
#include "bus/Frame.h"
#include "bus/IRoomBusConnectionListener.h"
#include "bus/Logger.h"
#include "bus/ReceivedMessage.h"
#include "bus/RoomBusConnection.h"

namespace BusClient {

// A peer's API to the room's message bus: owns the current connection, keeps it alive with
// pings, follows redirects, builds the routed messages of every peer operation and decodes every
// received message into a handler call. Driven by Update, once per frame, on the main loop.
class BusClient : public IRoomBusConnectionListener {
public:
    using Logger = ::BusClient::Logger;
    using TextCallback = std::function<void(const std::string&)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr int64_t ping_frequency = 5000;
    // A connected bus that sent no byte at all for this long, while at least LIVENESS_PINGS pings
    // went out, is taken as lost. The bus answers every ping at once, so a healthy link would have
    // to hold an answer back for more than two ping intervals to trip it.
    static constexpr int64_t LIVENESS_SILENCE_MS = 4 * ping_frequency;
    static constexpr int LIVENESS_PINGS = 3;

    BusClient(BusClientHandler* handler, TextCallback info, TextCallback warn, TextCallback error);
    ~BusClient() override;

    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    bool ConnectUsingTCP(const std::string& connectionString, PeerType peerType, const std::string& id,
                         bool parse, const std::optional<std::string>& retryConnectionString);
    bool ConnectUsingTCP(const std::string& address, int32_t port, PeerType peerType, const std::string& id);
    // Closes the current connection; no Disconnected event follows.
    void Close();
    bool IsConnected() const;
    std::string ConnectionString() const;
    void Purge();
    void Update();

    // Called on the bus's own threads whenever the client has work for its next Update: a message
    // arrived, the connection changed state, something waits to be written. It should wake the
    // loop that calls Update (and must not call into the client). Set before connecting.
    void SetDataArrivedHook(std::function<void()> hook);
    // How long until Update has timed work of its own (a ping, the liveness check, a redirect to
    // follow, a queued REST request); none while it only waits for the bus.
    std::optional<std::chrono::milliseconds> NextUpdateDue() const;

    ControllerHandler* ActiveController = nullptr;
    // Time allowed for a started frame, for the connections opened from now on.
    FrameTimeLimit FrameLimit;

    bool SendFiltered(std::span<const uint8_t> bytes, FilterType filter,
                      std::span<const std::string> targets);
    bool SendToAllControllers(std::span<const uint8_t> bytes);
    bool SendToControllers(std::span<const uint8_t> bytes, std::span<const std::string> targets);
    bool SendToPlayers(std::span<const uint8_t> bytes, std::span<const std::string> targets);
    bool SendToAllPlayers(std::span<const uint8_t> bytes);
    bool SendTo(const BufferInfo& slice, std::span<const std::string> targets,
                std::span<const PeerType> peerTypes);
    bool SendTo(const BufferInfo& slice, std::span<const std::string> targets,
                std::span<const uint8_t> peerTypes);
    bool SendToRoom(const BufferInfo& slice);
    bool SendToOpCon(const BufferInfo& slice);
    bool Send(const BufferInfo& slice, PeerType peerType);
    bool Send(const ByteArray& bytes, uint8_t peerType);
    bool AssignToPlayerID(const std::string& playerId);
    bool SetSessionID(const std::string& sessionId);
    bool SetCustomTarget(const std::string& name, uint8_t target);
    bool ClearCustomTarget(uint8_t target);
    bool RequestPlayersReady(int32_t count);
    bool SendLateJoinData(std::span<const uint8_t> bytes, bool controllerName);
    bool RequestChatMessages(int32_t count);
    void RequestPlayerScore(const std::string& playerId);
    void RequestPlayers(int32_t limit, PlayersMode mode);
    void RequestGameTopPlayers(int32_t limit);
    void RequestGameLatestScorers(int32_t limit);

    // Listener side, called by the connection.
    bool Disconnected(RoomBusConnection& connection, int32_t attempts) override;
    bool ProcessBytes(RoomBusConnection& connection, const ByteArray& bytes) override;
    void OnError(Error kind, std::exception_ptr failure, const std::string& message) override;
    void ReconnectRedirected(RoomBusConnection& connection) override;
    void Connected(RoomBusConnection& connection, int32_t peerId);

    // The current connection, or null.
    RoomBusConnection* Connection() const { return mConnection.get(); }
    const std::string& ConnectionInfo() const { return connectionInfo; }
    const std::optional<std::string>& PendingRedirect() const { return pendingRedirect; }
    // Replaces the ping stopwatch's time source (tests step it by hand).
    void SetClock(Clock clock);

private:
    bool OpenConnection(const std::string& connectionString,
                        const std::optional<std::string>& retryConnectionString, PeerType peerType);
    // Replaced connections are released only once no Update of theirs can be on the stack.
    void Retire(RoomBusConnection::Ptr connection);
    RoomBusConnection::Ptr MakeConnection(PeerType peerType);
    void WatchLiveness();
    void ReleaseRetired();
    void RestartStopwatch();
    int64_t ElapsedMs() const;
    bool Routed(RoutingCommand command, std::span<const uint8_t> payload);
    bool ReadyOrLateJoin(int32_t count, std::span<const uint8_t> bytes, bool flag);
    // Acts on one decoded message: the handler calls, the connection's id, a pending redirect.
    bool Dispatch(RoomBusConnection& connection, const ReceivedMessage& message, BusClientHandler* handler);
    void OnPlayerId(const ReceivedMessage& message, BusClientHandler* handler);
    bool OnFilteredData(RoomBusConnection& connection, const ReceivedMessage& message,
                        BusClientHandler* handler);
    void OnPlayerReady(RoomBusConnection& connection, const ReceivedMessage& message,
                       BusClientHandler* handler);
    void LogEntryList(const ReceivedMessage& message, const char* countText, const char* entryText);
    void ReportFailure(const std::exception& failure, std::exception_ptr pointer);

    Logger mLog;
    std::atomic<BusClientHandler*> mHandler;
    RoomBusConnection::Ptr mConnection;
    std::vector<RoomBusConnection::Ptr> mRetired;
    std::optional<std::string> pendingRedirect;
    std::string connectionInfo;
    Clock mClock;
    std::function<void()> mDataArrived;
    std::chrono::steady_clock::time_point stopwatch;
    int mUpdateDepth = 0;
    // Liveness: what the current connection had received when last looked at, and since when.
    const RoomBusConnection* mWatched = nullptr;
    bool mWatchedConnected = false;
    uint64_t mSeenBytes = 0;
    std::chrono::steady_clock::time_point mLastBytesAt;
    int mPingsSinceBytes = 0;
};

}  // namespace BusClient

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bus/BufferInfo.h"
#include "bus/BusTypes.h"
#include "bus/CrossQueue.h"
#include "bus/IRoomBusConnectionListener.h"
#include "bus/Logger.h"
#include "bus/Stream.h"

namespace BusClient {

// One peer's connection to the room's message bus, independent of the transport: the outbox
// (written from the main loop), the received queue (filled by the transport's reader thread),
// the routing layer, the state machine and the automatic reconnect.
//
// Threads: Update, Send and Close run on the main loop; the handshake is written by the connect
// continuation before the state turns Connected; Enqueue and the change to Disconnecting on the
// reader thread. mOutbox is guarded by mOutboxLock, mState by mStateLock; ConnectionID, SentCount
// and the pending-loss flag are atomics.
class RoomBusConnection {
public:
    static constexpr int32_t DEFAULT_MAX_ATTEMPTS = 5;

    // Closes (joining the transport's threads) before destroying, so that no thread of the
    // connection is still running while any part of it is torn down.
    struct CloseAndDelete {
        void operator()(RoomBusConnection* connection) const {
            connection->Close();
            delete connection;
        }
    };
    using Ptr = std::unique_ptr<RoomBusConnection, CloseAndDelete>;

    RoomBusConnection(IRoomBusConnectionListener& listener, PeerType peerType,
                      std::optional<std::string> connectionInfo, Logger log);
    virtual ~RoomBusConnection();

    RoomBusConnection(const RoomBusConnection&) = delete;
    RoomBusConnection& operator=(const RoomBusConnection&) = delete;

    // Transport operations.
    virtual std::string ToString() const;
    virtual bool Write(std::span<const uint8_t> bytes);
    virtual void Flush() = 0;
    virtual bool Write(std::span<const uint8_t> bytes, int32_t offset, int32_t count) = 0;
    virtual void Close() = 0;
    virtual ConnectionProtocol Protocol() const = 0;
    virtual bool EstablishConnection(const std::string& host, int32_t port) = 0;
    virtual bool IsConnected() const;
    virtual void Purge();
    virtual void Update();

    ConnectionState State() const { return mState.load(); }
    const std::string& ConnectionString() const { return mConnectionString; }
    const std::optional<std::string>& ConnectionInfo() const { return connectionInfo; }
    bool Redirected() const { return mRedirected; }

    PeerType UsedType = PeerType::Player;
    std::atomic<int32_t> ConnectionID{-1};
    bool AutoReconnect = true;
    int32_t MaxAttempts = DEFAULT_MAX_ATTEMPTS;
    std::atomic<int64_t> SentCount{0};  // payload bytes written
    int32_t Attempts = 0;

    // Queue one message; false (and nothing queued) unless connected.
    bool Send(const ByteArray& bytes);
    bool Send(ByteArray&& bytes);
    bool Send(const ByteArray& bytes, int32_t start, int32_t end);
    bool Send(MemoryStream&& stream);
    bool Send(const MemoryStream& stream);
    bool Send(BufferInfo buffer);

    // A connect that cannot start leaves the connection Disconnected with a loss pending, so the
    // next Update takes the reconnect path; its failure (a port that is not a number) still raises.
    bool Connect(const std::string& connectionString,
                 const std::optional<std::string>& retryConnectionString);
    // Ends a connected connection as a loss (the reconnect path follows), e.g. a bus gone silent.
    virtual void Drop();
    // Payload and frame bytes received so far over every socket of this connection.
    uint64_t ReceivedBytes() const { return mReceivedBytes.load(); }
    bool ConnectDirect(const std::string& address, int32_t port);

    // Queues the handshake.
    void Init();
    // The handshake's payload: this peer's type and its connection info.
    MemoryStream HandshakeMessage() const;

    bool ForwardToPlayers(std::span<const std::string> targets, std::span<const uint8_t> payload);
    bool ForwardToRoom(std::span<const uint8_t> payload);
    bool ForwardToActor(std::span<const uint8_t> payload);
    bool ForwardTo(PeerType peerType, std::span<const uint8_t> payload);
    bool ForwardTo(std::span<const uint8_t> payload, std::span<const std::string> targets,
                   std::span<const PeerType> peerTypes);
    bool ForwardTo(std::span<const uint8_t> payload, std::span<const std::string> targets,
                   std::span<const uint8_t> peerTypes);

    bool Route(RoutingCommand command, std::span<const uint8_t> payload);

    // For the transport's reader thread: one received message.
    void Enqueue(ByteArray bytes);

    // The handshake was answered.
    void Connected();

    std::string GetProtocolString(const std::string& connectionString) const;

    // Received messages not yet handed to the listener.
    int32_t ReceivedCount() const { return mReceived->Count(); }

    // Called, on whichever thread it happened, when this connection has work for its next Update:
    // a received message, a state change, a queued handshake or message. Calls are coalesced
    // until the next Update starts. Set before connecting; may be empty.
    using WakeHook = std::function<void()>;
    void SetWakeHook(WakeHook hook) { mWakeHook = std::move(hook); }

protected:
    // Every change of mState goes through here.
    void SetState(ConnectionState state);
    // Changes the state only when it still is `expected`; returns whether it did.
    bool ChangeStateIf(ConnectionState expected, ConnectionState state);
    void ReportError(Error kind, std::exception_ptr failure, const std::string& message);
    void MarkLost();
    // Asks for an Update through the wake hook, once until the next Update starts.
    void WakeUp();

    std::atomic<uint64_t> mReceivedBytes{0};

    IRoomBusConnectionListener& mListener;
    const Logger mLog;

private:
    bool ChangeState(ConnectionState state, std::optional<ConnectionState> expected);
    bool StartConnect(const std::string& connectionString,
                      const std::optional<std::string>& retryConnectionString);
    void WriteOutbox();
    void DrainReceived();
    void HandleLoss();

    std::mutex mOutboxLock;
    std::vector<BufferInfo> mOutbox;
    mutable std::mutex mDetailsLock;  // connectionDetails is logged from the reader thread
    std::string connectionDetails;
    std::optional<std::string> connectionInfo;
    std::string mConnectionString;
    mutable std::mutex mStateLock;
    std::atomic<ConnectionState> mState{ConnectionState::None};
    const std::unique_ptr<CrossQueue<ByteArray>> mReceived;
    std::atomic<bool> mPendingDisconnected{false};
    bool mRedirected = false;
    WakeHook mWakeHook;
    std::atomic<bool> mWakePending{false};
    std::atomic<std::thread::id> mUpdatingThread{};  // the thread inside Update, if any
};

}  // namespace BusClient

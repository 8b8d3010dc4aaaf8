#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bus/BusClientHandler.h"
#include "bus/BusTypes.h"

namespace Lumaro::DevStack {

// A stand-in for the room's message bus on a loopback port, for tests and the local devstack.
//
// What it answers (the routing beyond the fixed wire forms is this server's own, kept simple):
// - Init: the peer id as decimal text (00 "17"), or a Redirect when one is set for handshakes;
// - PlayerID: the player id and the session id (03, two strings; the session can be left out);
// - Session: echoed; CustomTarget: echoed as the confirmation; Ping: answered with 31 31;
// - Chatters: an empty list;
// - Forward: the payload goes unchanged to every other handshaken peer whose type is listed and,
//   when targets are given, whose player id (or peer id as text) is among them.
// Everything received is recorded (the latest MAX_RECORDED messages). Faults are scripted
// through the methods below.
//
// Threads: one I/O thread reads every peer (epoll), routes and answers; a thousand players at
// ten inputs a second each are one thread's work, with no lock taken per message beyond the
// receiving peer's write lock. mLock guards the peer table, the records and the settings; each
// peer's writeLock its socket writes, which may also come from other threads (Send, Reject, ...).
class BusServer {
public:
    struct PeerInfo {
        int32_t id = 0;
        bool handshaken = false;
        BusClient::PeerType type = BusClient::PeerType::Player;
        std::optional<std::string> connectionInfo;
        std::string playerId;
        bool connected = true;
    };

    struct Message {
        int32_t peerId = 0;
        BusClient::ByteArray bytes;
    };

    explicit BusServer(uint16_t port = 0);
    ~BusServer();

    BusServer(const BusServer&) = delete;
    BusServer& operator=(const BusServer&) = delete;

    uint16_t Port() const { return mPort; }
    std::string Address() const;
    void Stop();

    // Answers.
    void SetNextPeerId(int32_t id);
    void SetSessionId(std::string sessionId);
    void SetSendSessionWithPlayerId(bool send);
    void SetRedirectOnInit(std::optional<std::string> target);
    // While stalled, nothing is read from peers and nothing answered.
    void SetStalled(bool stalled);
    // While refusing, the port does not listen: connects are refused.
    void SetRefuseConnections(bool refuse);

    // Actions on one peer; false when the peer is unknown or gone.
    bool Send(int32_t peerId, std::span<const uint8_t> message);
    bool SendRaw(int32_t peerId, std::span<const uint8_t> bytes);
    bool Redirect(int32_t peerId, const std::string& target);
    bool Reject(int32_t peerId, BusClient::RejectReason reason);
    // Sends the first half of the message's frame, then closes the connection.
    bool DropMidFrame(int32_t peerId, std::span<const uint8_t> message);
    bool Disconnect(int32_t peerId);

    std::vector<PeerInfo> Peers() const;
    std::vector<Message> Received() const;
    int AcceptedCount() const;
    std::optional<PeerInfo> WaitForPeer(const std::function<bool(const PeerInfo&)>& match,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(3)) const;
    std::optional<Message> WaitForMessage(const std::function<bool(const Message&)>& match,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(3)) const;

    // Called for every message received, on the peer's reader thread.
    std::function<void(const Message&)> OnMessage;

    static constexpr size_t MAX_RECORDED = 100000;

private:
    struct Peer {
        int fd = -1;  // -1 once closed; guarded by writeLock
        PeerInfo info;
        std::mutex writeLock;
        BusClient::ByteArray inbox;  // received bytes not yet framed (I/O thread)
        bool parked = false;         // set aside while the bus is stalled (I/O thread)
    };

    void Listen();
    void IoLoop();
    std::vector<std::shared_ptr<Peer>> Accept(int listenFd);
    // Reads what the peer sent and handles its frames; false when the peer must be dropped.
    bool ReadPeer(const std::shared_ptr<Peer>& peer);
    // Handles the complete frames of the peer's inbox; false when the peer must be dropped.
    bool HandleInbox(const std::shared_ptr<Peer>& peer);
    void ClosePeer(const std::shared_ptr<Peer>& peer);
    void Handle(const std::shared_ptr<Peer>& peer, const BusClient::ByteArray& message);
    void Forward(const std::shared_ptr<Peer>& from, std::span<const uint8_t> message);
    bool WriteFrame(Peer& peer, std::span<const uint8_t> message);
    bool WriteRaw(Peer& peer, std::span<const uint8_t> bytes);
    std::shared_ptr<Peer> Find(int32_t peerId) const;
    void Wake();
    void Changed();

    uint16_t mPort = 0;
    int mListenFd = -1;
    int mWakeFd = -1;
    int mEpollFd = -1;
    std::atomic<bool> mStopping{false};
    std::atomic<bool> mStalledFlag{false};
    std::thread mIoThread;

    mutable std::mutex mLock;
    mutable std::condition_variable mChanged;
    mutable std::atomic<int> mWaiters{0};  // threads in WaitFor*: only then is a change announced
    std::map<int32_t, std::shared_ptr<Peer>> mPeers;
    std::deque<Message> mReceived;
    // Routing tables of the I/O thread: handshaken, connected peers by type and by player id.
    std::map<uint8_t, std::vector<std::shared_ptr<Peer>>> mByType;
    std::multimap<std::string, std::shared_ptr<Peer>> mByPlayerId;
    int32_t mNextPeerId = 1;
    int mAccepted = 0;
    std::string mSessionId = "devstack-session";
    bool mSendSession = true;
    std::optional<std::string> mRedirectOnInit;
    bool mStalled = false;
    bool mRefusing = false;
};

}  // namespace Lumaro::DevStack

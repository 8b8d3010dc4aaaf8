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
// Threads: one I/O thread reads every peer (epoll), routes and answers. It works in rounds: what
// the peers of one epoll round sent is handled first, then every peer that got something is
// written once (one send carrying all its frames of the round), so a thousand players at ten
// inputs a second each cost the room's connection one write per round, not one per input.
// Nothing is locked per message: the records of a round go to the shared list under one lock.
// A peer that does not take its bytes keeps them in its outbox (written as the socket drains)
// and is dropped once MAX_BACKLOG bytes wait. mLock guards the peer table, the records and the
// settings; each peer's writeLock its socket and outbox, which other threads (Send, Reject, ...)
// also write to.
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
    // Bytes a peer may leave unread before it is dropped.
    static constexpr size_t MAX_BACKLOG = 8u * 1024u * 1024u;

private:
    struct Peer {
        int fd = -1;  // -1 once closed; guarded by writeLock
        PeerInfo info;
        std::mutex writeLock;
        BusClient::ByteArray outbox;  // guarded by writeLock: bytes the socket has not taken yet
        size_t outboxSent = 0;        // guarded by writeLock: how much of outbox went out
        // I/O thread only.
        BusClient::ByteArray inbox;    // received bytes not yet framed
        BusClient::ByteArray pending;  // frames for this peer from the current round
        bool flushQueued = false;      // listed in mToFlushFirst or mToFlush
        bool watchingOutput = false;   // registered for writability
        bool parked = false;           // set aside while the bus is stalled
    };

    void Listen();
    void IoLoop();
    std::vector<std::shared_ptr<Peer>> Accept(int listenFd);
    // Reads what the peer sent and handles its frames; false when the peer must be dropped.
    bool ReadPeer(Peer& peer);
    // Handles the complete frames of the peer's inbox; false when the peer must be dropped.
    bool HandleInbox(Peer& peer);
    void ClosePeer(Peer& peer);
    void Handle(Peer& peer, std::span<const uint8_t> message);
    void Forward(Peer& from, std::span<const uint8_t> message);
    // I/O thread: adds a frame for the peer to this round's writes.
    void QueueFrame(Peer& peer, std::span<const uint8_t> message);
    void QueueBytes(Peer& peer, std::span<const uint8_t> bytes);
    // I/O thread, at the end of a round: the queued peers written (the room's first, the others
    // for up to FLUSH_SLICE, the rest after the next look at the sockets), the records published.
    void EndRound();
    void Flush(Peer& peer);
    static constexpr std::chrono::microseconds FLUSH_SLICE{500};
    // I/O thread: writes what the socket takes of the outbox.
    void WriteOut(Peer& peer);
    // I/O thread: (re)registers the peer for input, and for output while its outbox is not empty.
    void Watch(Peer& peer, bool add);
    void Watch(Peer& peer, bool add, bool output);
    // Another thread's write: waits (up to the send time limit) for the socket to take it.
    bool WriteFromOutside(Peer& peer, std::span<const uint8_t> bytes);
    // With writeLock held: sends from the outbox until done or the socket is full; false (and the
    // outbox emptied) when the connection is broken.
    static bool SendOutbox(Peer& peer);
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
    // I/O thread scratch, kept between rounds so routing allocates nothing once warm.
    std::vector<Peer*> mToFlushFirst;
    std::vector<Peer*> mToFlush;
    size_t mFlushNext = 0;  // mToFlush before this index are written
    std::vector<Message> mRoundRecords;
    std::vector<Peer*> mReceivers;
    std::vector<uint8_t> mTypes;
    BusClient::ByteArray mFrame;
    std::vector<uint8_t> mChunk;
    // Peers whose outbox another thread left unfinished (guarded by mLock); the I/O thread
    // registers them for output.
    std::vector<std::shared_ptr<Peer>> mOutputWanted;
    int32_t mNextPeerId = 1;
    int mAccepted = 0;
    std::string mSessionId = "devstack-session";
    bool mSendSession = true;
    std::optional<std::string> mRedirectOnInit;
    bool mStalled = false;
    bool mRefusing = false;
};

}  // namespace Lumaro::DevStack

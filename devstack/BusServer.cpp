/*
 * Runs a message bus on loopback TCP: one I/O thread accepts peers, cuts their bytes into frames,
 * records the messages, and answers them or forwards their payload to other peers. Replies collect
 * in a peer's pending buffer and are written at the end of a round, when the recorded messages
 * also become visible to waiters. The routing tables, inboxes and pending buffers belong to that
 * thread. Other threads send through a peer's outbox under its writeLock, while mLock guards the
 * peer list, the settings and the message log; the two locks are never held together.
 */
#include "devstack/BusServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "bus/BusException.h"
#include "bus/BytesConverter.h"
#include "bus/Frame.h"
#include "bus/TCPBusConnection.h"

namespace Lumaro::DevStack {

namespace BC = BusClient::BytesConverter;
using BusClient::ByteArray;
using BusClient::RoutingCommand;

namespace {

// Every result but NeedMore means that bytes were used up, and only Message also sets the payload.
// After a bad marker the connection goes on: the bytes counted for it are passed over and parsing
// resumes behind them.
enum class Parsed { NeedMore, Skip, BadLeadingMarker, BadTrailingMarker, Message };

// One frame at the start of `bytes`: what it is and how many bytes it takes. Throws
// TransportException for a size field that cannot be decoded or a size out of range.
Parsed ParseFrame(std::span<const uint8_t> bytes, size_t& consumed, std::span<const uint8_t>& payload) {
    if (bytes.empty())
        return Parsed::NeedMore;
    if (bytes[0] != BusClient::FRAME_START) {
        consumed = 1;
        return Parsed::Skip;
    }
    if (bytes.size() < 3)
        return Parsed::NeedMore;
    // Little-endian: the bytes 0x04 0x00 give a width of 4, and 0x00 0x01 a width of 256. The size
    // field that follows takes that many bytes.
    const size_t width = static_cast<size_t>(bytes[1] | (bytes[2] << 8));
    const size_t header = 3 + width + BusClient::FRAME_MARKER.size();
    if (bytes.size() < header)
        return Parsed::NeedMore;
    const uint64_t size = BusClient::DecodeSizeField(bytes.subspan(3, width));
    if (!std::equal(BusClient::FRAME_MARKER.begin(), BusClient::FRAME_MARKER.end(),
                    bytes.begin() + 3 + width)) {
        // Without its marker the size is not used. Only the header is passed over, and the search
        // for FRAME_START goes on right behind it.
        consumed = header;
        return Parsed::BadLeadingMarker;
    }
    // The size counts both markers as well as the payload, so the smallest size let through means
    // an empty payload. The lower bound also keeps the subtraction below from wrapping round to a
    // huge length.
    if (size < 2 * BusClient::FRAME_MARKER.size() || size > BusClient::MAX_FRAME_SIZE)
        throw BusClient::TransportException("Frame size out of range");
    const size_t length = static_cast<size_t>(size) - 2 * BusClient::FRAME_MARKER.size();
    const size_t total = header + length + BusClient::FRAME_MARKER.size();
    if (bytes.size() < total)
        return Parsed::NeedMore;
    consumed = total;
    if (!std::equal(BusClient::FRAME_MARKER.begin(), BusClient::FRAME_MARKER.end(),
                    bytes.begin() + static_cast<std::ptrdiff_t>(header + length)))
        return Parsed::BadTrailingMarker;
    payload = bytes.subspan(header, length);
    return Parsed::Message;
}

// These tags share the epoll data field with pointers to Peer objects. No object lives at address
// 0 or 1, so IoLoop can tell the three kinds of event apart by value.
constexpr uint64_t WAKE_TAG = 0;
constexpr uint64_t LISTEN_TAG = 1;

}  // namespace

// The order matters: Listen registers its socket with epoll, so mEpollFd must exist by then, and
// the I/O thread starts last, once the port and the listener are set.
BusServer::BusServer(uint16_t port) : mPort(port) {
    mWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    mEpollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (mWakeFd < 0 || mEpollFd < 0) {
        throw std::runtime_error("BusServer: eventfd or epoll failed");
    }
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = WAKE_TAG;
    ::epoll_ctl(mEpollFd, EPOLL_CTL_ADD, mWakeFd, &wake);
    Listen();
    mIoThread = std::thread([this] { IoLoop(); });
}

BusServer::~BusServer() {
    Stop();
}

std::string BusServer::Address() const {
    return "127.0.0.1:" + std::to_string(mPort);
}

// Takes no lock itself: the constructor calls it before there is a second thread, and
// SetRefuseConnections calls it with mLock held.
void BusServer::Listen() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(mPort);
    // A full audience arrives at once: the backlog holds them until the I/O thread accepts.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4096) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("BusServer: cannot listen on port " + std::to_string(mPort));
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // With port 0 the system picks one. Keeping it here means that Address reports the real port,
    // and that listening again after a refusal binds the same one.
    mPort = ntohs(address.sin_port);
    epoll_event listen{};
    listen.events = EPOLLIN;
    listen.data.u64 = LISTEN_TAG;
    ::epoll_ctl(mEpollFd, EPOLL_CTL_ADD, fd, &listen);
    mListenFd = fd;
}

// Makes epoll_wait return in the I/O thread. Several calls before it looks add up in the eventfd's
// counter, and one read there clears them all.
void BusServer::Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(mWakeFd, &one, sizeof one);
}

// Call this after the change is made and without mLock, which it takes itself. The wait functions
// raise mWaiters before they lock, so a waiter that is not counted here has yet to take its first
// look and will find the change then.
void BusServer::Changed() {
    if (mWaiters.load() > 0) {
        // Taking the lock orders the change before a waiter's next look.
        { std::lock_guard guard(mLock); }
        mChanged.notify_all();
    }
}

void BusServer::Stop() {
    // Only the first call does the work; the destructor's call after an explicit Stop returns
    // here. Joining the I/O thread comes before everything else, since the tables and sockets
    // below are in its hands until it ends.
    if (mStopping.exchange(true)) {
        return;
    }
    Wake();
    if (mIoThread.joinable()) {
        mIoThread.join();
    }
    // The peers are copied out so that no writeLock is taken under mLock. Setting fd to -1 under
    // writeLock tells a sender on another thread that the connection is gone, before the
    // descriptor number can be used again for something else.
    std::vector<std::shared_ptr<Peer>> peers;
    {
        std::lock_guard guard(mLock);
        if (mListenFd >= 0) {
            ::shutdown(mListenFd, SHUT_RDWR);
            ::close(mListenFd);
            mListenFd = -1;
        }
        mStalled = false;
        for (auto& [id, peer] : mPeers) {
            peers.push_back(peer);
        }
    }
    for (auto& peer : peers) {
        std::lock_guard write(peer->writeLock);
        if (peer->fd >= 0) {
            ::shutdown(peer->fd, SHUT_RDWR);
            ::close(peer->fd);
            peer->fd = -1;
        }
    }
    mStalledFlag = false;
    mChanged.notify_all();
    mByType.clear();
    mByPlayerId.clear();
    ::close(mEpollFd);
    ::close(mWakeFd);
}

void BusServer::IoLoop() {
    std::vector<epoll_event> events(1024);
    mChunk.resize(64 * 1024);
    std::vector<std::shared_ptr<Peer>> parked;  // not read while the bus is stalled
    // Polling is level-triggered, so a socket with unread data would be reported in round after
    // round during a stall. Taking it out of epoll lets the thread sleep, and the flag keeps a
    // peer from being listed twice.
    auto park = [&](Peer& peer) {
        if (!peer.parked) {
            peer.parked = true;
            ::epoll_ctl(mEpollFd, EPOLL_CTL_DEL, peer.fd, nullptr);
            parked.push_back(Find(peer.info.id));
        }
    };
    while (!mStopping) {
        // Writes left over from the last round only let the sockets be looked at, not waited on.
        const int wait = mFlushNext < mToFlush.size() ? 0 : -1;
        const int ready = ::epoll_wait(mEpollFd, events.data(), static_cast<int>(events.size()), wait);
        for (int i = 0; i < ready && !mStopping; ++i) {
            const epoll_event& event = events[static_cast<size_t>(i)];
            const uint64_t tag = event.data.u64;
            if (tag == WAKE_TAG) {
                uint64_t value = 0;
                [[maybe_unused]] const ssize_t n = ::read(mWakeFd, &value, sizeof value);
                continue;
            }
            if (tag == LISTEN_TAG) {
                // Another thread may close the listener or open a new one through
                // SetRefuseConnections, so the descriptor is read under the lock and Accept checks
                // it again.
                int listenFd = -1;
                {
                    std::lock_guard guard(mLock);
                    listenFd = mListenFd;
                }
                if (listenFd >= 0) {
                    for (const auto& peer : Accept(listenFd)) {
                        if (mStalledFlag) {
                            peer->parked = true;
                            parked.push_back(peer);
                        } else {
                            Watch(*peer, true);
                        }
                    }
                }
                continue;
            }
            // Peers stay in mPeers for the server's life, so the pointer registered is valid.
            Peer& peer = *static_cast<Peer*>(event.data.ptr);
            if (!peer.info.connected || peer.parked) {
                continue;
            }
            if ((event.events & EPOLLOUT) != 0) {
                WriteOut(peer);
            }
            // Hang-ups and errors take the same path as input: recv in ReadPeer then reports the
            // end or the failure, and the peer is closed there, after the last bytes it sent have
            // been handled.
            if ((event.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) == 0) {
                continue;
            }
            if (mStalledFlag) {
                park(peer);
                continue;
            }
            if (!ReadPeer(peer)) {
                ClosePeer(peer);
            } else if (mStalledFlag) {
                park(peer);  // the stall began while its frames were handled; the rest waits
            }
        }
        if (!mStalledFlag && !parked.empty()) {
            // The stall is over: what each peer had buffered comes first, then its socket.
            std::vector<std::shared_ptr<Peer>> resumed;
            resumed.swap(parked);
            for (auto& peer : resumed) {
                peer->parked = false;
                if (!peer->info.connected) {
                    continue;
                }
                // Whole frames may already lie in the inbox, and epoll reports only what is still
                // in the socket, so without this step they would wait until the peer happened to
                // send more.
                if (!HandleInbox(*peer)) {
                    ClosePeer(*peer);
                    continue;
                }
                Watch(*peer, true);
            }
        }
        // Runs after every pass, even one that was only woken, because that is how bytes left over
        // from other threads' writes get their socket watched.
        EndRound();
    }
}

// Looks at the outbox under writeLock, since other threads append to it, and lets go of the lock
// before the epoll call.
void BusServer::Watch(Peer& peer, bool add) {
    bool output = false;
    {
        std::lock_guard write(peer.writeLock);
        output = peer.outboxSent < peer.outbox.size();
    }
    Watch(peer, add, output);
}

// EPOLLOUT is asked for only while bytes are waiting: an idle socket is nearly always writable and
// would keep the loop spinning. watchingOutput remembers the last request, so a change to the same
// state costs no system call. Only the I/O thread may call this, as the field has no lock.
void BusServer::Watch(Peer& peer, bool add, bool output) {
    if (!add && output == peer.watchingOutput) {
        return;
    }
    peer.watchingOutput = output;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | (output ? EPOLLOUT : 0u);
    event.data.ptr = &peer;
    ::epoll_ctl(mEpollFd, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, peer.fd, &event);
}

// One event may stand for many connections, so it accepts until the non-blocking listener has no
// more. The new peers are listed in mPeers but not yet watched; the caller either registers or
// parks them. Accepted sockets are blocking ones, which is why reads and writes elsewhere pass
// MSG_DONTWAIT.
std::vector<std::shared_ptr<BusServer::Peer>> BusServer::Accept(int listenFd) {
    std::vector<std::shared_ptr<Peer>> accepted;
    for (;;) {
        int fd = -1;
        {
            // The listener may have been closed (or replaced) meanwhile; accept only on the current one.
            std::lock_guard guard(mLock);
            if (mListenFd != listenFd) {
                break;
            }
            fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (fd < 0) {
            break;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto peer = std::make_shared<Peer>();
        peer->fd = fd;
        {
            std::lock_guard guard(mLock);
            peer->info.id = mNextPeerId++;
            ++mAccepted;
            mPeers[peer->info.id] = peer;
        }
        accepted.push_back(peer);
    }
    if (!accepted.empty()) {
        Changed();
    }
    return accepted;
}

// Reads until a chunk comes back short. With 150,000 bytes waiting, the 64 KiB buffer is filled
// twice and the third read brings 18,928, which ends the loop without a further call. Should more
// arrive just then, epoll reports the socket again. False means that the caller must close the
// peer.
bool BusServer::ReadPeer(Peer& peer) {
    for (;;) {
        const ssize_t n = ::recv(peer.fd, mChunk.data(), mChunk.size(), MSG_DONTWAIT);
        if (n > 0) {
            peer.inbox.insert(peer.inbox.end(), mChunk.data(), mChunk.data() + n);
            if (static_cast<size_t>(n) < mChunk.size()) {
                break;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        // Closed or failed: what arrived before still counts.
        HandleInbox(peer);
        return false;
    }
    return HandleInbox(peer);
}

// Handles the complete frames at the front of the inbox and keeps an unfinished one for the next
// read. The stall flag is checked before each frame, so when one message starts a stall, those
// behind it stay buffered. Handled bytes are erased once at the end, because the payload spans
// point into the inbox and moving its contents in between would break them.
bool BusServer::HandleInbox(Peer& peer) {
    size_t offset = 0;
    bool keep = true;
    try {
        while (offset < peer.inbox.size() && !mStalledFlag) {
            size_t consumed = 0;
            std::span<const uint8_t> payload;
            const auto bytes = std::span<const uint8_t>(peer.inbox).subspan(offset);
            const Parsed parsed = ParseFrame(bytes, consumed, payload);
            if (parsed == Parsed::NeedMore) {
                break;
            }
            offset += consumed;
            if (parsed == Parsed::Message) {
                Handle(peer, payload);
            }
        }
    } catch (const std::exception&) {
        // A peer that sends what cannot be framed is dropped, as the real bus would.
        keep = false;
    }
    peer.inbox.erase(peer.inbox.begin(), peer.inbox.begin() + static_cast<std::ptrdiff_t>(offset));
    return keep;
}

// Runs on the I/O thread. The peer leaves epoll and the routing tables but stays in mPeers with
// connected false, so Peers still lists it and plain pointers in the flush lists stay valid. The
// flag changes under mLock because other threads read it; this thread, which alone changes it,
// reads it without.
void BusServer::ClosePeer(Peer& peer) {
    if (!peer.info.connected) {
        return;
    }
    ::epoll_ctl(mEpollFd, EPOLL_CTL_DEL, peer.fd, nullptr);
    for (auto& [type, list] : mByType) {
        std::erase_if(list, [&](const auto& listed) { return listed.get() == &peer; });
    }
    std::erase_if(mByPlayerId, [&](const auto& entry) { return entry.second.get() == &peer; });
    {
        std::lock_guard guard(mLock);
        peer.info.connected = false;
    }
    {
        std::lock_guard write(peer.writeLock);
        if (peer.fd >= 0) {
            ::close(peer.fd);
            peer.fd = -1;
        }
        peer.outbox = {};
        peer.outboxSent = 0;
    }
    peer.inbox = {};
    peer.pending = {};
    Changed();
}

void BusServer::Handle(Peer& peer, std::span<const uint8_t> message) {
    // Recorded before anything is decoded, so empty, unknown and malformed messages are kept too.
    // The round's list needs no lock; EndRound moves it to mReceived in one go.
    mRoundRecords.push_back(Message{peer.info.id, ByteArray(message.begin(), message.end())});
    if (OnMessage) {
        OnMessage(mRoundRecords.back());
    }
    if (message.empty()) {
        return;
    }
    BusClient::ReadOnlyStream in(message.subspan(1));
    try {
        switch (static_cast<RoutingCommand>(message[0])) {
            case RoutingCommand::Init: {
                const int type = in.ReadByte();
                std::optional<std::string> info;
                // The text after the type byte is optional, so a bare type is a complete request.
                if (in.Remaining().value_or(0) > 0) {
                    info = BC::ReadString(in);
                }
                std::optional<std::string> redirect;
                const auto peerType = static_cast<BusClient::PeerType>(type < 0 ? 0 : type);
                const std::shared_ptr<Peer> self = Find(peer.info.id);
                if (!self) {
                    return;
                }
                // A repeated Init may change the type. Leaving the old list first keeps each peer
                // in one list at most, which the broadcast in Forward relies on to reach nobody
                // twice.
                for (auto& [listed, list] : mByType) {
                    std::erase(list, self);
                }
                mByType[static_cast<uint8_t>(peerType)].push_back(self);
                {
                    std::lock_guard guard(mLock);
                    peer.info.handshaken = true;
                    peer.info.type = peerType;
                    peer.info.connectionInfo = info;
                    redirect = mRedirectOnInit;
                }
                // Waiters may learn of the handshake before the peer has its answer, which is only
                // queued below and written at the end of a round.
                Changed();
                if (redirect) {
                    ByteArray answer = {static_cast<uint8_t>(RoutingCommand::Redirect)};
                    answer.insert(answer.end(), redirect->begin(), redirect->end());
                    QueueFrame(peer, answer);
                    return;
                }
                ByteArray answer = {static_cast<uint8_t>(RoutingCommand::Init)};
                // The id goes out as decimal text without a length: peer 12 gets the command byte
                // followed by the characters 1 and 2.
                const std::string id = std::to_string(peer.info.id);
                answer.insert(answer.end(), id.begin(), id.end());
                QueueFrame(peer, answer);
                return;
            }
            case RoutingCommand::PlayerID: {
                const std::string playerId = BC::ReadString(in).value_or("");
                std::string session;
                bool sendSession = true;
                const std::shared_ptr<Peer> self = Find(peer.info.id);
                if (!self) {
                    return;
                }
                // A peer has one player id at a time, so its earlier entry goes before the new one
                // is added; otherwise messages for the old id would still reach it.
                std::erase_if(mByPlayerId, [&](const auto& entry) { return entry.second == self; });
                mByPlayerId.emplace(playerId, self);
                {
                    std::lock_guard guard(mLock);
                    peer.info.playerId = playerId;
                    session = mSessionId;
                    sendSession = mSendSession;
                }
                Changed();
                BusClient::MemoryStream answer;
                answer.WriteByte(static_cast<uint8_t>(RoutingCommand::PlayerID));
                BC::WriteString(std::string_view(playerId), answer);
                if (sendSession) {
                    BC::WriteString(std::string_view(session), answer);
                }
                QueueFrame(peer, answer.GetBuffer());
                return;
            }
            case RoutingCommand::Session:
            case RoutingCommand::CustomTarget:
                QueueFrame(peer, message);
                return;
            case RoutingCommand::Ping: {
                const uint8_t pong[] = {0x31, 0x31};
                QueueFrame(peer, pong);
                return;
            }
            case RoutingCommand::Chatters: {
                // The answer is the same five bytes whatever the request holds.
                const uint8_t none[] = {static_cast<uint8_t>(RoutingCommand::Chatters), 0, 0, 0, 0};
                QueueFrame(peer, none);
                return;
            }
            case RoutingCommand::Forward:
                Forward(peer, message);
                return;
            default:
                // The catch below keeps the connection open, unlike a framing error, which leaves
                // HandleInbox and closes the peer.
                return;
        }
    } catch (const BusClient::CodecException&) {
        // Malformed requests are only recorded.
    }
}

// Reads a flag, then one type byte or, if the flag is 1, a count and that many types; then a count
// of targets, the targets, and the payload. Receivers get the payload alone, without this header.
// A header whose counts or types do not fit is dropped without an answer.
void BusServer::Forward(Peer& from, std::span<const uint8_t> message) {
    BusClient::ReadOnlyStream in(message.subspan(1));
    const bool several = in.ReadByte() == 1;
    int32_t typeCount = 1;
    if (several) {
        typeCount = BC::ReadSize(in);
        if (typeCount < 0 || static_cast<size_t>(typeCount) > in.Remaining().value_or(0)) {
            return;
        }
    }
    std::vector<uint8_t>& types = mTypes;
    types.resize(static_cast<size_t>(typeCount));
    if (in.ReadFully(types.data(), types.size()) != types.size()) {
        return;
    }
    const int32_t targetCount = BC::ReadSize(in);
    // The count is held against the bytes left, at four or more for each target, before the list
    // grows: with 40 bytes left, 11 targets are refused.
    if (targetCount < 0 || static_cast<size_t>(targetCount) > in.Remaining().value_or(0) / 4) {
        return;
    }
    std::vector<std::string> targets;
    for (int32_t i = 0; i < targetCount; ++i) {
        targets.push_back(BC::ReadString(in).value_or(""));
    }
    const std::span<const uint8_t> payload = in.Rest();

    // The routing tables hold handshaken, connected peers only; a peer may match twice (by its
    // player id and by its peer id), so receivers are kept once each.
    std::vector<Peer*>& receivers = mReceivers;
    receivers.clear();
    // Targets narrow the choice of types, they do not replace it: a peer named by id is passed
    // over if its type is not in the list. The sender never gets its own message. A PlayerID can
    // arrive before Init, so the handshake is checked here as well.
    auto take = [&](Peer* peer) {
        if (peer == &from || !peer->info.handshaken) {
            return;
        }
        if (std::find(types.begin(), types.end(), static_cast<uint8_t>(peer->info.type)) == types.end()) {
            return;
        }
        if (std::find(receivers.begin(), receivers.end(), peer) == receivers.end()) {
            receivers.push_back(peer);
        }
    };
    if (targets.empty()) {
        // Each peer is in one type's list: with the types taken once, nobody is listed twice.
        std::sort(types.begin(), types.end());
        types.erase(std::unique(types.begin(), types.end()), types.end());
        for (const uint8_t type : types) {
            const auto it = mByType.find(type);
            if (it == mByType.end()) {
                continue;
            }
            for (const auto& peer : it->second) {
                if (peer.get() != &from) {
                    receivers.push_back(peer.get());
                }
            }
        }
    } else {
        for (const std::string& target : targets) {
            const auto [first, last] = mByPlayerId.equal_range(target);
            for (auto it = first; it != last; ++it) {
                take(it->second.get());
            }
            int32_t id = 0;
            // A target counts as a peer id only if the whole text is a number: "12" may mean
            // player "12" and also peer 12, while "12a" can only be a player id.
            const auto [end, error] = std::from_chars(target.data(), target.data() + target.size(), id);
            if (error == std::errc() && end == target.data() + target.size()) {
                for (auto& [type, list] : mByType) {
                    for (const auto& peer : list) {
                        if (peer->info.id == id) {
                            take(peer.get());
                        }
                    }
                }
            }
        }
    }
    // A frame is built once for all its receivers.
    mFrame.clear();
    BusClient::AppendFrame(mFrame, payload);
    for (Peer* peer : receivers) {
        QueueBytes(*peer, mFrame);
    }
}

// The message must not point into mFrame, which is cleared before the message is read.
void BusServer::QueueFrame(Peer& peer, std::span<const uint8_t> message) {
    mFrame.clear();
    BusClient::AppendFrame(mFrame, message);
    QueueBytes(peer, mFrame);
}

// Only collects bytes; Flush does the writing. The flag puts a peer on a flush list once however
// many frames it gets, so three small frames in a round go out with one Flush. For use on the I/O
// thread, as pending has no lock.
void BusServer::QueueBytes(Peer& peer, std::span<const uint8_t> bytes) {
    if (!peer.info.connected) {
        return;
    }
    peer.pending.insert(peer.pending.end(), bytes.begin(), bytes.end());
    if (!peer.flushQueued) {
        peer.flushQueued = true;
        // The room's connection carries every player's input: it is written before any fan-out.
        (peer.info.type == BusClient::PeerType::Room ? mToFlushFirst : mToFlush).push_back(&peer);
    }
}

// Moves the collected bytes behind whatever the outbox still holds, so frames keep their order and
// are never mixed, even when another thread has written in between. The flag is cleared first so
// that later bytes queue the peer again.
void BusServer::Flush(Peer& peer) {
    peer.flushQueued = false;
    if (!peer.info.connected || peer.pending.empty()) {
        return;
    }
    bool output = false;
    bool overflow = false;
    {
        std::lock_guard write(peer.writeLock);
        if (peer.outboxSent == peer.outbox.size()) {
            // Nothing older waits: the round's bytes become the outbox as they are.
            peer.outbox.swap(peer.pending);
            peer.outboxSent = 0;
        } else {
            peer.outbox.insert(peer.outbox.end(), peer.pending.begin(), peer.pending.end());
        }
        // A failed write shows as an error on the socket, which the read side acts on.
        SendOutbox(peer);
        const size_t waiting = peer.outbox.size() - peer.outboxSent;
        output = waiting > 0;
        overflow = waiting > MAX_BACKLOG;
    }
    peer.pending.clear();
    if (peer.pending.capacity() > 64 * 1024) {
        peer.pending = {};  // a large broadcast's buffer is not kept for every peer
    }
    if (overflow) {
        ClosePeer(peer);  // it stopped reading: holding more for it would only grow
    } else if (!peer.parked) {
        Watch(peer, false, output);
    }
}

// Writes the round's output first, then publishes its messages, then watches the sockets that
// other threads could not finish writing to.
void BusServer::EndRound() {
    for (Peer* peer : mToFlushFirst) {
        Flush(*peer);
    }
    mToFlushFirst.clear();
    // A large broadcast is written in slices, so that what the players send meanwhile is read
    // and passed on to the room between them rather than after the whole fan-out.
    const auto until = std::chrono::steady_clock::now() + FLUSH_SLICE;
    size_t done = 0;
    while (mFlushNext < mToFlush.size()) {
        Flush(*mToFlush[mFlushNext++]);
        // The clock is read after every 32 peers, so each round gets at least that far. With 100
        // receivers and the time up at the first check, mFlushNext stays at 32, IoLoop polls
        // without waiting, and the next round goes on with the 33rd.
        if (++done % 32 == 0 && std::chrono::steady_clock::now() >= until) {
            break;
        }
    }
    if (mFlushNext == mToFlush.size()) {
        mToFlush.clear();
        mFlushNext = 0;
    } else if (mFlushNext > 4096) {
        // When new broadcasts keep arriving the list may never be finished, so the part already
        // done is cut off now and then to keep it from growing without end.
        mToFlush.erase(mToFlush.begin(), mToFlush.begin() + static_cast<std::ptrdiff_t>(mFlushNext));
        mFlushNext = 0;
    }

    std::vector<std::shared_ptr<Peer>> wanted;
    bool announce = false;
    {
        std::lock_guard guard(mLock);
        wanted.swap(mOutputWanted);
        if (!mRoundRecords.empty()) {
            for (Message& record : mRoundRecords) {
                mReceived.push_back(std::move(record));
            }
            // Only the newest MAX_RECORDED messages are kept; the oldest go first.
            while (mReceived.size() > MAX_RECORDED) {
                mReceived.pop_front();
            }
            announce = mWaiters.load() > 0;
        }
    }
    mRoundRecords.clear();
    if (announce) {
        mChanged.notify_all();
    }
    for (const auto& peer : wanted) {
        if (peer->info.connected && !peer->parked) {
            Watch(*peer, false);
        }
    }
}

// The caller must hold writeLock. True means sent or that the socket is full for now, and the
// caller tells these apart by comparing outboxSent with the outbox size. If 60,000 of 100,000
// bytes go out, outboxSent is 60,000 and the next call starts there. False means a broken
// connection, whose unsent bytes are dropped.
bool BusServer::SendOutbox(Peer& peer) {
    bool ok = peer.fd >= 0;
    while (ok && peer.outboxSent < peer.outbox.size()) {
        const ssize_t n = ::send(peer.fd, peer.outbox.data() + peer.outboxSent,
                                 peer.outbox.size() - peer.outboxSent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            peer.outboxSent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        } else if (n >= 0 || errno != EINTR) {
            ok = false;  // broken: nothing more can go out on this connection
        }
    }
    peer.outbox.clear();
    peer.outboxSent = 0;
    if (peer.outbox.capacity() > 64 * 1024) {
        peer.outbox = {};
    }
    return ok;
}

void BusServer::WriteOut(Peer& peer) {
    bool output = false;
    {
        std::lock_guard write(peer.writeLock);
        // A failed write shows as an error on the socket, which the read side acts on.
        SendOutbox(peer);
        output = peer.outboxSent < peer.outbox.size();
    }
    Watch(peer, false, output);
}

// Writes from a caller's thread, waiting up to two seconds for room in the socket. True means that
// the bytes were sent or left in the outbox for the I/O thread, not that the peer has received
// them.
bool BusServer::WriteFromOutside(Peer& peer, std::span<const uint8_t> bytes) {
    constexpr auto LIMIT = std::chrono::seconds(2);
    bool unfinished = false;
    {
        std::lock_guard write(peer.writeLock);
        if (peer.fd < 0) {
            return false;
        }
        peer.outbox.insert(peer.outbox.end(), bytes.begin(), bytes.end());
        const auto deadline = std::chrono::steady_clock::now() + LIMIT;
        for (;;) {
            if (!SendOutbox(peer)) {
                return false;
            }
            if (peer.outboxSent == peer.outbox.size()) {
                break;
            }
            // Rounded up, so that a remaining 0.4 ms still gives a wait of 1 ms instead of
            // counting as no time left.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd fds{peer.fd, POLLOUT, 0};
            if (left.count() <= 0 || ::poll(&fds, 1, static_cast<int>(left.count())) == 0) {
                // The rest goes out as the socket drains, from the I/O thread.
                unfinished = true;
                break;
            }
        }
    }
    if (unfinished) {
        {
            // The I/O thread alone may change what epoll watches, so the peer is handed over
            // through mOutputWanted and EndRound asks for EPOLLOUT. The entry must be in place
            // before Wake, or that round could miss it.
            std::lock_guard guard(mLock);
            if (auto self = mPeers.find(peer.info.id); self != mPeers.end()) {
                mOutputWanted.push_back(self->second);
            }
        }
        Wake();
    }
    return true;
}

// Gives null for an unknown id and for a peer that has disconnected. The pointer keeps the object
// alive but not its connection, so callers must still check fd under writeLock.
std::shared_ptr<BusServer::Peer> BusServer::Find(int32_t peerId) const {
    std::lock_guard guard(mLock);
    const auto it = mPeers.find(peerId);
    if (it == mPeers.end() || !it->second->info.connected) {
        return nullptr;
    }
    return it->second;
}

bool BusServer::Send(int32_t peerId, std::span<const uint8_t> message) {
    const auto peer = Find(peerId);
    return peer && WriteFromOutside(*peer, BusClient::BuildFrame(message));
}

// Sends the bytes without a frame around them, so any framing is up to the caller.
bool BusServer::SendRaw(int32_t peerId, std::span<const uint8_t> bytes) {
    const auto peer = Find(peerId);
    return peer && WriteFromOutside(*peer, bytes);
}

bool BusServer::Redirect(int32_t peerId, const std::string& target) {
    ByteArray message = {static_cast<uint8_t>(RoutingCommand::Redirect)};
    message.insert(message.end(), target.begin(), target.end());
    return Send(peerId, message);
}

bool BusServer::Reject(int32_t peerId, BusClient::RejectReason reason) {
    const uint8_t message[] = {static_cast<uint8_t>(RoutingCommand::PlayerReject),
                               static_cast<uint8_t>(reason)};
    return Send(peerId, message);
}

// Of a 21-byte frame the first 10 bytes go out before the connection ends. The result tells only
// whether the peer was found.
bool BusServer::DropMidFrame(int32_t peerId, std::span<const uint8_t> message) {
    const auto peer = Find(peerId);
    if (!peer) {
        return false;
    }
    const ByteArray frame = BusClient::BuildFrame(message);
    WriteFromOutside(*peer, std::span<const uint8_t>(frame).first(frame.size() / 2));
    std::lock_guard guard(peer->writeLock);
    if (peer->fd >= 0) {
        ::shutdown(peer->fd, SHUT_RDWR);
    }
    return true;
}

// Shuts the socket down but leaves closing it to the I/O thread, which still uses the descriptor
// and sees the hang-up as an event. The peer may therefore be listed as connected for a moment
// after this returns.
bool BusServer::Disconnect(int32_t peerId) {
    const auto peer = Find(peerId);
    if (!peer) {
        return false;
    }
    std::lock_guard guard(peer->writeLock);
    if (peer->fd >= 0) {
        ::shutdown(peer->fd, SHUT_RDWR);
    }
    return true;
}

void BusServer::SetNextPeerId(int32_t id) {
    std::lock_guard guard(mLock);
    mNextPeerId = id;
}

void BusServer::SetSessionId(std::string sessionId) {
    std::lock_guard guard(mLock);
    mSessionId = std::move(sessionId);
}

void BusServer::SetSendSessionWithPlayerId(bool send) {
    std::lock_guard guard(mLock);
    mSendSession = send;
}

// Applies to each later Init, which is then answered with the redirect instead of the peer id; an
// empty optional turns it off. Peers that have already shaken hands are not touched.
void BusServer::SetRedirectOnInit(std::optional<std::string> target) {
    std::lock_guard guard(mLock);
    mRedirectOnInit = std::move(target);
}

// During a stall peers can still connect and Send still works, but no input is handled. The flag
// is set before Wake, so the pass that this starts sees the new value and, at the end of a stall,
// takes up the parked peers.
void BusServer::SetStalled(bool stalled) {
    {
        std::lock_guard guard(mLock);
        mStalled = stalled;
    }
    mStalledFlag = stalled;
    Wake();
    mChanged.notify_all();
}

// Affects new connections only; those already accepted stay. Repeating the current setting does
// nothing, so the listener is not closed or opened twice.
void BusServer::SetRefuseConnections(bool refuse) {
    std::lock_guard guard(mLock);
    if (refuse == mRefusing) {
        return;
    }
    mRefusing = refuse;
    if (refuse) {
        // shutdown stops the listening at once, even while the I/O thread still waits on the socket.
        ::epoll_ctl(mEpollFd, EPOLL_CTL_DEL, mListenFd, nullptr);
        ::shutdown(mListenFd, SHUT_RDWR);
        ::close(mListenFd);
        mListenFd = -1;
    } else {
        Listen();
    }
    Wake();
}

// Includes peers that have gone, with connected false, in a copy that later changes do not reach.
std::vector<BusServer::PeerInfo> BusServer::Peers() const {
    std::lock_guard guard(mLock);
    std::vector<PeerInfo> peers;
    for (const auto& [id, peer] : mPeers) {
        peers.push_back(peer->info);
    }
    return peers;
}

std::vector<BusServer::Message> BusServer::Received() const {
    std::lock_guard guard(mLock);
    return {mReceived.begin(), mReceived.end()};
}

int BusServer::AcceptedCount() const {
    std::lock_guard guard(mLock);
    return mAccepted;
}

// A peer that already matches is returned at once, even one that has disconnected, unless match
// checks for that. match runs with mLock held, so it must not call members that take this lock.
// The result is empty after the timeout.
std::optional<BusServer::PeerInfo> BusServer::WaitForPeer(const std::function<bool(const PeerInfo&)>& match,
                                                          std::chrono::milliseconds timeout) const {
    ++mWaiters;
    std::unique_lock guard(mLock);
    std::optional<PeerInfo> found;
    mChanged.wait_for(guard, timeout, [&] {
        for (const auto& [id, peer] : mPeers) {
            if (match(peer->info)) {
                found = peer->info;
                return true;
            }
        }
        return false;
    });
    --mWaiters;
    return found;
}

// Searches from the oldest recorded message, so one from before the call can be the answer; match
// has to tell them apart if that matters. It also runs under mLock. New messages are seen once
// EndRound has published them.
std::optional<BusServer::Message> BusServer::WaitForMessage(const std::function<bool(const Message&)>& match,
                                                            std::chrono::milliseconds timeout) const {
    ++mWaiters;
    std::unique_lock guard(mLock);
    std::optional<Message> found;
    mChanged.wait_for(guard, timeout, [&] {
        for (const Message& m : mReceived) {
            if (match(m)) {
                found = m;
                return true;
            }
        }
        return false;
    });
    --mWaiters;
    return found;
}

}  // namespace Lumaro::DevStack

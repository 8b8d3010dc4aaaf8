#include "devstack/BusServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

BusServer::BusServer(uint16_t port) : mPort(port) {
    mWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mWakeFd < 0) {
        throw std::runtime_error("BusServer: eventfd failed");
    }
    Listen();
    mAcceptThread = std::thread([this] { AcceptLoop(); });
}

BusServer::~BusServer() {
    Stop();
}

std::string BusServer::Address() const {
    return "127.0.0.1:" + std::to_string(mPort);
}

void BusServer::Listen() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(mPort);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("BusServer: cannot listen on port " + std::to_string(mPort));
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    mPort = ntohs(address.sin_port);
    mListenFd = fd;
}

void BusServer::Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(mWakeFd, &one, sizeof one);
}

void BusServer::Stop() {
    if (mStopping.exchange(true)) {
        return;
    }
    Wake();
    if (mAcceptThread.joinable()) {
        mAcceptThread.join();
    }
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
            ::shutdown(peer->fd, SHUT_RDWR);
            peers.push_back(peer);
        }
    }
    mChanged.notify_all();
    for (auto& peer : peers) {
        if (peer->reader.joinable()) {
            peer->reader.join();
        }
        ::close(peer->fd);
    }
    ::close(mWakeFd);
}

void BusServer::AcceptLoop() {
    while (!mStopping) {
        int listenFd = -1;
        {
            std::lock_guard guard(mLock);
            listenFd = mListenFd;
        }
        pollfd fds[2] = {{mWakeFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
        const int ready = ::poll(fds, listenFd >= 0 ? 2 : 1, -1);
        if (ready <= 0) {
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            uint64_t value = 0;
            [[maybe_unused]] const ssize_t n = ::read(mWakeFd, &value, sizeof value);
            continue;
        }
        if (listenFd < 0 || (fds[1].revents & POLLIN) == 0) {
            continue;
        }
        int fd = -1;
        {
            // The listener may have been closed (or replaced) since the poll; accept only on the current one.
            std::lock_guard guard(mLock);
            if (mListenFd != listenFd) {
                continue;
            }
            fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (fd < 0) {
            continue;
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
            peer->reader = std::thread([this, peer] { ReadLoop(peer); });
        }
        mChanged.notify_all();
    }
}

void BusServer::ReadLoop(std::shared_ptr<Peer> peer) {
    const BusClient::Logger quiet;
    BusClient::FrameReader reader(quiet);
    BusClient::SocketStream stream(peer->fd);
    ByteArray payload;
    try {
        while (!mStopping) {
            {
                std::unique_lock guard(mLock);
                mChanged.wait(guard, [&] { return !mStalled || mStopping; });
            }
            const auto result = reader.ReadFrame(stream, payload);
            if (result == BusClient::FrameReader::Result::Closed) {
                break;
            }
            if (result == BusClient::FrameReader::Result::Message) {
                // A frame that was already being read when the stall began waits for its end.
                {
                    std::unique_lock guard(mLock);
                    mChanged.wait(guard, [&] { return !mStalled || mStopping; });
                }
                Handle(peer, payload);
            }
        }
    } catch (const std::exception&) {
        // A peer that sends what cannot be framed is dropped, as the real bus would.
    }
    {
        std::lock_guard guard(mLock);
        peer->info.connected = false;
    }
    mChanged.notify_all();
}

void BusServer::Handle(const std::shared_ptr<Peer>& peer, const ByteArray& message) {
    const Message record{peer->info.id, message};
    {
        std::lock_guard guard(mLock);
        mReceived.push_back(record);
    }
    mChanged.notify_all();
    if (OnMessage) {
        OnMessage(record);
    }
    if (message.empty()) {
        return;
    }
    BusClient::ReadOnlyStream in(std::span<const uint8_t>(message).subspan(1));
    try {
        switch (static_cast<RoutingCommand>(message[0])) {
            case RoutingCommand::Init: {
                const int type = in.ReadByte();
                std::optional<std::string> info;
                if (in.Remaining().value_or(0) > 0) {
                    info = BC::ReadString(in);
                }
                std::optional<std::string> redirect;
                {
                    std::lock_guard guard(mLock);
                    peer->info.handshaken = true;
                    peer->info.type = static_cast<BusClient::PeerType>(type < 0 ? 0 : type);
                    peer->info.connectionInfo = info;
                    redirect = mRedirectOnInit;
                }
                mChanged.notify_all();
                if (redirect) {
                    Redirect(peer->info.id, *redirect);
                    return;
                }
                ByteArray answer = {static_cast<uint8_t>(RoutingCommand::Init)};
                const std::string id = std::to_string(peer->info.id);
                answer.insert(answer.end(), id.begin(), id.end());
                WriteFrame(*peer, answer);
                return;
            }
            case RoutingCommand::PlayerID: {
                const std::string playerId = BC::ReadString(in).value_or("");
                std::string session;
                bool sendSession = true;
                {
                    std::lock_guard guard(mLock);
                    peer->info.playerId = playerId;
                    session = mSessionId;
                    sendSession = mSendSession;
                }
                mChanged.notify_all();
                BusClient::MemoryStream answer;
                answer.WriteByte(static_cast<uint8_t>(RoutingCommand::PlayerID));
                BC::WriteString(std::string_view(playerId), answer);
                if (sendSession) {
                    BC::WriteString(std::string_view(session), answer);
                }
                WriteFrame(*peer, answer.GetBuffer());
                return;
            }
            case RoutingCommand::Session:
            case RoutingCommand::CustomTarget:
                WriteFrame(*peer, message);
                return;
            case RoutingCommand::Ping: {
                const uint8_t pong[] = {0x31, 0x31};
                WriteFrame(*peer, pong);
                return;
            }
            case RoutingCommand::Chatters: {
                const uint8_t none[] = {static_cast<uint8_t>(RoutingCommand::Chatters), 0, 0, 0, 0};
                WriteFrame(*peer, none);
                return;
            }
            case RoutingCommand::Forward:
                Forward(peer, message);
                return;
            default:
                return;
        }
    } catch (const BusClient::CodecException&) {
        // Malformed requests are only recorded.
    }
}

void BusServer::Forward(const std::shared_ptr<Peer>& from, std::span<const uint8_t> message) {
    BusClient::ReadOnlyStream in(message.subspan(1));
    const bool several = in.ReadByte() == 1;
    int32_t typeCount = 1;
    if (several) {
        typeCount = BC::ReadSize(in);
        if (typeCount < 0 || static_cast<size_t>(typeCount) > in.Remaining().value_or(0)) {
            return;
        }
    }
    std::vector<uint8_t> types(static_cast<size_t>(typeCount));
    if (in.ReadFully(types.data(), types.size()) != types.size()) {
        return;
    }
    const int32_t targetCount = BC::ReadSize(in);
    if (targetCount < 0 || static_cast<size_t>(targetCount) > in.Remaining().value_or(0) / 4) {
        return;
    }
    std::vector<std::string> targets;
    for (int32_t i = 0; i < targetCount; ++i) {
        targets.push_back(BC::ReadString(in).value_or(""));
    }
    const std::span<const uint8_t> payload = in.Rest();

    std::vector<std::shared_ptr<Peer>> receivers;
    {
        std::lock_guard guard(mLock);
        for (const auto& [id, peer] : mPeers) {
            if (peer == from || !peer->info.handshaken || !peer->info.connected) {
                continue;
            }
            if (std::find(types.begin(), types.end(), static_cast<uint8_t>(peer->info.type)) == types.end()) {
                continue;
            }
            if (!targets.empty() &&
                std::find(targets.begin(), targets.end(), peer->info.playerId) == targets.end() &&
                std::find(targets.begin(), targets.end(), std::to_string(peer->info.id)) == targets.end()) {
                continue;
            }
            receivers.push_back(peer);
        }
    }
    for (const auto& peer : receivers) {
        WriteFrame(*peer, payload);
    }
}

bool BusServer::WriteRaw(Peer& peer, std::span<const uint8_t> bytes) {
    std::lock_guard guard(peer.writeLock);
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(peer.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool BusServer::WriteFrame(Peer& peer, std::span<const uint8_t> message) {
    return WriteRaw(peer, BusClient::BuildFrame(message));
}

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
    return peer && WriteFrame(*peer, message);
}

bool BusServer::SendRaw(int32_t peerId, std::span<const uint8_t> bytes) {
    const auto peer = Find(peerId);
    return peer && WriteRaw(*peer, bytes);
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

bool BusServer::DropMidFrame(int32_t peerId, std::span<const uint8_t> message) {
    const auto peer = Find(peerId);
    if (!peer) {
        return false;
    }
    const ByteArray frame = BusClient::BuildFrame(message);
    WriteRaw(*peer, std::span<const uint8_t>(frame).first(frame.size() / 2));
    ::shutdown(peer->fd, SHUT_RDWR);
    return true;
}

bool BusServer::Disconnect(int32_t peerId) {
    const auto peer = Find(peerId);
    if (!peer) {
        return false;
    }
    ::shutdown(peer->fd, SHUT_RDWR);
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

void BusServer::SetRedirectOnInit(std::optional<std::string> target) {
    std::lock_guard guard(mLock);
    mRedirectOnInit = std::move(target);
}

void BusServer::SetStalled(bool stalled) {
    {
        std::lock_guard guard(mLock);
        mStalled = stalled;
    }
    mChanged.notify_all();
}

void BusServer::SetRefuseConnections(bool refuse) {
    std::lock_guard guard(mLock);
    if (refuse == mRefusing) {
        return;
    }
    mRefusing = refuse;
    if (refuse) {
        // shutdown stops the listening at once, even while the accept thread still polls the socket.
        ::shutdown(mListenFd, SHUT_RDWR);
        ::close(mListenFd);
        mListenFd = -1;
    } else {
        Listen();
    }
    Wake();
}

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
    return mReceived;
}

int BusServer::AcceptedCount() const {
    std::lock_guard guard(mLock);
    return mAccepted;
}

std::optional<BusServer::PeerInfo> BusServer::WaitForPeer(const std::function<bool(const PeerInfo&)>& match,
                                                          std::chrono::milliseconds timeout) const {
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
    return found;
}

std::optional<BusServer::Message> BusServer::WaitForMessage(const std::function<bool(const Message&)>& match,
                                                            std::chrono::milliseconds timeout) const {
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
    return found;
}

}  // namespace Lumaro::DevStack

/*
 * Carries the connection's frames over a blocking TCP socket. EstablishConnection starts a thread
 * that resolves and connects; ConnectionCallback then writes the handshake, publishes the socket
 * and starts the reader thread, where Run queues incoming messages until the stream ends. Close
 * withdraws all of this and joins the threads it is not itself running on. mClientLock guards the
 * socket, the stream, the cancel descriptor and the attempt number by which a late connect learns
 * that it was superseded.
 */
#include "bus/TCPBusConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bus/BusException.h"
#include "bus/Frame.h"

namespace BusClient {

namespace {

std::string ErrnoText(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

std::string EndpointText(const sockaddr* address) {
    char host[INET6_ADDRSTRLEN] = {};
    uint16_t port = 0;
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        port = ntohs(v4->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
        port = ntohs(v6->sin6_port);
        // The brackets keep the port apart from the address's own colons, as in [::1]:80.
        return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    return "?";
}

}  // namespace

size_t SocketStream::Read(uint8_t* buffer, size_t count) {
    if (count == 0) {
        return 0;
    }
    if (mBegin == mEnd) {
        // Large reads skip the buffer, but only while it is empty, so bytes cannot overtake ones
        // received earlier.
        if (count >= mBuffer.size()) {
            return Receive(buffer, count);
        }
        mBegin = 0;
        mEnd = Receive(mBuffer.data(), mBuffer.size());
        if (mEnd == 0) {
            return 0;
        }
    }
    // May return less than asked: with 3 bytes buffered and 10 wanted it returns 3 without
    // waiting. ReadFully loops for callers that need them all.
    const size_t n = std::min(count, mEnd - mBegin);
    std::memcpy(buffer, mBuffer.data() + mBegin, n);
    mBegin += n;
    return n;
}

size_t SocketStream::Receive(uint8_t* buffer, size_t count) {
    while (true) {
        if (mDeadline) {
            // Recomputed on each pass, so an interrupted wait does not extend the deadline.
            // Rounding up turns 0.4 ms left into a 1 ms poll instead of an early timeout; once the
            // deadline has passed, poll is skipped and ready is 0.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*mDeadline - std::chrono::steady_clock::now());
            pollfd fds{mFd, POLLIN, 0};
            const int ready = left.count() > 0 ? ::poll(&fds, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready == 0) {
                throw TransportException("A started frame did not complete in time");
            }
        }
        const ssize_t n = ::recv(mFd, buffer, count, 0);
        if (n >= 0) {
            // Counted as bytes leave the socket, so the total includes frame bytes and data still
            // waiting in the buffer.
            if (mReceived) {
                mReceived->fetch_add(static_cast<uint64_t>(n));
            }
            return static_cast<size_t>(n);
        }
        if (errno != EINTR) {
            throw TransportException(ErrnoText("recv", errno));
        }
    }
}

void SocketStream::Write(const uint8_t* data, size_t count) {
    size_t sent = 0;
    while (sent < count) {
        // send may accept part of the data: if 600 of 1000 bytes go out, the next pass continues
        // at 600. MSG_NOSIGNAL turns a write to a closed peer into an error here, where SIGPIPE
        // would by default end the process.
        const ssize_t n = ::send(mFd, data + sent, count - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw TransportException(ErrnoText("send", errno));
        }
        sent += static_cast<size_t>(n);
    }
}

TCPBusConnection::TCPBusConnection(IRoomBusConnectionListener& listener, PeerType peerType,
                                   std::optional<std::string> connectionInfo, Logger log)
    : RoomBusConnection(listener, peerType, std::move(connectionInfo), std::move(log)),
      mPolynomial(FRAME_MARKER) {}

TCPBusConnection::~TCPBusConnection() {
    Close();
    // Close skips joining when it runs on one of this object's own threads.
    if (mOngoingConnection.joinable()) {
        // Destroying a joinable std::thread terminates the process, and a thread cannot join
        // itself, hence the detach in that one case.
        mOngoingConnection.get_id() == std::this_thread::get_id() ? mOngoingConnection.detach()
                                                                  : mOngoingConnection.join();
    }
    if (mThread.joinable()) {
        mThread.get_id() == std::this_thread::get_id() ? mThread.detach() : mThread.join();
    }
}

int32_t TCPBusConnection::GetSize(std::span<const uint8_t> sizeBytes) {
    return static_cast<int32_t>(DecodeSizeField(sizeBytes));
}

// Returns true once the attempt is under way, not once it is connected; the outcome arrives later
// as a state change. Close comes first because assigning to a std::thread that is still joinable
// would terminate the process.
bool TCPBusConnection::EstablishConnection(const std::string& host, int32_t port) {
    Close();
    try {
        if (port < 0 || port > 65535) {
            throw TransportException(Format("Port {0} is out of range", port));
        }
        // Close writes to this eventfd to wake ConnectBlocking, whose poll has no timeout of its
        // own.
        const int cancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (cancelFd < 0) {
            throw TransportException(ErrnoText("eventfd", errno));
        }
        std::lock_guard guard(mClientLock);
        mHasClient = true;
        mCancelFd = cancelFd;
        // Close advances the same counter, so a number is current for one attempt only: if this
        // one is 6, a later Close makes it 7 and the callback still holding 6 backs out.
        const uint64_t attempt = ++mAttempt;
        SetState(ConnectionState::Connecting);
        mConnectPending = true;
        // Started under mClientLock, which ConnectionCallback also needs, so the callback cannot
        // act before mOngoingConnection is assigned.
        mOngoingConnection = std::thread([this, host, port, cancelFd, attempt] {
            ConnectionCallback(ConnectBlocking(host, port, cancelFd), attempt);
        });
        return true;
    } catch (const std::exception&) {
        ReportError(Error::Unknown, std::current_exception(),
                    "TCPBusConnection failed to establish connection");
        return false;
    }
}

// Tries the resolved addresses in order until one connects. completed turns false only on
// cancellation; a plain failure leaves it true with connected false. An open descriptor in the
// result belongs to the caller.
TCPBusConnection::ConnectResult TCPBusConnection::ConnectBlocking(const std::string& host, int32_t port,
                                                                  int cancelFd) {
    ConnectResult result;
    result.completed = true;
    result.endpoint = host + ":" + std::to_string(port);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        return result;
    }
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        // Non-blocking, so that one poll can wait for the connect and for the cancel signal
        // together.
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        result.hasSocket = true;
        result.endpoint = EndpointText(a->ai_addr);
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd fds[2] = {{fd, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
            do {
                rc = ::poll(fds, 2, -1);
            } while (rc < 0 && errno == EINTR);
            // Cancellation is checked first and wins even when the socket became writable in the
            // same poll.
            if (rc > 0 && (fds[1].revents & POLLIN) != 0) {
                ::close(fd);
                result.completed = false;
                break;
            }
            // Writability only says that the connect has ended; SO_ERROR says how. A refused
            // connection gives a nonzero error, so rc becomes -1 and the next address is tried.
            int error = 0;
            socklen_t length = sizeof error;
            rc = (rc > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) ? 0
                                                                                                        : -1;
        }
        if (rc == 0) {
            // SocketStream expects a blocking socket: its send and recv loops retry only EINTR and
            // would throw on EAGAIN.
            const int flags = ::fcntl(fd, F_GETFL);
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            result.fd = fd;
            result.connected = true;
            break;
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return result;
}

// Runs on the connect thread and holds mClientLock to the end, so Close cannot start its teardown
// between the publishing of the socket and the start of its reader.
void TCPBusConnection::ConnectionCallback(ConnectResult result, uint64_t attempt) {
    std::unique_lock guard(mClientLock);
    if (attempt != mAttempt || !mHasClient) {
        // Superseded by Close or by a newer connect: this continuation owns nothing any more.
        if (result.fd >= 0) {
            ::close(result.fd);
        }
        return;
    }
    mConnectPending = false;
    if (result.completed && result.connected) {
        const int one = 1;
        ::setsockopt(result.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A peer that stops reading must not hold the main loop in a write for good.
        const timeval sendLimit{SEND_TIME_LIMIT_SECONDS, 0};
        ::setsockopt(result.fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
        auto stream = std::make_shared<SocketStream>(result.fd, &mReceivedBytes);
        // The handshake leaves from here rather than from the next Update, so the bus answers it
        // without waiting for the main loop; being written before the state turns Connected, it is
        // the first frame on the wire whatever the main loop sends.
        const MemoryStream handshake = HandshakeMessage();
        // The descriptor is not in mConnection yet, so Close could not find it; a failed handshake
        // has to close it here.
        try {
            const ByteArray frame = BuildFrame(handshake.GetBuffer(), mPolynomial);
            stream->Write(frame.data(), frame.size());
        } catch (const std::exception& e) {
            LogError(mLog, "[BusClient] Failed to write the handshake to {0}: {1}", result.endpoint,
                     e.what());
            ::close(result.fd);
            SetState(ConnectionState::Disconnected);
            return;
        }
        // Adds the payload length, not the frame length, to match what SentCount measures.
        SentCount += static_cast<int64_t>(handshake.Length());
        // Socket and stream are in place before the state turns Connected, because Write returns
        // false when it finds no stream.
        mConnection = result.fd;
        mStream = std::move(stream);
        SetState(ConnectionState::Connected);
        // Keeps unread messages and unbinds both sides, so the new reader thread becomes the writer.
        RoomBusConnection::Purge();
        // Run leaves its loop unless mStream is the stream it was given, so the thread starts only
        // after that assignment.
        mThread = std::thread(&TCPBusConnection::Run, this, mStream);
        return;
    }
    LogInfo(mLog, "[BusClient] Connection callback {0} => {1}", result.completed, result.endpoint);
    // With a socket, the endpoint is the last address tried; without one, it is still the host and
    // port as requested.
    if (result.hasSocket) {
        LogInfo(mLog, "[BusClient] Connection callback Socket {0} => {1}", result.connected, result.endpoint);
    } else {
        LogInfo(mLog, "[BusClient] Connection invalid socket info");
    }
    SetState(ConnectionState::Disconnected);
}

bool TCPBusConnection::Write(std::span<const uint8_t> bytes, int32_t offset, int32_t count) {
    // The sign checks come before the casts, which would turn negatives into huge values. Adding
    // as size_t avoids 32-bit signed overflow: offset 8 with count 4 in 10 bytes gives 12 and is
    // refused.
    if (bytes.empty() || count <= 0 || offset < 0 ||
        static_cast<size_t>(offset) + static_cast<size_t>(count) > bytes.size() || !IsConnected()) {
        return false;
    }
    std::shared_ptr<SocketStream> stream;
    {
        // Only the pointer is copied under the lock. The send may block up to its time limit, and
        // holding mClientLock that long would stall the reader's checks; the copy keeps the stream
        // object alive meanwhile.
        std::lock_guard guard(mClientLock);
        stream = mStream;
    }
    if (!stream) {
        return false;
    }
    const ByteArray frame =
        BuildFrame(bytes.subspan(static_cast<size_t>(offset), static_cast<size_t>(count)), mPolynomial);
    // A failed send throws TransportException to the caller; false is returned only when nothing
    // was attempted.
    stream->Write(frame.data(), frame.size());
    return true;
}

void TCPBusConnection::Flush() {
    // Frames leave with no-delay set and one write each: there is nothing buffered to push.
}

// Works in two locked steps and joins outside the lock, since both threads take mClientLock before
// they finish and would otherwise deadlock with the join. A repeated call finds mHasClient false
// and leaves the state alone.
void TCPBusConnection::Close() {
    std::thread connecting;
    bool hadClient = false;
    {
        std::lock_guard guard(mClientLock);
        hadClient = mHasClient;
        mHasClient = false;
        // From here on a callback that has not yet taken the lock sees a newer attempt, closes its
        // own socket and publishes nothing.
        ++mAttempt;
        if (mCancelFd >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(mCancelFd, &one, sizeof one);
        }
        if (mOngoingConnection.joinable() && mOngoingConnection.get_id() != std::this_thread::get_id()) {
            connecting = std::move(mOngoingConnection);
        }
        mConnectPending = false;
    }
    if (connecting.joinable()) {
        // The connect thread may still be polling the cancel descriptor, so that is closed only
        // after this join.
        connecting.join();
    }

    std::thread reader;
    int fd = -1;
    int cancelFd = -1;
    {
        std::lock_guard guard(mClientLock);
        // Cleared first so the reader's failure on the dying socket is not reported.
        mStream.reset();
        fd = std::exchange(mConnection, -1);
        cancelFd = std::exchange(mCancelFd, -1);
        if (fd >= 0) {
            // Wakes a reader blocked in recv.
            ::shutdown(fd, SHUT_RDWR);
        }
        if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id()) {
            reader = std::move(mThread);
        }
    }
    if (reader.joinable()) {
        reader.join();
    }
    // Shutdown woke the reader while the descriptor number stayed reserved. Closing before the
    // join could let the system reuse the number while the reader still calls recv on it.
    if (fd >= 0) {
        ::close(fd);
    }
    if (cancelFd >= 0) {
        ::close(cancelFd);
    }
    // Without a client there was nothing to end, so the Close that opens a first
    // EstablishConnection does not report Closed.
    if (hadClient) {
        SetState(ConnectionState::Closed);
    }
}

// Leaves the descriptor and mStream for Close to release, so Run still recognises its stream and
// moves the state on from Connected.
void TCPBusConnection::Drop() {
    std::lock_guard guard(mClientLock);
    if (mConnection >= 0) {
        // The reader sees the end of the stream and takes the usual loss path.
        ::shutdown(mConnection, SHUT_RDWR);
    }
}

bool TCPBusConnection::CheckConnection() {
    std::lock_guard guard(mClientLock);
    if (mConnection < 0) {
        return false;
    }
    pollfd fds{mConnection, POLLIN, 0};
    // The zero timeout makes this a check, not a wait. A socket that is readable with 0 bytes
    // available has been closed by the peer; 12 waiting bytes, or nothing to report, count as
    // connected.
    if (::poll(&fds, 1, 0) > 0 && (fds.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        int available = 0;
        if (::ioctl(mConnection, FIONREAD, &available) != 0 || available == 0) {
            return false;
        }
    }
    return true;
}

// Compares identity: false once Close has reset mStream or a newer connection has replaced it.
bool TCPBusConnection::StreamIs(const std::shared_ptr<SocketStream>& stream) {
    std::lock_guard guard(mClientLock);
    return mStream == stream;
}

// Body of the reader thread. It holds its own reference to the stream, which therefore outlives
// the reset in Close.
void TCPBusConnection::Run(std::shared_ptr<SocketStream> stream) {
    FrameReader reader(mLog, FrameLimit);
    ByteArray payload;
    try {
        // Bytes already buffered are read before asking the socket, so frames that arrived just
        // ahead of the peer's close are still delivered.
        while ((stream->Buffered() > 0 || CheckConnection()) && StreamIs(stream)) {
            const FrameReader::Result result = reader.ReadFrame(*stream, payload);
            if (result == FrameReader::Result::Closed) {
                break;
            }
            // A bad marker is reported but does not end the connection; the loop goes on to the
            // next frame.
            if (result == FrameReader::Result::BadLeadingMarker) {
                ReportError(Error::MalformedData, nullptr, "Polynomial bytes couldn't be validated");
            } else if (result == FrameReader::Result::Message) {
                Enqueue(std::move(payload));
                // A moved-from array has no promised content, so the next frame starts with a
                // fresh one.
                payload = ByteArray();
            }
        }
    } catch (const std::exception& e) {
        // Once Close has cleared mStream, a failing read is the expected way out and stays silent.
        if (StreamIs(stream)) {
            LogError(mLog, "[BusClient] {0}", e.what());
            LogError(mLog, "{0}", StackTraceOf(e));
            try {
                ReportError(Error::Unknown, std::current_exception(), "TCPBusConnection generic error");
            } catch (...) {
                // A listener failing inside its own error report has nowhere left to go.
            }
        }
    } catch (...) {
        // Catches what does not derive from std::exception; anything escaping a thread's function
        // would terminate the process.
        if (StreamIs(stream)) {
            try {
                ReportError(Error::Unknown, std::current_exception(), "TCPBusConnection generic error");
            } catch (...) {
            }
        }
    }
    // Conditional, so that a Closed already set by Close is not overwritten by the departing
    // reader.
    ChangeStateIf(ConnectionState::Connected, ConnectionState::Disconnecting);
}

}  // namespace BusClient

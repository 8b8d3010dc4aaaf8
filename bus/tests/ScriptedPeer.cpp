/*
 * Lets tests play the far end of a bus connection over loopback TCP and observe the client.
 * ScriptedPeer listens on a free port, and Accept hands out a PeerSocket that sends raw bytes or
 * frames and reads them back within a time limit. LogRecorder and RecordingListener collect log
 * lines and callbacks under a lock, so one thread can fill them while another reads copies. Pump
 * and WaitFor poll a condition until it holds or the time is up, and Pump also drives the
 * connection's Update.
 */
#include "ScriptedPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "bus/BusException.h"
#include "bus/Frame.h"

namespace BusTest {

// Values that do not fit a byte keep their low eight bits, so -1 becomes 0xFF.
ByteArray Bytes(std::initializer_list<int> values) {
    ByteArray out;
    for (int v : values) {
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

ByteArray TextBytes(std::string_view text) {
    return ByteArray(text.begin(), text.end());
}

// The old descriptor is closed before the new one is taken over, and the source is left with -1 so
// that a single object closes it. Without the self check, moving an object onto itself would close
// its own socket.
PeerSocket& PeerSocket::operator=(PeerSocket&& other) noexcept {
    if (this != &other) {
        Close();
        mFd = std::exchange(other.mFd, -1);
    }
    return *this;
}

void PeerSocket::Send(std::span<const uint8_t> bytes) const {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error instead of a signal that would end the test process.
        const ssize_t n = ::send(mFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            throw std::runtime_error("peer send failed");
        }
        sent += static_cast<size_t>(n);
    }
}

// The pause makes it likely that the receiver sees the bytes in separate reads. It works together
// with TCP_NODELAY, which Accept sets.
void PeerSocket::SendByteByByte(std::span<const uint8_t> bytes) const {
    for (uint8_t b : bytes) {
        Send(std::span(&b, 1));
        std::this_thread::sleep_for(1ms);
    }
}

void PeerSocket::SendFrame(std::span<const uint8_t> payload) const {
    Send(BusClient::BuildFrame(payload));
}

// One deadline covers the whole read, however many pieces arrive. A timeout, a closed connection
// and an error all give nullopt, and bytes read up to then are lost. A count of 0 returns an empty
// array at once.
std::optional<ByteArray> PeerSocket::ReadExactly(size_t count, std::chrono::milliseconds timeout) const {
    ByteArray out(count);
    size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got < count) {
        // Recomputed on each round, so that slowly arriving bytes cannot extend the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd fds{mFd, POLLIN, 0};
        if (::poll(&fds, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        const ssize_t n = ::recv(mFd, out.data() + got, count - got, 0);
        if (n <= 0) {
            return std::nullopt;
        }
        got += static_cast<size_t>(n);
    }
    return out;
}

// Accepts only the layout with a four-byte size, starting at the current byte. It does not search
// for a later frame, so stray bytes in front give nullopt. The timeout applies to the header and
// to the rest separately, so a call can take up to twice as long.
std::optional<ByteArray> PeerSocket::ReadFrame(std::chrono::milliseconds timeout) const {
    // 11 bytes are the three-byte head, the four-byte size and the leading marker.
    const std::optional<ByteArray> header = ReadExactly(11, timeout);
    if (!header || (*header)[0] != 0 || (*header)[1] != 4 || (*header)[2] != 0 ||
        !std::equal(header->begin() + 7, header->end(), BusClient::FRAME_MARKER.begin())) {
        return std::nullopt;
    }
    // The bytes are promoted to int, so the top one is cast first to keep the shift by 24 out of
    // the sign bit.
    const uint32_t size = (*header)[3] | ((*header)[4] << 8) | ((*header)[5] << 16) |
                          (static_cast<uint32_t>((*header)[6]) << 24);
    // The size counts both markers and the leading one is already read. For a ten-byte payload it
    // is 18, so 14 bytes follow: the payload and the trailing marker.
    std::optional<ByteArray> rest = ReadExactly(size - 4, timeout);
    if (!rest || !std::equal(rest->end() - 4, rest->end(), BusClient::FRAME_MARKER.begin())) {
        return std::nullopt;
    }
    rest->resize(rest->size() - 4);
    return rest;
}

// Throws away whatever data still arrives and waits for the end of the stream. A reset counts as
// closed too, and false means that the time ran out.
bool PeerSocket::WaitForClose(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    uint8_t buffer[4096];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd fds{mFd, POLLIN, 0};
        if (::poll(&fds, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        const ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return true;
        }
    }
}

void PeerSocket::Abort() {
    if (mFd >= 0) {
        // Lingering with a time of 0 makes close send a reset, so the client sees a broken
        // connection and not an orderly end.
        linger lg{1, 0};
        ::setsockopt(mFd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        Close();
    }
}

void PeerSocket::Close() {
    if (mFd >= 0) {
        ::close(mFd);
        // The value -1 marks the socket as closed, which makes a second Close harmless. It also
        // keeps a descriptor number that the system has since reused from being closed by mistake.
        mFd = -1;
    }
}

ScriptedPeer::ScriptedPeer(int backlog) {
    mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system for a free port, so tests can run side by side. The number is read
    // back with getsockname after binding.
    address.sin_port = 0;
    if (mFd < 0 || ::bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(mFd, backlog) != 0) {
        throw std::runtime_error("scripted peer cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length);
    mPort = ntohs(address.sin_port);
}

ScriptedPeer::~ScriptedPeer() {
    StopListening();
}

// Returns an empty PeerSocket when no client connects in time or after StopListening, so a caller
// has to check for that.
PeerSocket ScriptedPeer::Accept(std::chrono::milliseconds timeout) const {
    pollfd fds{mFd, POLLIN, 0};
    if (mFd < 0 || ::poll(&fds, 1, static_cast<int>(timeout.count())) <= 0) {
        return PeerSocket();
    }
    const int fd = ::accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        // Small writes go out at once and are not held back to be merged with later ones.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return PeerSocket(fd);
}

// Sockets already accepted have their own descriptors and stay open. New connections are refused
// from here on.
void ScriptedPeer::StopListening() {
    if (mFd >= 0) {
        ::close(mFd);
        mFd = -1;
    }
}

// Opens a listener only to learn a free port. The listener is closed on return, so a connection to
// that port is refused as long as nothing else takes it.
uint16_t ClosedPort() {
    ScriptedPeer peer;
    return peer.Port();
}

// The handlers keep a pointer to this recorder, so it must outlive each logger made here. Warnings
// are stored like information, while errors go into both lists.
BusClient::Logger LogRecorder::MakeLogger() {
    BusClient::Logger log;
    log.Info = [this](const std::string& line) {
        std::lock_guard guard(mLock);
        mLines.push_back(line);
    };
    log.Warn = log.Info;
    log.Error = [this](const std::string& line) {
        std::lock_guard guard(mLock);
        mLines.push_back(line);
        mErrors.push_back(line);
    };
    return log;
}

std::vector<std::string> LogRecorder::Lines() const {
    std::lock_guard guard(mLock);
    return mLines;
}

std::vector<std::string> LogRecorder::Errors() const {
    std::lock_guard guard(mLock);
    return mErrors;
}

bool LogRecorder::Contains(std::string_view text) const {
    return Count(text) > 0;
}

// Counts matching lines, not matches: a line that holds the text twice adds one.
size_t LogRecorder::Count(std::string_view text) const {
    std::lock_guard guard(mLock);
    size_t n = 0;
    for (const std::string& line : mLines) {
        if (line.find(text) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

bool RecordingListener::Disconnected(BusClient::RoomBusConnection&, int32_t attempts) {
    std::lock_guard guard(mLock);
    mDisconnected.push_back(attempts);
    return true;
}

bool RecordingListener::ProcessBytes(BusClient::RoomBusConnection& source, const ByteArray& bytes) {
    {
        // The lock ends with this block, before OnBytes runs, so that a callback can call Received
        // or Errors without waiting for a lock its own thread holds.
        std::lock_guard guard(mLock);
        mReceived.push_back(bytes);
    }
    if (OnBytes) {
        OnBytes(source, bytes);
    }
    return true;
}

void RecordingListener::OnError(BusClient::Error kind, std::exception_ptr failure,
                                const std::string& message) {
    std::lock_guard guard(mLock);
    // The failure is stored as text, so a test can compare it without rethrowing the exception.
    mErrors.push_back({kind, BusClient::MessageOf(failure), message});
}

void RecordingListener::ReconnectRedirected(BusClient::RoomBusConnection&) {}

std::vector<ByteArray> RecordingListener::Received() const {
    std::lock_guard guard(mLock);
    return mReceived;
}

std::vector<ErrorReport> RecordingListener::Errors() const {
    std::lock_guard guard(mLock);
    return mErrors;
}

std::vector<int32_t> RecordingListener::DisconnectedCalls() const {
    std::lock_guard guard(mLock);
    return mDisconnected;
}

// Update runs on the calling thread, and the condition is tested after each call.
bool Pump(BusClient::RoomBusConnection& connection, const std::function<bool()>& done,
          std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        connection.Update();
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    // One last test after the deadline catches a condition that came true during the final sleep.
    // With a timeout of 0 it is the only test, and Update is not called.
    return done();
}

// Like Pump but without calling Update, for conditions that another thread brings about.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return done();
}

}  // namespace BusTest

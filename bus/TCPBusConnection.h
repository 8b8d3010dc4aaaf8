#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "bus/Frame.h"
#include "bus/RoomBusConnection.h"
#include "bus/Stream.h"

namespace BusClient {

// A connected socket as a byte stream: blocking reads (0 once the peer has closed), whole writes
// without SIGPIPE. Failures raise TransportException. Reads go through a buffer so that a frame's
// small fields do not each cost a system call; only the reader thread reads.
class SocketStream : public Stream {
public:
    static constexpr size_t READ_BUFFER_SIZE = 64 * 1024;

    explicit SocketStream(int fd, std::atomic<uint64_t>* received = nullptr)
        : mFd(fd), mBuffer(READ_BUFFER_SIZE), mReceived(received) {}

    size_t Read(uint8_t* buffer, size_t count) override;
    void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) override {
        mDeadline = deadline;
    }
    void Write(const uint8_t* data, size_t count) override;
    using Stream::Write;

    // Bytes received from the socket and not read yet.
    size_t Buffered() const { return mEnd - mBegin; }

private:
    size_t Receive(uint8_t* buffer, size_t count);

    int mFd;
    ByteArray mBuffer;
    size_t mBegin = 0;
    size_t mEnd = 0;
    std::atomic<uint64_t>* mReceived;  // counts every byte received, when given
    std::optional<std::chrono::steady_clock::time_point> mDeadline;
};

// The TCP transport of a room bus connection: asynchronous connect on a worker thread, one
// reader thread per connection unwrapping frames into the received queue, frames written whole
// on the caller's thread.
//
// Threads: mClientLock guards mConnection, mStream, mThread, mOngoingConnection, mAttempt and
// mCancelFd. Each connect is tied to its attempt number, so a continuation that completes after
// Close or after a newer connect leaves the connection alone. Close never holds the lock while
// it joins a thread.
class TCPBusConnection : public RoomBusConnection {
public:
    TCPBusConnection(IRoomBusConnectionListener& listener, PeerType peerType,
                     std::optional<std::string> connectionInfo, Logger log);
    ~TCPBusConnection() override;

    ConnectionProtocol Protocol() const override { return ConnectionProtocol::TCP; }
    bool EstablishConnection(const std::string& host, int32_t port) override;
    using RoomBusConnection::Write;
    bool Write(std::span<const uint8_t> bytes, int32_t offset, int32_t count) override;
    void Flush() override;
    void Close() override;
    void Drop() override;

    // Applies to the frames read after the next connect.
    FrameTimeLimit FrameLimit;
    static constexpr long SEND_TIME_LIMIT_SECONDS = 10;

    // Whether the socket is still usable: connected, and not readable-with-nothing-to-read (which
    // is how a closed peer shows).
    bool CheckConnection();

    static int32_t GetSize(std::span<const uint8_t> sizeBytes);

private:
    struct ConnectResult {
        bool completed = false;
        int fd = -1;  // handed over only when connected
        bool hasSocket = false;
        bool connected = false;
        std::string endpoint;
    };

    static ConnectResult ConnectBlocking(const std::string& host, int32_t port, int cancelFd);
    void ConnectionCallback(ConnectResult result, uint64_t attempt);
    void Run(std::shared_ptr<SocketStream> stream);
    bool StreamIs(const std::shared_ptr<SocketStream>& stream);

    const std::array<uint8_t, 4> mPolynomial;
    std::mutex mClientLock;
    bool mHasClient = false;  // a connect was started and not closed yet
    int mConnection = -1;     // the connected socket
    int mCancelFd = -1;       // wakes a pending connect
    uint64_t mAttempt = 0;
    bool mConnectPending = false;
    std::thread mOngoingConnection;
    std::thread mThread;
    std::shared_ptr<SocketStream> mStream;
};

}  // namespace BusClient

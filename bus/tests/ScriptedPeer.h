#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bus/BusTypes.h"
#include "bus/IRoomBusConnectionListener.h"
#include "bus/Logger.h"
#include "bus/RoomBusConnection.h"

namespace BusTest {

using BusClient::ByteArray;
using namespace std::chrono_literals;

ByteArray Bytes(std::initializer_list<int> values);
ByteArray TextBytes(std::string_view text);

// One accepted connection of the scripted peer, seen from the peer's side.
class PeerSocket {
public:
    PeerSocket() = default;
    explicit PeerSocket(int fd) : mFd(fd) {}
    PeerSocket(PeerSocket&& other) noexcept : mFd(std::exchange(other.mFd, -1)) {}
    PeerSocket& operator=(PeerSocket&& other) noexcept;
    ~PeerSocket() { Close(); }

    bool Valid() const { return mFd >= 0; }
    int Fd() const { return mFd; }
    void Send(std::span<const uint8_t> bytes) const;
    // Each byte in its own segment, with a pause so the reader sees them one by one.
    void SendByteByByte(std::span<const uint8_t> bytes) const;
    void SendFrame(std::span<const uint8_t> payload) const;
    // Exactly count bytes, or none when they do not arrive in time.
    std::optional<ByteArray> ReadExactly(size_t count, std::chrono::milliseconds timeout = 3s) const;
    // The payload of the next well-formed frame.
    std::optional<ByteArray> ReadFrame(std::chrono::milliseconds timeout = 3s) const;
    // True when nothing but the peer's close arrives within the time.
    bool WaitForClose(std::chrono::milliseconds timeout = 3s) const;
    // Close with a reset instead of an orderly shutdown.
    void Abort();
    void Close();

private:
    int mFd = -1;
};

// A TCP listener on a loopback port chosen by the system.
class ScriptedPeer {
public:
    explicit ScriptedPeer(int backlog = 16);
    ~ScriptedPeer();

    uint16_t Port() const { return mPort; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(mPort); }
    PeerSocket Accept(std::chrono::milliseconds timeout = 3s) const;
    void StopListening();

private:
    int mFd = -1;
    uint16_t mPort = 0;
};

// A loopback port with nothing listening on it.
uint16_t ClosedPort();

// Collects log lines from any thread.
class LogRecorder {
public:
    BusClient::Logger MakeLogger();
    std::vector<std::string> Lines() const;
    std::vector<std::string> Errors() const;
    bool Contains(std::string_view text) const;
    size_t Count(std::string_view text) const;

private:
    mutable std::mutex mLock;
    std::vector<std::string> mLines;
    std::vector<std::string> mErrors;
};

struct ErrorReport {
    BusClient::Error kind;
    std::string failure;  // what() of the attached failure, empty when none
    std::string message;
};

// Records what a connection reports; thread-safe because OnError arrives on the reader thread.
class RecordingListener : public BusClient::IRoomBusConnectionListener {
public:
    bool Disconnected(BusClient::RoomBusConnection& source, int32_t attempts) override;
    bool ProcessBytes(BusClient::RoomBusConnection& source, const ByteArray& bytes) override;
    void OnError(BusClient::Error kind, std::exception_ptr failure, const std::string& message) override;
    void ReconnectRedirected(BusClient::RoomBusConnection& source) override;

    std::vector<ByteArray> Received() const;
    std::vector<ErrorReport> Errors() const;
    std::vector<int32_t> DisconnectedCalls() const;

    // Runs inside ProcessBytes, on the main loop.
    std::function<void(BusClient::RoomBusConnection&, const ByteArray&)> OnBytes;

private:
    mutable std::mutex mLock;
    std::vector<ByteArray> mReceived;
    std::vector<ErrorReport> mErrors;
    std::vector<int32_t> mDisconnected;
};

// Steps the connection as the main loop would until the condition holds or time runs out.
bool Pump(BusClient::RoomBusConnection& connection, const std::function<bool()>& done,
          std::chrono::milliseconds timeout = 3s);
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 3s);

}  // namespace BusTest

// Round trip of a 100-byte message from one BusClient through the stand-in bus server to a
// second BusClient and back, frames stepped on demand (both clients updated in a busy loop),
// printed beside a raw TCP ping-pong of the same bytes through a plain relay in the same run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bus/BusClient.h"
#include "devstack/BusServer.h"

namespace {

using BusClient::ByteArray;
using BusClient::RoomBusConnection;
using Clock = std::chrono::steady_clock;

constexpr size_t PAYLOAD = 100;
// These rounds run first and are not recorded, so 3200 round trips give 3000 samples.
constexpr int WARMUP = 200;
constexpr int ROUNDS = 3000;

struct Stats {
    double median = 0;
    double p99 = 0;
};

// Sorts its own copy and picks by index: of 3000 samples, the median is number 1500 and p99 number
// 2970, counted from 0. An even count takes the upper of the two middle values. At least one
// sample is needed.
Stats Summarize(std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    return {micros[micros.size() / 2], micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]};
}

// Counts data arrivals and, for the echoing side, sends each one back to the room.
class Endpoint : public BusClient::BusClientHandler {
public:
    void Connected(RoomBusConnection&, int32_t) override { connected = true; }
    bool Disconnected(RoomBusConnection&) override { return true; }
    bool OnData(RoomBusConnection&, const ByteArray& bytes) override {
        ++received;
        if (echoTo) {
            // The bytes arrive by const reference, so a copy is made for the outgoing buffer.
            echoTo->SendToRoom(BusClient::BufferInfo(ByteArray(bytes)));
        }
        return true;
    }
    bool OnTopPlayers(RoomBusConnection&, int32_t, const nlohmann::json&) override { return true; }
    bool OnLatestScores(RoomBusConnection&, int32_t, const nlohmann::json&) override { return true; }
    void OnError(BusClient::Error, std::exception_ptr, const std::string& message) override {
        std::fprintf(stderr, "bus error: %s\n", message.c_str());
    }
    void OnCustomTargetSet(RoomBusConnection&, uint8_t, const std::optional<std::string>&) override {}
    void OnPlayersReady(RoomBusConnection&, const std::vector<ByteArray>&) override {}
    void OnSession(const std::string&) override {}
    void OnPlayerReject(BusClient::RejectReason) override {}
    void OnChatMessages(RoomBusConnection&, const std::vector<ByteArray>&) override {}

    bool connected = false;
    int64_t received = 0;
    // Not owned. Null on the measuring side; set on the echoing side, where it must outlive the
    // arrivals.
    BusClient::BusClient* echoTo = nullptr;
};

// The server and both endpoints are declared before the clients and so are destroyed after them,
// which keeps the handlers valid while the clients shut down.
Stats BusRoundTrip() {
    Lumaro::DevStack::BusServer server;
    Endpoint roomSide, playerSide;
    BusClient::BusClient room(&roomSide, {}, {}, {});
    BusClient::BusClient player(&playerSide, {}, {}, {});
    // Set before connecting, so no arrival can find the echo missing.
    playerSide.echoTo = &player;
    room.ConnectUsingTCP(server.Address(), BusClient::PeerType::Room, "room", false, std::nullopt);
    player.ConnectUsingTCP(server.Address(), BusClient::PeerType::Player, "player", false, std::nullopt);
    // Both clients need Update calls to get connected, so the loop steps the two in turn and
    // throws after 5 s.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!(roomSide.connected && playerSide.connected)) {
        room.Update();
        player.Update();
        if (Clock::now() > deadline) {
            throw std::runtime_error("clients did not connect");
        }
    }

    const ByteArray payload(PAYLOAD, 0x5A);
    std::vector<double> micros;
    micros.reserve(ROUNDS);
    for (int i = 0; i < WARMUP + ROUNDS; ++i) {
        // One message is under way at a time. The player echoes it from OnData, and the round ends
        // when the room's own count has gone up by one.
        const int64_t target = roomSide.received + 1;
        const auto start = Clock::now();
        room.SendToAllPlayers(payload);
        while (roomSide.received < target) {
            room.Update();
            player.Update();
        }
        // With WARMUP at 200, round 200 is the first to be recorded.
        if (i >= WARMUP) {
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    return Summarize(std::move(micros));
}

// Listens on a free loopback port chosen by the kernel and hands it back through `port`. The
// caller closes the returned socket.
int Listener(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        throw std::runtime_error("listen failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

int Dial(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("connect failed");
    }
    // A message of 100 bytes is small enough for TCP to hold back while an acknowledgement is
    // outstanding, which would distort the latency; this sends it at once.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int AcceptNoDelay(int listener) {
    const int fd = ::accept(listener, nullptr, nullptr);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// TCP keeps no message boundaries, so 100 bytes may come as 60 and then 40; the loop collects
// them. False means the connection closed or failed first.
bool ReadExactly(int fd, uint8_t* buffer, size_t count) {
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::recv(fd, buffer + got, count - got, 0);
        if (n <= 0) {
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

// Copies one direction until the source closes or fails, or a send does not take the whole piece.
// RawRelayRoundTrip relies on this to end both threads.
void Pump(int from, int to) {
    uint8_t buffer[4096];
    while (true) {
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n <= 0 || ::send(to, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
            return;
        }
    }
}

// Two endpoints talking through a relay that copies bytes between them, one thread per direction.
Stats RawRelayRoundTrip() {
    uint16_t port = 0;
    const int listener = Listener(port);
    // Each dial is followed by its accept, so relayA is certain to be the other end of a, and
    // relayB of b. The dial returns before the accept because the kernel queues the connection.
    const int a = Dial(port);
    const int relayA = AcceptNoDelay(listener);
    const int b = Dial(port);
    const int relayB = AcceptNoDelay(listener);
    std::thread forward(Pump, relayA, relayB);
    std::thread backward(Pump, relayB, relayA);

    uint8_t message[PAYLOAD] = {};
    uint8_t buffer[PAYLOAD];
    std::vector<double> micros;
    micros.reserve(ROUNDS);
    for (int i = 0; i < WARMUP + ROUNDS; ++i) {
        // One round crosses the relay twice: a to b through `forward`, then b to a through
        // `backward`. This thread plays both endpoints, as BusRoundTrip does with its two clients.
        const auto start = Clock::now();
        ::send(a, message, PAYLOAD, MSG_NOSIGNAL);
        ReadExactly(b, buffer, PAYLOAD);
        ::send(b, buffer, PAYLOAD, MSG_NOSIGNAL);
        ReadExactly(a, buffer, PAYLOAD);
        if (i >= WARMUP) {
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    // Shutting down wakes the relay threads blocked in recv. The descriptors are closed after the
    // joins, so no thread can still be using one whose number has been released.
    for (int fd : {a, b, relayA, relayB}) {
        ::shutdown(fd, SHUT_RDWR);
    }
    forward.join();
    backward.join();
    for (int fd : {a, b, relayA, relayB, listener}) {
        ::close(fd);
    }
    return Summarize(std::move(micros));
}

}  // namespace

int main() {
    // The relay measurement has joined its threads before the bus one starts, so the two do not
    // compete for the processor.
    const Stats raw = RawRelayRoundTrip();
    const Stats bus = BusRoundTrip();
    std::printf("round trip of a %zu-byte message, %d rounds each\n", PAYLOAD, ROUNDS);
    std::printf("%-46s median %8.1f us   p99 %8.1f us\n", "BusClient -> bus server -> BusClient -> back",
                bus.median, bus.p99);
    std::printf("%-46s median %8.1f us   p99 %8.1f us\n", "raw TCP ping-pong through a plain relay",
                raw.median, raw.p99);
    // Divides median by median and p99 by p99; these are not statistics of per-round ratios. 120
    // us against 40 us prints 3.00x.
    std::printf("%-46s median %8.2fx      p99 %8.2fx\n", "ratio (bus / raw)", bus.median / raw.median,
                bus.p99 / raw.p99);
    return 0;
}

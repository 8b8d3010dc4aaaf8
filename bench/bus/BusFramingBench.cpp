// Framing throughput of the bus, printed next to references measured in the same run:
//   framing + unframing of 100-byte messages in memory   vs  memcpy of the same bytes
//   frames over loopback TCP into the received queue      vs  raw TCP send/recv of the same bytes
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "bus/Frame.h"
#include "bus/TCPBusConnection.h"

namespace {

using BusClient::ByteArray;

constexpr size_t PAYLOAD = 100;
constexpr int BATCH = 1000;

// A fixed pattern that wraps at 256: index 0 gives 1, index 1 gives 8, and index 37 gives 260,
// stored as 4.
ByteArray Payload() {
    ByteArray payload(PAYLOAD);
    for (size_t i = 0; i < PAYLOAD; ++i) {
        payload[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    return payload;
}

// Each iteration builds a new frame and reads it back through a new stream, so producing the frame
// is part of the cost. The reader and the output buffer are kept across iterations.
void BM_FrameAndUnframe(benchmark::State& state) {
    const ByteArray payload = Payload();
    const BusClient::Logger log;
    BusClient::FrameReader reader(log);
    ByteArray out;
    for (auto _ : state) {
        const ByteArray frame = BusClient::BuildFrame(payload);
        BusClient::ReadOnlyStream stream(frame);
        if (reader.ReadFrame(stream, out) != BusClient::FrameReader::Result::Message) {
            state.SkipWithError("frame not read back");
        }
        // Makes the result count as used, so the compiler cannot drop the work that produced it.
        benchmark::DoNotOptimize(out.data());
    }
    // Produces the items_per_second counter from which RatioReporter takes its rates.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameAndUnframe);

// The same bytes moved the same number of times (into a frame, out of it), with plain memcpy.
void BM_MemcpyReference(benchmark::State& state) {
    const ByteArray payload = Payload();
    ByteArray frame(PAYLOAD + BusClient::FRAME_OVERHEAD);
    ByteArray out(PAYLOAD);
    for (auto _ : state) {
        // The offset needs FRAME_OVERHEAD to be at least 11, or the copy would run past the end of
        // the frame.
        std::memcpy(frame.data() + 11, payload.data(), PAYLOAD);
        // Forces the first copy out to memory; otherwise the compiler could copy from payload to
        // out directly and skip the frame.
        benchmark::ClobberMemory();
        std::memcpy(out.data(), frame.data() + 11, PAYLOAD);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemcpyReference);

struct Listener {
    int fd = -1;
    uint16_t port = 0;
    // Port 0 lets the kernel choose a free port, which getsockname then reads back. The backlog
    // allows a connect to complete before Accept is called, so one thread can do both in turn.
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
            throw std::runtime_error("listen failed");
        }
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd); }
    int Accept() const {
        const int client = ::accept(fd, nullptr, nullptr);
        // Turns off the delay that TCP may add to small writes while it waits for
        // acknowledgements.
        const int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return client;
    }
};

// send may take part of the data, so the loop goes on from what was accepted. It gives up at the
// first error, and MSG_NOSIGNAL makes a closed peer such an error rather than a signal that ends
// the process.
void SendAll(int fd, const ByteArray& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += static_cast<size_t>(n);
    }
}

// Puts 1000 equal frames end to end, so the receiver has to find the boundaries itself.
ByteArray FrameBatch() {
    const ByteArray frame = BusClient::BuildFrame(Payload());
    ByteArray batch;
    for (int i = 0; i < BATCH; ++i) {
        batch.insert(batch.end(), frame.begin(), frame.end());
    }
    return batch;
}

// Sends one batch each time it is asked to, from its own thread.
class BatchSender {
public:
    BatchSender(int fd, ByteArray batch) : mFd(fd), mBatch(std::move(batch)), mThread([this] { Loop(); }) {}
    ~BatchSender() {
        {
            // Setting the flag under the lock keeps it from falling between the thread's test and
            // its sleep, where the wake-up would be lost. A batch being sent is finished before
            // the join returns, so the socket must stay open until then.
            std::lock_guard guard(mLock);
            mStop = true;
        }
        mWake.notify_one();
        mThread.join();
    }
    void Go() {
        {
            std::lock_guard guard(mLock);
            // A counter, not a flag, so a request made during a send is kept: with 2 requested and
            // 1 done the thread sends again without sleeping.
            ++mRequested;
        }
        mWake.notify_one();
    }

private:
    void Loop() {
        int done = 0;
        while (true) {
            std::unique_lock guard(mLock);
            // The condition handles both spurious wake-ups and a notify that came before the
            // thread was waiting.
            mWake.wait(guard, [&] { return mStop || mRequested > done; });
            if (mStop) {
                return;
            }
            // Released before sending, since a full socket can block for long and Go needs this
            // lock.
            guard.unlock();
            SendAll(mFd, mBatch);
            ++done;
        }
    }
    int mFd;
    ByteArray mBatch;
    std::mutex mLock;
    std::condition_variable mWake;
    int mRequested = 0;
    bool mStop = false;
    // Declared last because members are initialised in this order: the thread starts at once and
    // uses the lock, the condition and the counters above.
    std::thread mThread;
};

class CountingListener : public BusClient::IRoomBusConnectionListener {
public:
    bool Disconnected(BusClient::RoomBusConnection&, int32_t) override { return true; }
    bool ProcessBytes(BusClient::RoomBusConnection&, const ByteArray& bytes) override {
        // A message of any other length does not count towards the batch.
        count += bytes.size() == PAYLOAD ? 1 : 0;
        return true;
    }
    void OnError(BusClient::Error, std::exception_ptr, const std::string&) override { errors++; }
    void ReconnectRedirected(BusClient::RoomBusConnection&) override {}
    int64_t count = 0;
    std::atomic<int> errors{0};
};

// The sender thread writes batches to the accepted socket while this thread calls Update until the
// listener has counted them. One iteration is one batch of 1000 messages.
void BM_TcpThroughConnection(benchmark::State& state) {
    Listener listener;
    CountingListener events;
    BusClient::TCPBusConnection connection(events, BusClient::PeerType::Player, std::nullopt,
                                           BusClient::Logger{});
    connection.Connect("127.0.0.1:" + std::to_string(listener.port), std::nullopt);
    const int peer = listener.Accept();
    while (!connection.IsConnected()) {
        std::this_thread::yield();
    }
    {
        // The inner scope joins the sender before the peer socket is closed below.
        BatchSender sender(peer, FrameBatch());
        for (auto _ : state) {
            // The target is relative to the running count: at 3000 messages, the next iteration
            // ends at 4000 or at the first error.
            const int64_t target = events.count + BATCH;
            sender.Go();
            while (events.count < target && events.errors == 0) {
                connection.Update();
            }
        }
    }
    if (events.errors > 0) {
        state.SkipWithError("the connection reported an error");
    }
    connection.Close();
    ::close(peer);
    state.SetItemsProcessed(state.iterations() * BATCH);
}
// The work is spread over several threads, so the rate is taken from wall time. UseRealTime also
// appends "/real_time" to the name, which Finalize must repeat.
BENCHMARK(BM_TcpThroughConnection)->UseRealTime();

// The same bytes over loopback TCP, read with plain recv calls and no framing.
void BM_RawTcpReference(benchmark::State& state) {
    Listener listener;
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener.port);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int peer = listener.Accept();
    const ByteArray batch = FrameBatch();
    ByteArray buffer(64 * 1024);
    {
        BatchSender sender(peer, batch);
        for (auto _ : state) {
            sender.Go();
            size_t got = 0;
            while (got < batch.size()) {
                // Asks for no more than the rest of the batch, and one batch is sent per
                // iteration, so each iteration starts with an empty stream.
                const ssize_t n =
                    ::recv(client, buffer.data(), std::min(buffer.size(), batch.size() - got), 0);
                if (n <= 0) {
                    state.SkipWithError("recv failed");
                    break;
                }
                got += static_cast<size_t>(n);
            }
        }
    }
    ::close(client);
    ::close(peer);
    state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_RawTcpReference)->UseRealTime();

// Prints the usual table, then each measurement as a multiple of its reference.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps the rate of each run under its benchmark name; a later run of the same name replaces
    // the earlier one.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto it = run.counters.find("items_per_second");
            if (it != run.counters.end()) {
                mRates[run.benchmark_name()] = it->second.value;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // These strings must equal the registered names, suffix included, or the lookup fails and
        // the line is left out.
        Print("framing+unframing, 100-byte messages", "BM_FrameAndUnframe", "memcpy of the same bytes",
              "BM_MemcpyReference");
        Print("frames over TCP into the received queue", "BM_TcpThroughConnection/real_time",
              "raw TCP recv of the same bytes", "BM_RawTcpReference/real_time");
    }

private:
    void Print(const char* what, const std::string& name, const char* reference,
               const std::string& referenceName) {
        const auto a = mRates.find(name);
        const auto b = mRates.find(referenceName);
        // A benchmark excluded by a filter has no rate, so its comparison is skipped. The test on
        // b also keeps the division valid.
        if (a == mRates.end() || b == mRates.end() || b->second <= 0) {
            return;
        }
        std::printf("%-42s %12.0f msg/s | %-32s %12.0f msg/s | ratio %.2f\n", what, a->second, reference,
                    b->second, a->second / b->second);
    }
    std::map<std::string, double> mRates;
};

}  // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of the arguments before anything runs.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

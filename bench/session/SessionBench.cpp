// Session benchmarks against an in-process devstack on loopback, each printed beside a reference
// measured in the same run:
//
// 1. Cold join: from the start of a headless join process (fresh data directory: a guest token,
//    every package and picture downloaded) until it prints ConnectedToRMB; beside the start and
//    exit of the same executable with --help (what any process of it costs).
// 2. Page-input latency: a message handed to ConnectionController::SendRMBMessage from another
//    thread (as the local web server hands the page's input over) until the stand-in bus has read
//    its frame; beside a raw TCP write of the same frame to the same bus.
//
//   lumaro_session_bench [--join-binary PATH] [--runs N] [--messages N]
//
// PATH defaults to lumaro_headless_join; `lumaro` itself can be timed once it takes --join.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "accounts/AuthController.h"
#include "accounts/DeviceUserContext.h"
#include "analytics/AnalyticsManager.h"
#include "asset_store/Trace.h"
#include "assets/LocalStorageController.h"
#include "bus/Frame.h"
#include "devstack/Devstack.h"
#include "devstack/SettingsFile.h"
#include "foundation/Component.h"
#include "foundation/Config.h"
#include "foundation/Settings.h"
#include "headless/HeadlessJoin.h"
#include "platform/Debug.h"
#include "platform/FrameLoop.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/FileSecretStore.h"
#include "platform/linux/LibZipArchive.h"
#include "platform/linux/SqlitePreferences.h"
#include "session/IPlayerIdentity.h"
#include "ui/LoggingDialogController.h"

#ifndef LUMARO_HEADLESS_JOIN_BINARY
#define LUMARO_HEADLESS_JOIN_BINARY "lumaro_headless_join"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Stats {
    double median = 0;
    double p99 = 0;
};

Stats Summarize(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 99 / 100)]};
}

fs::path TempDir(const std::string& name) {
    std::string pattern = (fs::temp_directory_path() / ("lumaro-bench-" + name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Starts `argv` with its standard output on a pipe; returns the pid and the read end.
std::pair<pid_t, int> Spawn(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    return {pid, out[0]};
}

// Seconds from the start of the process until a line of its output contains `marker`.
double TimeUntilLine(const std::vector<std::string>& args, const std::string& marker) {
    const auto start = Clock::now();
    auto [pid, fd] = Spawn(args);
    std::string seen;
    char buffer[4096];
    bool found = false;
    while (!found) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        seen.append(buffer, static_cast<size_t>(n));
        found = seen.find(marker) != std::string::npos;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::kill(pid, SIGTERM);
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!found)
        throw std::runtime_error("the join process never printed " + marker + ":\n" + seen);
    return seconds;
}

double TimeUntilExit(const std::vector<std::string>& args) {
    const auto start = Clock::now();
    auto [pid, fd] = Spawn(args);
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fd);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What the stand-in bus has read: the sequence number of the newest benchmark message.
struct BusProbe {
    std::atomic<int64_t> seq{-1};

    void Attach(Lumaro::DevStack::BusServer& bus) {
        bus.OnMessage = [this](const Lumaro::DevStack::BusServer::Message& m) {
            // Forward to the room: 01 00 00 00 00 00 00, then Data (02) and the text.
            if (m.bytes.size() < 9 || m.bytes[0] != 0x01 || m.bytes[7] != 0x02)
                return;
            const std::string text(m.bytes.begin() + 8, m.bytes.end());
            const auto json = nlohmann::json::parse(text, nullptr, false);
            if (json.is_object() && json.contains("seq") && json["seq"].is_number_integer())
                seq.store(json["seq"].get<int64_t>(), std::memory_order_release);
        };
    }
    bool WaitFor(int64_t wanted) const {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (seq.load(std::memory_order_acquire) < wanted) {
            if (Clock::now() > deadline)
                return false;
        }
        return true;
    }
};

std::string Message(int64_t seq) {
    return R"({"game":1001,"player":"bench","type":"buzz","round":1,"seq":)" + std::to_string(seq) + "}";
}

BusClient::ByteArray ForwardToRoom(const std::string& text) {
    // Forward to one peer type (Room), no targets, then Data.
    const std::string message = std::string("\x01\x00\x00\x00\x00\x00\x00\x02", 8) + text;
    return BusClient::ByteArray(message.begin(), message.end());
}

// The app's path: SendRMBMessage posted to the main loop, which runs in real time on this thread.
Stats AppLatency(Lumaro::DevStack::Devstack& stack, const std::string& settingsPath, BusProbe& probe,
                 int messages, int warmup) {
    using namespace Lumaro;
    using namespace Lumaro::Client;
    const fs::path data = TempDir("latency");
    Settings settings;
    std::string error;
    if (!Settings::LoadFromFile(settingsPath, settings, error))
        throw std::runtime_error(error);

    platform::SystemClock& clock = platform::SystemClock::Instance();
    platform::TaskController tasks;
    platform::FrameLoop loop(clock, tasks);
    platform::linux_impl::SqlitePreferences preferences((data / "preferences.sqlite").string());
    platform::linux_impl::FileSecretStore secrets((data / "secrets").string());
    platform::linux_impl::CurlHttpClient http(tasks);
    platform::linux_impl::LibZipArchiveOpener zip;
    Authentication::CredentialStorage storage{secrets, preferences, clock};
    AnalyticsManager analytics;
    UI::LoggingDialogController dialogs;
    Users::LocalPlayerIdentity identity;
    Config::Initialise(preferences, settings);
    Config::SetEnvironment("local");
    Users::DeviceUserContext users(storage);

    std::vector<double> micros;
    std::atomic<bool> joined{false};
    std::string failure;
    {
        ComponentRegistry registry(loop);
        auto& auth = registry.Create<Authentication::AuthController>(http, users, clock);
        auto& localStorage = registry.Create<Storage::LocalStorageController>(data.string(), clock);
        Headless::HeadlessJoin::Options options;
        options.JoinCode = stack.JoinCode();
        options.PersistentDataPath = data.string();
        options.Out = nullptr;
        auto& join = registry.Create<Headless::HeadlessJoin>(
            Headless::HeadlessJoin::Collaborators{loop, registry, http, preferences, zip, users, identity,
                                                  auth, localStorage, analytics, dialogs},
            std::move(options), [&](int) {
                failure = "the join ended";
                loop.Stop();
            });
        auto& connection = join.Connection();
        auto subscription = connection.OnStatusChanged.Subscribe([&](Networking::ConnectStatus status) {
            if (status == Networking::ConnectStatus::ConnectedToRMB)
                joined = true;
        });

        std::thread driver([&] {
            const auto deadline = Clock::now() + std::chrono::seconds(30);
            while (!joined && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Let the player information and the answers of the join go by.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            for (int i = 0; joined && i < warmup + messages; ++i) {
                const std::string text = Message(i);
                const auto start = Clock::now();
                tasks.RunOnMainThread([&connection, text] { connection.SendRMBMessage(text, ""); });
                if (!probe.WaitFor(i)) {
                    failure = "a message did not reach the bus";
                    break;
                }
                if (i >= warmup)
                    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
            loop.Stop();
        });
        registry.StartAll();
        registry.InitAll();
        loop.Run();
        driver.join();
        registry.DestroyAll();
    }
    Config::Reset();
    std::error_code ec;
    fs::remove_all(data, ec);
    if (micros.empty())
        throw std::runtime_error("app latency: " + (failure.empty() ? "no join" : failure));
    return Summarize(std::move(micros));
}

// A raw TCP client that has sent the handshake writes each prebuilt frame.
Stats RawLatency(Lumaro::DevStack::Devstack& stack, BusProbe& probe, int messages, int warmup,
                 int64_t firstSeq) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(stack.BusPort());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("raw connect failed");
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        char buffer[4096];
        while (!stop && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    });
    const BusClient::ByteArray init = {0x00, 0x01};
    const auto handshake = BusClient::BuildFrame(init);
    ::send(fd, handshake.data(), handshake.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    std::vector<double> micros;
    for (int i = 0; i < warmup + messages; ++i) {
        const int64_t seq = firstSeq + i;
        const auto frame = BusClient::BuildFrame(ForwardToRoom(Message(seq)));
        const auto start = Clock::now();
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        if (!probe.WaitFor(seq))
            throw std::runtime_error("a raw frame did not reach the bus");
        if (i >= warmup)
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    stop = true;
    ::shutdown(fd, SHUT_RDWR);
    drain.join();
    ::close(fd);
    return Summarize(std::move(micros));
}

}  // namespace

int main(int argc, char** argv) {
    std::string binary = LUMARO_HEADLESS_JOIN_BINARY;
    int runs = 5;
    int messages = 2000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--join-binary")
            binary = argv[i + 1];
        else if (flag == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--messages")
            messages = std::max(10, std::atoi(argv[i + 1]));
    }
    signal(SIGPIPE, SIG_IGN);
    // The benchmark prints figures, not the components' log lines.
    platform::Debug::AddHandler([](platform::LogType, const std::string&, const std::string&) {});
    MobileAssetStore::Trace::SetSink([](const std::string&) {});

    try {
        BusProbe probe;  // outlives the bus that calls it
        Lumaro::DevStack::DevstackOptions options;
        options.runShow = false;
        Lumaro::DevStack::Devstack stack(options);
        std::string error;
        if (!stack.Start(&error))
            throw std::runtime_error("devstack: " + error);
        const fs::path work = TempDir("session");
        const std::string settingsPath = (work / "settings.json").string();
        if (!Lumaro::DevStack::WriteSettingsFile(settingsPath, Lumaro::DevStack::DefaultSettingsTemplate(),
                                                 stack.Local(), &error))
            throw std::runtime_error(error);

        // 1. Cold joins, each in a fresh data directory.
        std::vector<double> joins, starts;
        for (int i = 0; i < runs; ++i) {
            const fs::path data = work / ("run-" + std::to_string(i));
            joins.push_back(TimeUntilLine({binary, "--headless", "--env", "local", "--settings", settingsPath,
                                           "--data-dir", data.string(), "--join", stack.JoinCode()},
                                          "ConnectedToRMB"));
            starts.push_back(TimeUntilExit({binary, "--help"}));
        }
        const Stats join = Summarize(joins);
        const Stats start = Summarize(starts);

        // 2. Page-input latency.
        probe.Attach(stack.Bus());
        const int warmup = std::max(10, messages / 10);
        const Stats app = AppLatency(stack, settingsPath, probe, messages, warmup);
        const Stats raw = RawLatency(stack, probe, messages, warmup, warmup + messages);

        std::printf("cold join of %s, %d runs (process start to ConnectedToRMB)\n", binary.c_str(), runs);
        std::printf("%-52s median %9.1f ms\n", "headless join, fresh data directory", join.median * 1e3);
        std::printf("%-52s median %9.1f ms\n", "reference: the same executable with --help",
                    start.median * 1e3);
        std::printf("%-52s %9.2fx\n", "ratio (join / process start)", join.median / start.median);
        std::printf("\npage input to the bus, %d messages (median and p99)\n", messages);
        std::printf("%-52s median %8.1f us   p99 %8.1f us\n",
                    "SendRMBMessage posted to the main loop -> bus read", app.median, app.p99);
        std::printf("%-52s median %8.1f us   p99 %8.1f us\n",
                    "reference: raw TCP write of the frame -> bus read", raw.median, raw.p99);
        std::printf("%-52s median %8.2fx      p99 %8.2fx\n", "ratio (app / raw)", app.median / raw.median,
                    app.p99 / raw.p99);
        std::error_code ec;
        fs::remove_all(work, ec);
        stack.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumaro_session_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}

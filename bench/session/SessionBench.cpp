// Session benchmarks against an in-process devstack on loopback, each printed beside a reference
// measured in the same run:
//
// 1. Cold join: from the start of a headless join process (fresh data directory: a guest token,
//    every package and picture downloaded) until it prints ConnectedToRMB; beside the start and
//    exit of the same executable with --help (what any process of it costs).
// 2. Page-input latency: a message sent as the page sends it (an HTTP request to the app's local
//    web server, "/rmb?rmbData=...", with this run's cookie, on a kept-alive connection) until the
//    stand-in bus has read its frame; the app runs its frame loop in real time and sleeps until
//    woken. Beside a raw TCP write of the same frame to the same bus.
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
#include "game_host/GameViews.h"
#include "game_host/HtmlGameController.h"
#include "game_host/LanguageManager.h"
#include "game_host/WebClientCommands.h"
#include "headless/HeadlessJoin.h"
#include "native_bridge/DesktopNativeBridge.h"
#include "platform/Debug.h"
#include "platform/FrameLoop.h"
#include "platform/Text.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/FileSecretStore.h"
#include "platform/linux/LibZipArchive.h"
#include "platform/linux/SqlitePreferences.h"
#include "platform/testing/ScriptedWebView.h"
#include "session/ConnectionController.h"
#include "session/IPlayerIdentity.h"
#include "session/SessionAssembly.h"
#include "ui/LoggingDialogController.h"

#ifndef LUMARO_HEADLESS_JOIN_BINARY
// Used unless the build defines a path. Spawn starts it with execv, which does not search PATH, so
// the bare name is looked up in the working directory.
#define LUMARO_HEADLESS_JOIN_BINARY "lumaro_headless_join"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The unit is the caller's: seconds for the joins, microseconds for the latencies.
struct Stats {
    double median = 0;
    double p99 = 0;
};

// Needs at least one value: with none, size() - 1 would wrap and the indexing would go out of
// bounds. main keeps runs at 1 or more, and AppLatency checks its list first. The figures are
// picked by index: 5 values give index 2 for the median and 4 for the p99, 2000 give 1000 and
// 1980.
Stats Summarize(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 99 / 100)]};
}

// Creates the directory as well as naming it; mkdtemp fills in the XXXXXX in the string itself.
// The caller removes it.
fs::path TempDir(const std::string& name) {
    std::string pattern = (fs::temp_directory_path() / ("lumaro-bench-" + name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Starts `argv` with its standard output on a pipe; returns the pid and the read end.
std::pair<pid_t, int> Spawn(const std::vector<std::string>& args) {
    // Both ends close by themselves when the child calls execv, while the copy that dup2 puts on
    // its standard output has no such flag and stays open. Once the parent has closed its write
    // end too, the child's exit shows up as end of file on the read end.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        // Log lines on standard error are dropped, so they neither mix with the printed figures
        // nor need a reader.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execv wants a null at the end of the array and returns only on failure. _exit then
        // leaves without running the exit handlers or flushing the output buffers copied from the
        // parent, and the parent just sees the pipe end.
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // The caller owns both: it has to close the descriptor and wait for the pid.
    return {pid, out[0]};
}

// Seconds from the start of the process until a line of its output contains `marker`.
double TimeUntilLine(const std::vector<std::string>& args, const std::string& marker) {
    // Taken before the fork, so creating the process and loading the executable are part of the
    // time.
    const auto start = Clock::now();
    auto [pid, fd] = Spawn(args);
    // The whole output is kept and searched again after each read, because the marker can be split
    // between two reads, "Connected" in one and "ToRMB" in the next. It also serves as the text of
    // the error below.
    std::string seen;
    char buffer[4096];
    bool found = false;
    while (!found) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Zero means the process closed its output, normally by exiting; a negative result is a
        // read error. Either way the marker can no longer come.
        if (n <= 0)
            break;
        seen.append(buffer, static_cast<size_t>(n));
        found = seen.find(marker) != std::string::npos;
    }
    // The time is fixed before the process is told to stop, so its shutdown is not counted.
    // Closing the read end before waiting keeps a child that is still printing from blocking on a
    // full pipe while waitpid waits for it.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::kill(pid, SIGTERM);
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Thrown only after the child has been reaped, so a failed run leaves no process behind.
    if (!found)
        throw std::runtime_error("the join process never printed " + marker + ":\n" + seen);
    return seconds;
}

// Reads until end of file even though the text is not used: a child whose output filled the pipe
// would otherwise never exit. The time includes the wait for the exit itself.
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
    // Below the first sequence number, 0, so waiting for message 0 does not succeed before
    // anything has arrived.
    std::atomic<int64_t> seq{-1};

    // The handler keeps a pointer to this probe, so the probe has to live longer than the bus.
    // Attaching takes over the bus's single OnMessage slot.
    void Attach(Lumaro::DevStack::BusServer& bus) {
        bus.OnMessage = [this](const Lumaro::DevStack::BusServer::Message& m) {
            // Forward to the room: 01 00 00 00 00 00 00, then Data (02) and the text.
            if (m.bytes.size() < 9 || m.bytes[0] != 0x01 || m.bytes[7] != 0x02)
                return;
            // The check above ensures at least one byte of text after the eight of the header.
            const std::string text(m.bytes.begin() + 8, m.bytes.end());
            // With exceptions turned off, text that is not JSON gives a discarded value, which is
            // not an object and so falls through the next test.
            const auto json = nlohmann::json::parse(text, nullptr, false);
            // The session's own messages pass here as well; those without a whole-number "seq"
            // leave the probe alone. The value is stored as it comes, without taking a maximum, so
            // the senders have to number upwards.
            if (json.is_object() && json.contains("seq") && json["seq"].is_number_integer())
                seq.store(json["seq"].get<int64_t>(), std::memory_order_release);
        };
    }
    // Spins without sleeping, because a sleep's wake-up time would be added to a figure measured
    // in microseconds; the price is a busy core during the wait. Any number at or above the wanted
    // one will do, so a sender must not use a number that has already been passed. Gives up after
    // 5 seconds.
    bool WaitFor(int64_t wanted) const {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (seq.load(std::memory_order_acquire) < wanted) {
            if (Clock::now() > deadline)
                return false;
        }
        return true;
    }
};

// Both paths send this text, so app and raw figures are for messages of the same form; only the
// digits of the number differ.
std::string Message(int64_t seq) {
    return R"({"game":1001,"player":"bench","type":"buzz","round":1,"seq":)" + std::to_string(seq) + "}";
}

// The length 8 is passed explicitly because the header contains zero bytes: built from the literal
// alone, the string would end after the first byte. The result has the layout that BusProbe looks
// for, 0x01 at index 0 and 0x02 at index 7, with the text from index 8.
BusClient::ByteArray ForwardToRoom(const std::string& text) {
    // Forward to one peer type (Room), no targets, then Data.
    const std::string message = std::string("\x01\x00\x00\x00\x00\x00\x00\x02", 8) + text;
    return BusClient::ByteArray(message.begin(), message.end());
}

// An HTTP/1.1 client on one kept-alive loopback connection, as the page's fetch uses.
class KeptAliveHttp {
public:
    explicit KeptAliveHttp(uint16_t port) : mPort(port) {
        mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot reach the local web server");
        // Without this, the kernel could hold back a small write while earlier data is
        // unacknowledged, and that delay would show up as latency.
        const int one = 1;
        ::setsockopt(mFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~KeptAliveHttp() { ::close(mFd); }

    // Sends a GET and reads the whole answer; its status code.
    int Get(const std::string& target, const std::string& cookie) {
        // The request is sent with keep-alive so that the same connection serves the next call;
        // the cost of connecting is paid once, outside the measured times.
        const std::string request = "GET " + target +
                                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(mPort) +
                                    "\r\nCookie: " + cookie + "\r\nConnection: keep-alive\r\n\r\n";
        // A partial send is treated like a failed one; the requests here are one short line and a
        // few headers. MSG_NOSIGNAL turns a closed connection into an error return.
        if (::send(mFd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            throw std::runtime_error("the local web server closed the connection");
        for (;;) {
            // The buffer is examined before reading, and again after each read, since an answer
            // can arrive in several pieces.
            const size_t end = mBuffer.find("\r\n\r\n");
            if (end != std::string::npos) {
                size_t length = 0;
                // Header names are case-insensitive, so the head is lowered before the search. 15
                // is the length of "content-length:", and stoul skips the space after it. An
                // answer without the header is taken to have no body.
                const std::string head = platform::ToLowerAscii(mBuffer.substr(0, end));
                if (const size_t at = head.find("content-length:"); at != std::string::npos)
                    length = std::stoul(head.substr(at + 15));
                // The body has to be complete too: with the blank line found at 80 and a content
                // length of 2, the answer is 80 + 4 + 2 = 86 bytes long.
                if (mBuffer.size() >= end + 4 + length) {
                    // The status follows "HTTP/1.1 ", which is nine characters; atoi stops at the
                    // space after the number.
                    const int status = std::atoi(mBuffer.c_str() + 9);
                    // Removes exactly this answer. Body bytes left behind would be read as the
                    // head of the next one.
                    mBuffer.erase(0, end + 4 + length);
                    return status;
                }
            }
            char chunk[4096];
            const ssize_t n = ::recv(mFd, chunk, sizeof chunk, 0);
            // The connection ended, or failed, before the answer was complete.
            if (n <= 0)
                throw std::runtime_error("the local web server closed the connection");
            mBuffer.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    uint16_t mPort;
    int mFd = -1;
    // Bytes received but not yet handed out as an answer; kept between calls.
    std::string mBuffer;
};

// The app's path: the session with the HTML game controller (its local web server) and a web view
// without an engine (the bench plays the page), joined to the devstack's room; its frame loop runs
// in real time on this thread.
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
    Native::DesktopNativeBridge native{Native::DesktopNativeBridge::Options{"", {}}};
    GameHost::DesktopDeviceMotion motion;
    GameHost::TrackedGameViews views;
    platform::testing::ScriptedWebView view(&tasks);
    Config::Initialise(preferences, settings);
    Config::SetEnvironment("local");
    Users::DeviceUserContext users(storage);
    users.SetNickname("Bench");

    // Filled by the driver thread alone and read here only after that thread has been joined.
    std::vector<double> micros;
    // Set on the loop's thread by the status change and polled by the driver; it is also set when
    // the web server did not start, to release the driver.
    std::atomic<bool> joined{false};
    std::string failure;
    {
        ComponentRegistry registry(loop);
        auto& auth = registry.Create<Authentication::AuthController>(http, users, clock);
        registry.Create<LanguageManager>(
            LanguageManager::Options{data.string(), data.string()}, preferences,
            [] { return std::string("en"); }, LanguageManager::TranslationRequest{});
        auto& localStorage = registry.Create<Storage::LocalStorageController>(data.string(), clock);
        GameHost::HtmlGameController::Options options;
        options.PersistentDataPath = data.string();
        // Zero lets the system choose a free port; the real one is asked of the server after
        // InitAll.
        options.Port = 0;
        // Filled in by the factory below. The registry owns the controller; this pointer is kept
        // to ask its server for the port and the cookie.
        GameHost::HtmlGameController* host = nullptr;
        auto session = Networking::AssembleSession(
            Networking::SessionCollaborators{loop, registry, http, preferences, zip, users, identity, auth,
                                             localStorage, analytics, dialogs},
            Networking::SessionOptions{"1.2.3.4", ""},
            [&](const Networking::SessionParts& parts) -> GameHost::IGameHost& {
                host = &registry.Create<GameHost::HtmlGameController>(
                    GameHost::HtmlGameController::Collaborators{loop, view, parts.connection, parts.assets,
                                                                auth, users, identity, analytics, native,
                                                                motion, motion, views},
                    options);
                return *host;
            });
        auto& connection = session.connection;
        std::atomic<bool> loadingPage{false};
        // Two steps matter to the driver: LoadingWebClient tells it to play the page's part,
        // ConnectedToRMB that messages can be sent.
        auto subscription = connection.OnStatusChanged.Subscribe([&](Networking::ConnectStatus status) {
            if (status == Networking::ConnectStatus::ConnectedToRMB)
                joined = true;
            else if (status == Networking::ConnectStatus::LoadingWebClient)
                loadingPage = true;
        });
        // The page's part: every script succeeds, the index page loads, then it reports itself loaded.
        view.SetResponder([](const std::string&) {
            return std::optional<platform::WebViewScriptResult>(platform::WebViewScriptResult{});
        });
        // The join starts once the guest credential is there (set-up only: it asks again each frame).
        std::function<void()> tryJoin;
        // Declared first and assigned here, so that the lambda can name itself when it asks again.
        // It must outlive the tasks that refer to it.
        tryJoin = [&] {
            // Asking again through the task queue, instead of looping here, lets the loop go on
            // with the authentication being waited for.
            if (!users.Credentials() || auth.AuthenticationPending()) {
                tasks.RunOnMainThread([&] { tryJoin(); });
                return;
            }
            // Only a failure is handled in this callback; success is seen through the status
            // subscription.
            connection.JoinWithCode(stack.JoinCode(), [&](bool ok, const std::string& message) {
                if (!ok) {
                    failure = "the join failed: " + message;
                    loop.Stop();
                }
            });
        };

        // Plain variables, written on the main thread before the join is posted. In a normal run
        // the driver reads them after it has seen loadingPage or joined, which are set later on
        // that same thread, so the atomics put the accesses in order.
        uint16_t port = 0;
        std::string cookie;
        // Plays the page from outside the loop's thread, as a browser engine would: it blocks on
        // HTTP answers that the app can give only while the loop is running.
        std::thread driver([&] {
            // One deadline for both waits below, the page's load and the join, and not 30 seconds
            // for each.
            const auto deadline = Clock::now() + std::chrono::seconds(30);
            try {
                while (!loadingPage && !joined && Clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                // The web view is used on the main loop only, so finishing its newest load is
                // posted as a task. With no load recorded, nothing is done.
                tasks.RunOnMainThread([&] {
                    if (!view.Loads().empty())
                        view.FinishPage(200, view.Loads().back().url);
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                // Connects at once; if that fails, the exception is caught below and becomes the
                // failure text.
                KeptAliveHttp page(port);
                if (page.Get("/load_complete", cookie) != 200)
                    throw std::runtime_error("the page could not report itself loaded");
                // If the deadline passes without a join, the sending loop below does not run at
                // all and the empty list is reported after the clean-up.
                while (!joined && Clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // Let the player information and the answers of the join go by.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                for (int i = 0; joined && i < warmup + messages; ++i) {
                    // The quotes, braces and colons of the JSON have to be encoded for a query
                    // string. This is done before the clock is started, so it is not measured.
                    const std::string target =
                        "/rmb?rmbData=" + platform::PercentEncode(Message(i)) + "&peerId=";
                    const auto start = Clock::now();
                    // Returns once the HTTP answer has been read, so a sample ends when both the
                    // answer and the bus's reading have happened, whichever is later.
                    const int status = page.Get(target, cookie);
                    if (status != 200) {
                        failure = "the local web server answered " + std::to_string(status);
                        break;
                    }
                    // The next message waits for this one, so there is one under way at a time and
                    // the figure is latency, not queueing.
                    if (!probe.WaitFor(i)) {
                        failure = "a message did not reach the bus";
                        break;
                    }
                    // Warm-up messages take the same path and must arrive as well; only their
                    // times are dropped.
                    if (i >= warmup)
                        micros.push_back(
                            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                }
            } catch (const std::exception& e) {
                failure = e.what();
            }
            // Outside the try block, so it is reached after an exception too and loop.Run() can
            // return.
            loop.Stop();
        });
        registry.StartAll();
        registry.InitAll();
        // Asked only after InitAll, when the server is expected to be up and its port known.
        if (!host->Server() || !host->Server()->Listening()) {
            failure = "the local web server did not start";
            joined = true;  // lets the driver give up at once
            port = 1;
        } else {
            port = host->Server()->Port();
            cookie =
                std::string(GameHost::HttpServer::CAPABILITY_COOKIE) + "=" + host->Server()->Capability();
            // Posted rather than called, so that the first attempt is made by the running loop.
            tasks.RunOnMainThread([&] { tryJoin(); });
        }
        loop.Run();
        // The driver uses the page connection, the view and the local variables by reference, so
        // it ends before the components are destroyed.
        driver.join();
        registry.DestroyAll();
    }
    Config::Reset();
    std::error_code ec;
    fs::remove_all(data, ec);
    // An empty list must not reach Summarize. Without a recorded reason, the join simply did not
    // happen in time.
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
    // The same setting as the page's connection, so the reference is not slowed by held-back small
    // writes either.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::atomic<bool> stop{false};
    // Reads and discards what the bus sends to this client, so that unread data cannot fill the
    // socket's buffers and hold up the bus.
    std::thread drain([&] {
        char buffer[4096];
        while (!stop && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    });
    const BusClient::ByteArray init = {0x00, 0x01};
    const auto handshake = BusClient::BuildFrame(init);
    ::send(fd, handshake.data(), handshake.size(), MSG_NOSIGNAL);
    // Gives the bus time to take in the handshake, so that its handling does not fall into the
    // first samples.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    std::vector<double> micros;
    for (int i = 0; i < warmup + messages; ++i) {
        // Numbering goes on where the app's run stopped, because the probe accepts any number at
        // or above the wanted one. With 2000 messages and 200 of warm-up the app used 0 to 2199;
        // starting again at 0 would make each wait succeed at once.
        const int64_t seq = firstSeq + i;
        // Built before the clock is started: the reference is the write and the bus's reading,
        // without the cost of making the frame.
        const auto frame = BusClient::BuildFrame(ForwardToRoom(Message(seq)));
        const auto start = Clock::now();
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        if (!probe.WaitFor(seq))
            throw std::runtime_error("a raw frame did not reach the bus");
        // The sample ends at the same point as the app's, when the probe has seen the number, so
        // the two can be divided by each other.
        if (i >= warmup)
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    // The flag alone would not wake a thread blocked in recv; the shutdown does. The descriptor is
    // closed only after the thread has ended, so that its number cannot be reused while recv still
    // refers to it.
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
    // Read in pairs, as in the resume benchmark. The lower limits matter: "--runs 0" becomes 1 and
    // "--messages 5" becomes 10, so there is something to summarize.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--join-binary")
            binary = argv[i + 1];
        else if (flag == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--messages")
            messages = std::max(10, std::atoi(argv[i + 1]));
    }
    // Ignored signals stay ignored across execv, so this also holds for the join processes started
    // below.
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
        // One settings file, naming this run's devstack, is shared by the join processes and by
        // AppLatency.
        const std::string settingsPath = (work / "settings.json").string();
        if (!Lumaro::DevStack::WriteSettingsFile(settingsPath, Lumaro::DevStack::DefaultSettingsTemplate(),
                                                 stack.Local(), &error))
            throw std::runtime_error(error);

        // 1. Cold joins, each in a fresh data directory.
        std::vector<double> joins, starts;
        for (int i = 0; i < runs; ++i) {
            // The directory is named but not created here, so each join process starts with
            // nothing kept from an earlier one.
            const fs::path data = work / ("run-" + std::to_string(i));
            joins.push_back(TimeUntilLine({binary, "--headless", "--env", "local", "--settings", settingsPath,
                                           "--data-dir", data.string(), "--join", stack.JoinCode()},
                                          "ConnectedToRMB"));
            // Alternates with the joins instead of following them all, so that a change in the
            // machine's load touches both lists.
            starts.push_back(TimeUntilExit({binary, "--help"}));
        }
        const Stats join = Summarize(joins);
        const Stats start = Summarize(starts);

        // 2. Page-input latency.
        probe.Attach(stack.Bus());
        // A tenth of the messages but at least 10: 2000 give 200, 50 give 10.
        const int warmup = std::max(10, messages / 10);
        const Stats app = AppLatency(stack, settingsPath, probe, messages, warmup);
        // The last argument is the first number the app's run did not use.
        const Stats raw = RawLatency(stack, probe, messages, warmup, warmup + messages);

        std::printf("cold join of %s, %d runs (process start to ConnectedToRMB)\n", binary.c_str(), runs);
        // Times are kept in seconds and printed in milliseconds. Only the median is shown, since
        // the p99 of a handful of runs is just the slowest one.
        std::printf("%-52s median %9.1f ms\n", "headless join, fresh data directory", join.median * 1e3);
        std::printf("%-52s median %9.1f ms\n", "reference: the same executable with --help",
                    start.median * 1e3);
        // How many times the bare start and exit of the executable a full cold join takes.
        std::printf("%-52s %9.2fx\n", "ratio (join / process start)", join.median / start.median);
        std::printf("\npage input to the bus, %d messages (median and p99)\n", messages);
        std::printf("%-52s median %8.1f us   p99 %8.1f us\n",
                    "page's HTTP request -> local web server -> bus read", app.median, app.p99);
        std::printf("%-52s median %8.1f us   p99 %8.1f us\n",
                    "reference: raw TCP write of the frame -> bus read", raw.median, raw.p99);
        // Medians are divided by medians and p99s by p99s; 1.00x would mean that the app's path
        // adds nothing to a raw write.
        std::printf("%-52s median %8.2fx      p99 %8.2fx\n", "ratio (app / raw)", app.median / raw.median,
                    app.p99 / raw.p99);
        std::error_code ec;
        // A directory that cannot be removed is not an error here: the figures are already
        // printed.
        fs::remove_all(work, ec);
        stack.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumaro_session_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}

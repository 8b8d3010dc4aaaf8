// The local web server under two floods a hostile client on the same machine can send, with the
// app's log recorder and main loop running as in the app:
//   1. wrk for N seconds against a missing file with a 16 KB path (each a 404 and an error line);
//   2. wrk for N seconds of "rmb" commands carrying the page's cookie (each a line and a bus send
//      on the main loop).
// Printed beside their limits: the process's memory growth, the log file and viewer buffer sizes,
// and the longest main loop frame (the show keeps playing when frames stay short).
//
//   lumaro_game_host_flood_bench [seconds]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Log.h"
#include "game_host/HttpServer.h"
#include "platform/Clock.h"
#include "platform/Debug.h"
#include "platform/Files.h"
#include "platform/TaskController.h"
#include "platform/Text.h"
#include "platform/linux/LinuxDeviceInfo.h"
#include "platform/linux/MhdHttpServer.h"

// A second thread plays the app's main loop, running queued tasks and flushing the server's log
// every 16 ms, while the main thread starts wrk as a child process and waits for it. Both floods
// hit the same server, log and command targets, so the second row's memory growth and log sizes
// include what the first flood left. The longest frame is set back to zero between them. Counters
// that the two threads share are atomics, and the loop thread must be joined before the objects it
// refers to are destroyed.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Lumaro::Client::GameHost::HttpServer;
using Clock = std::chrono::steady_clock;

// Takes the resident size from the kernel's status text, which gives it in kB: "VmRSS:   204800
// kB" loses its six-character label, stod skips the blanks and stops at the unit, and 204800 /
// 1024 gives 200. The result is 0 if the line is not found.
double RssMegabytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// A field stays zero when wrk printed no matching line. For non2xx that is the normal case, since
// wrk leaves that line out when there were no such answers.
struct WrkResult {
    double requestsPerSecond = 0;
    long requests = 0;
    long non2xx = 0;
};

// Blocks until wrk exits. The output goes to a file beside the script, so nothing has to drain a
// pipe during the run, and it is parsed afterwards.
WrkResult RunWrk(const std::string& url, const fs::path& script, int seconds) {
    const fs::path out = script.parent_path() / "wrk.out";
    // Truncating drops the previous flood's text, so its numbers cannot be read as this run's. The
    // close-on-exec flag applies to this descriptor but not to the copy made as the child's
    // stdout.
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::string> args = {"wrk", "-t2",           "-c64", "-d" + std::to_string(seconds) + "s",
                                     "-s",  script.string(), url};
    // These pointers lead into the strings of args, which must stay unchanged until the spawn call
    // has returned.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    pid_t pid = 0;
    // Returns an error number directly instead of setting errno; zero means the child was started.
    const int spawned = ::posix_spawnp(&pid, "wrk", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
    if (spawned != 0)
        throw std::runtime_error("cannot start wrk");
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string text = platform::Files::ReadAll(out.string()).value_or("");
    WrkResult result;
    std::smatch m;
    // From "Requests/sec:  64012.30" and "640123 requests in 10.00s" the patterns take 64012.30
    // and 640123.
    if (std::regex_search(text, m, std::regex(R"(Requests/sec:\s+([0-9.]+))")))
        result.requestsPerSecond = std::stod(m[1]);
    if (std::regex_search(text, m, std::regex(R"((\d+) requests in)")))
        result.requests = std::stol(m[1]);
    if (std::regex_search(text, m, std::regex(R"(Non-2xx or 3xx responses:\s+(\d+))")))
        result.non2xx = std::stol(m[1]);
    if (result.requests == 0)
        std::fprintf(stderr, "wrk said:\n%s\n", text.c_str());
    return result;
}

// The connection controller's part of "rmb": one log line of the page's data per message.
struct LoggingTargets final : Lumaro::Client::GameHost::IWebClientCommands,
                              Lumaro::Client::GameHost::IRmbSink,
                              Lumaro::Client::GameHost::IVibration {
    // Raised where the commands run, on the loop thread, and read by the main thread for the
    // summary.
    std::atomic<long> sent{0};
    void OnWebClientLoaded() override {}
    void StartAcceleration(double) override {}
    void StopAcceleration() override {}
    // Both values come out of the request, so they are escaped before they become part of a log
    // line.
    void SendRMBMessage(const std::string& data, const std::string& peerId) override {
        platform::Debug::Log("ConnectionController: SendRMBMessage received RMB Message for peer " +
                             platform::EscapeForLog(peerId) + " - " + platform::EscapeForLog(data));
        ++sent;
    }
    void Vibrate() override {}
};

// Adds up the regular files directly in the folder, without going into subfolders. A folder that
// does not exist counts as 0, because the error code overload does not throw.
uint64_t LogFolderBytes(const fs::path& folder) {
    uint64_t total = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        total += entry.is_regular_file(ec) ? entry.file_size(ec) : 0;
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    // No argument means 10 seconds; text that is not a number reads as 0 and is raised to 1.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
    // array.
    char pattern[] = "/tmp/lumaro-flood-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const fs::path work = pattern;
    const fs::path data = work / "data";
    int code = 0;
    try {
        fs::create_directories(data / "WebClient");
        platform::Files::WriteAllAtomic((data / "WebClient" / "index.html").string(), "<p>page</p>");
        platform::linux_impl::LinuxDeviceInfo device;
        Lumaro::Client::Log::Options logOptions;  // the app's defaults
        Lumaro::Client::Log log(data.string(), "0.0.0", "0", "bench", device,
                                platform::SystemClock::Instance(), logOptions);

        // The tasks and targets are declared before the server that is given them, so they are
        // destroyed after it.
        platform::TaskController tasks;
        LoggingTargets targets;
        HttpServer::Options options;
        options.DocumentRoot = data.string();
        options.Port = 0;
        options.Listener = [] { return std::make_unique<platform::linux_impl::MhdHttpServer>(); };
        // The rmb script below sends this same value in its cookie; change both together.
        options.Capability = "bench-capability";
        HttpServer server(options, "en", tasks, targets, targets);
        if (!server.StartServer(targets))
            throw std::runtime_error("the local web server did not start");

        // The main loop: a frame every 16 ms, as the app runs while a game is shown.
        std::atomic<bool> running{true};
        std::atomic<double> longestFrameMs{0};
        std::atomic<long> frames{0};
        std::thread loop([&] {
            // The schedule is absolute, so a late frame is made up for. A frame that starts at 0
            // and takes 20 ms has its next start due at 16, so the following one begins at once,
            // and the one after that is due at 32.
            auto next = Clock::now();
            while (running) {
                const auto start = Clock::now();
                tasks.Update();
                server.FlushLog();
                // Times the work alone; the sleep that follows is not part of the frame.
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                if (ms > longestFrameMs)
                    longestFrameMs = ms;
                ++frames;
                next += std::chrono::milliseconds(16);
                std::this_thread::sleep_until(std::max(next, Clock::now()));
            }
        });

        // The path is 11 + 16384 + 4 = 16399 characters long, and no such file is created.
        const fs::path missing = work / "missing.lua";
        platform::Files::WriteAllAtomic(missing.string(),
                                        "request = function() return wrk.format(\"GET\", \"/WebClient/" +
                                            std::string(16 * 1024, 'p') + ".png\") end\n");
        // wrk.format falls back on wrk.headers, which puts the cookie on each request. The query
        // decodes to {"type":"buzz"} with an empty peerId.
        const fs::path rmb = work / "rmb.lua";
        platform::Files::WriteAllAtomic(
            rmb.string(), "wrk.headers[\"Cookie\"] = \"" + std::string(HttpServer::CAPABILITY_COOKIE) +
                              "=bench-capability\"\nrequest = function() return wrk.format(\"GET\", "
                              "\"/rmb?rmbData=%7B%22type%22%3A%22buzz%22%7D&peerId=\") end\n");

        // Taken once the server, log and loop are running, so their own start-up memory is not
        // counted as growth.
        const double rssStart = RssMegabytes();
        std::printf("Hostile floods of the local web server, wrk -t2 -c64 for %d s each\n", seconds);
        std::printf("  %-26s %12s %10s %10s %12s %12s %12s\n", "flood", "requests/s", "non-2xx", "RSS +MB",
                    "log file MB", "viewer MB", "frame ms");
        // Has the log written to disk before the folder is measured. The flood is over by then,
        // because RunWrk is finished before its result can be passed in.
        const auto report = [&](const char* name, const WrkResult& r) {
            log.WriteToDisk();
            std::printf("  %-26s %12.0f %10ld %10.1f %12.2f %12.2f %12.1f\n", name, r.requestsPerSecond,
                        r.non2xx, RssMegabytes() - rssStart, LogFolderBytes(data / "Logs") / 1048576.0,
                        log.Stream().size() / 1048576.0, longestFrameMs.load());
        };
        report("missing 16 KB path (404)", RunWrk(server.BaseUrl(), missing, seconds));
        // Without this the second row could show a long frame from the first flood.
        longestFrameMs = 0;
        const long before = targets.sent;
        const WrkResult flood = RunWrk(server.BaseUrl(), rmb, seconds);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the loop takes the rest
        report("rmb with the cookie", flood);
        std::printf(
            "  limits: log file %.0f MB, viewer %.0f MB; rmb run on the loop %ld, answered 503 %ld, "
            "frames %ld, commands still queued afterwards: %s\n",
            logOptions.MaxFileBytes / 1048576.0, logOptions.MaxViewerBytes / 1048576.0, targets.sent - before,
            flood.non2xx, frames.load(), tasks.HasPending() ? "yes" : "none");
        // The loop ends after its current sleep. Joining before Stop keeps FlushLog from being
        // called on a server that is being stopped.
        running = false;
        loop.join();
        server.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumaro_game_host_flood_bench: %s\n", e.what());
        code = 1;
    }
    // With an error code, a failed removal neither throws nor changes the exit code.
    std::error_code ec;
    fs::remove_all(work, ec);
    return code;
}

// Requests per second of the local web server on the demo web client's files, measured with wrk,
// printed beside nginx serving the same folder with the same number of workers in the same run, and
// beside libmicrohttpd alone (the same daemon options, a handler that only opens the file and
// answers from its descriptor), which shows what the server adds to the library.
//
//   lumaro_game_host_web_bench [seconds]
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "game_host/HttpServer.h"
#include "platform/Files.h"
#include "platform/TaskController.h"
#include "platform/linux/MhdHttpServer.h"

// Starts three servers on one copied folder and has wrk ask each in turn for the same cycle of
// paths. After one warm-up run per server, two rounds are measured at 1, 32 and 64 connections,
// keeping the better rate and adding up the errors; nginx's rate is the divisor of the printed
// ratios. The nginx and bare library classes tie a server to a scope: the constructor returns once
// the port is known and in use, and the destructor stops it. The wrk runs share one output file,
// so they must follow one another and never overlap.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Lumaro::Client::GameHost::HttpServer;

// The web client's requests at start: its page, script, style and configuration, and the two games.
const std::vector<std::string> kPaths = {
    "/WebClient/index.html",
    "/WebClient/lumaro.js",
    "/WebClient/style.css",
    "/WebClient/default-config.json",
    "/WebClient/games/buzzer/controller.js",
    "/WebClient/games/buzzer/controller.css",
    "/WebClient/games/quiz/controller.js",
    "/WebClient/games/quiz/controller.css",
};

// A file that cannot be read gives empty text, which RunWrk then turns into a zero rate and
// reports.
std::string ReadText(const fs::path& path) {
    auto text = platform::Files::ReadAll(path.string());
    return text ? *text : std::string();
}

bool WriteText(const fs::path& path, const std::string& text) {
    return platform::Files::WriteAllAtomic(path.string(), text);
}

// The parent folders are made first because fs::copy creates a missing target folder but not its
// parents. Copying a folder onto a folder moves over its contents, so the demo's
// quiz/controller.js becomes WebClient/games/quiz/controller.js, as kPaths expects.
void CopyDemoFiles(const fs::path& root) {
    const fs::path demo = LUMARO_DEMO_PACKAGES_DIR;
    fs::create_directories(root / "WebClient" / "games");
    fs::copy(demo / "webclient", root / "WebClient", fs::copy_options::recursive);
    for (const char* game : {"buzzer", "quiz"})
        fs::copy(demo / game, root / "WebClient" / "games" / game, fs::copy_options::recursive);
}

// The nginx configuration needs a port number before nginx runs, so the kernel is asked for one by
// binding port 0 on loopback. The socket is closed again so that nginx can bind the same number.
uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("no free port");
    // The length goes in as the buffer's size and comes back as the address's size. The port is
    // stored in network byte order, hence the ntohs on return.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A completed TCP connection is enough; no request is sent. On loopback a port without a listener
// refuses at once, so polling with this does not stall.
bool Answers(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// args needs at least one entry, since the first is both the program looked up on PATH and its
// argv[0]. The caller has to wait for the returned pid, as RunWrk and the Nginx destructor do.
// Without a descriptor the child keeps this process's stdout.
pid_t Spawn(const std::vector<std::string>& args, int stdoutFd = -1) {
    std::vector<char*> argv;
    // The cast is for the C signature; the strings are not written to, and they outlive the call.
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    pid_t pid = 0;
    // The error number is the return value, so errno is not consulted.
    const int result = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
        throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

struct WrkResult {
    double requestsPerSecond = 0;
    long errors = 0;  // non-2xx answers and socket errors
};

// wrk refuses to run with fewer connections than threads, so a single connection gets one thread
// and larger runs get two.
WrkResult RunWrk(uint16_t port, const fs::path& script, int seconds, int connections) {
    const fs::path out = script.parent_path() / "wrk.out";
    // Emptied for each run, so a run that prints nothing cannot be credited with the previous
    // run's figures.
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = Spawn({"wrk", connections > 1 ? "-t2" : "-t1", "-c" + std::to_string(connections),
                             "-d" + std::to_string(seconds) + "s", "-s", script.string(),
                             "http://127.0.0.1:" + std::to_string(port) + "/"},
                            fd);
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string text = ReadText(out);
    WrkResult result;
    std::smatch m;
    if (std::regex_search(text, m, std::regex(R"(Requests/sec:\s+([0-9.]+))")))
        result.requestsPerSecond = std::stod(m[1]);
    // wrk prints this line and the socket error line only when there is something to count, so a
    // missing match adds nothing. Ten non-2xx answers with "connect 0, read 3, write 0, timeout 2"
    // make 15 errors.
    if (std::regex_search(text, m, std::regex(R"(Non-2xx or 3xx responses:\s+(\d+))")))
        result.errors += std::stol(m[1]);
    if (std::regex_search(
            text, m, std::regex(R"(Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+))")))
        result.errors += std::stol(m[1]) + std::stol(m[2]) + std::stol(m[3]) + std::stol(m[4]);
    // A zero rate is taken as a failed run, and wrk's own words are shown to explain it.
    if (result.requestsPerSecond == 0)
        std::fprintf(stderr, "wrk said:\n%s\n", text.c_str());
    return result;
}

// Runs nginx as a direct child with its configuration, pid file and logs in a work folder of its
// own, away from any installed setup.
class Nginx {
public:
    Nginx(const fs::path& root, const fs::path& work, unsigned workers) : mPort(FreePort()) {
        // nginx opens its error log at start but does not create the folder for it.
        fs::create_directories(work / "logs");
        const std::string conf = (work / "nginx.conf").string();
        std::string text;
        // When started as root, nginx normally gives its workers an unprivileged account, which
        // could not enter the 0700 folder made by mkdtemp. Otherwise the workers run as the
        // calling user and the line is not needed.
        if (::geteuid() == 0)
            text += "user root;\n";  // the workers read the same private folder
        // With "daemon off" the master process stays the child that was spawned, so mPid is the
        // one to signal and wait for. The high keepalive_requests lets wrk's connections carry
        // many requests before nginx closes them. The types are listed here because no mime.types
        // file is included.
        text +=
            "daemon off;\nworker_processes " + std::to_string(workers) + ";\npid " +
            (work / "nginx.pid").string() + ";\nerror_log " + (work / "logs" / "error.log").string() +
            ";\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n  sendfile on;\n"
            "  tcp_nopush on;\n  keepalive_requests 100000;\n"
            "  types { text/html html; application/x-javascript js; text/css css; application/json json; }\n"
            "  server { listen 127.0.0.1:" +
            std::to_string(mPort) + "; root " + root.string() + "; }\n}\n";
        if (!WriteText(conf, text))
            throw std::runtime_error("cannot write the nginx configuration");
        // The -e option names the error log for messages that come before the configuration has
        // been read.
        mPid = Spawn(
            {"nginx", "-p", work.string() + "/", "-c", conf, "-e", (work / "logs" / "error.log").string()});
        // Spawn returns before nginx listens, so the port is tried every 20 ms for up to 10
        // seconds; measuring earlier would count refused connections.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Answers(mPort)) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("nginx did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // SIGQUIT asks nginx to finish its open requests and leave. Waiting reaps the child and makes
    // sure it is gone before the work folder is removed.
    ~Nginx() {
        ::kill(mPid, SIGQUIT);
        int status = 0;
        ::waitpid(mPid, &status, 0);
    }
    uint16_t Port() const { return mPort; }

private:
    uint16_t mPort;
    pid_t mPid = 0;
};

// libmicrohttpd with the local web server's daemon options and a handler that does nothing but open
// the file and hand its descriptor over.
class BareMhd {
public:
    // The root is opened once as a path-only descriptor, and requests are resolved relative to it.
    // The daemon is given this object's address, so the object must stay where it is while the
    // daemon runs.
    BareMhd(const fs::path& root, unsigned workers)
        : mRootFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
        if (mRootFd < 0)
            throw std::runtime_error("cannot open " + root.string());
        // Port 0 lets the system choose. The limits come from a default Options, the same defaults
        // main leaves in place for the local web server. The options are variadic, so each value
        // must already have the type its option expects, and MHD_OPTION_END must close the list.
        mDaemon = MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD, 0, nullptr, nullptr, &OnRequest, this,
                                   MHD_OPTION_THREAD_POOL_SIZE, workers, MHD_OPTION_CONNECTION_TIMEOUT,
                                   HttpServer::Options{}.IdleTimeoutSeconds, MHD_OPTION_CONNECTION_LIMIT,
                                   HttpServer::Options{}.MaxConnections, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                                   HttpServer::CONNECTION_MEMORY_BYTES, MHD_OPTION_END);
        const MHD_DaemonInfo* info =
            mDaemon ? MHD_get_daemon_info(mDaemon, MHD_DAEMON_INFO_BIND_PORT) : nullptr;
        // The destructor does not run for an object whose constructor throws, so the root
        // descriptor is closed by hand.
        if (!info) {
            ::close(mRootFd);
            throw std::runtime_error("bare libmicrohttpd did not start");
        }
        mPort = info->port;
    }
    ~BareMhd() {
        // Stopped first, because the daemon's threads open files through mRootFd until they have
        // ended.
        MHD_stop_daemon(mDaemon);
        ::close(mRootFd);
    }
    uint16_t Port() const { return mPort; }

private:
    // The library calls this more than once per request, with *context null the first time.
    // Storing a non-null marker there tells the later call that it should answer.
    static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char*,
                                const char*, const char*, size_t*, void** context) {
        // The first call carries the headers only (as in the local web server).
        if (!*context) {
            *context = cls;
            return MHD_YES;
        }
        const auto& self = *static_cast<BareMhd*>(cls);
        // The leading slash is dropped because openat ignores the folder descriptor for an
        // absolute path: "/WebClient/index.html" is opened as "WebClient/index.html" below the
        // root.
        const int fd = url[0] == '/' ? ::openat(self.mRootFd, url + 1, O_RDONLY | O_CLOEXEC) : -1;
        struct stat info {};
        // With no descriptor, fstat is skipped; the inner check closes the file in the case where
        // it opened but its size could not be read.
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            if (fd >= 0)
                ::close(fd);
            MHD_Response* none = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
            const MHD_Result result = MHD_queue_response(connection, 404, none);
            MHD_destroy_response(none);
            return result;
        }
        // The response takes over the descriptor and closes it when it is freed, so there is no
        // close on this path.
        MHD_Response* response = MHD_create_response_from_fd64(static_cast<uint64_t>(info.st_size), fd);
        const auto type = HttpServer::ContentTypeFor(url);
        // The library copies the header text, so the local type string may go away on return.
        MHD_add_response_header(response, "Content-Type", type ? type->c_str() : "application/octet-stream");
        const MHD_Result result = MHD_queue_response(connection, 200, response);
        // Gives up this function's reference; the queued response keeps its own until it has been
        // sent.
        MHD_destroy_response(response);
        return result;
    }

    int mRootFd;
    MHD_Daemon* mDaemon = nullptr;
    uint16_t mPort = 0;
};

// The page's side of the routes is not exercised: only files are asked for.
struct NoCommands final : Lumaro::Client::GameHost::IWebClientCommands,
                          Lumaro::Client::GameHost::IRmbSink,
                          Lumaro::Client::GameHost::IVibration {
    void OnWebClientLoaded() override {}
    void StartAcceleration(double) override {}
    void StopAcceleration() override {}
    void SendRMBMessage(const std::string&, const std::string&) override {}
    void Vibrate() override {}
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // hardware_concurrency may return 0 when the count is unknown, which becomes 1; a 16-core
    // machine gets 4.
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    char pattern[] = "/tmp/lumaro-web-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const fs::path work = pattern;
    const fs::path root = work / "data";
    int code = 0;
    try {
        CopyDemoFiles(root);
        const fs::path script = work / "paths.lua";
        std::string lua = "local paths = {";
        for (const auto& p : kPaths)
            lua += "\"" + p + "\", ";
        // Lua counts from 1, so with eight paths i goes 0 to 1, on up to 8, and then 8 % 8 + 1 = 1
        // again. Each wrk thread has its own Lua state and so its own place in the cycle.
        lua +=
            "}\nlocal i = 0\nrequest = function()\n  i = i % #paths + 1\n  return wrk.format(\"GET\", "
            "paths[i])\nend\n";
        WriteText(script.string(), lua);

        platform::TaskController tasks;
        NoCommands none;
        HttpServer::Options options;
        options.DocumentRoot = root.string();
        options.Port = 0;
        options.Threads = workers;
        options.Listener = [] { return std::make_unique<platform::linux_impl::MhdHttpServer>(); };
        HttpServer server(options, "en", tasks, none, none);
        if (!server.StartServer(none))
            throw std::runtime_error("the local web server did not start");
        // Nginx and the bare server are declared after the local web server, so they are stopped
        // before it is destroyed.
        Nginx nginx(root, work / "nginx", workers);
        BareMhd bare(root, workers);

        // A short warm-up of each, then the measurements alternate so drift hits all alike.
        RunWrk(nginx.Port(), script, 1, 32);
        RunWrk(server.Port(), script, 1, 32);
        RunWrk(bare.Port(), script, 1, 32);
        std::printf(
            "Local web server on the demo web client's %zu files: wrk, best of 2 x %d s, %u workers each\n",
            kPaths.size(), seconds, workers);
        for (const int connections : {1, 32, 64}) {
            // Declared inside the loop, so the best rate and the error sum start from zero for
            // each connection count.
            WrkResult ours, theirs, library;
            // Two runs of 41000 and 43000 requests per second with 0 and 2 errors become 43000
            // with 2 errors: an error in the slower run still shows.
            auto best = [](WrkResult& into, const WrkResult& run) {
                into.requestsPerSecond = std::max(into.requestsPerSecond, run.requestsPerSecond);
                into.errors += run.errors;
            };
            for (int round = 0; round < 2; ++round) {
                best(theirs, RunWrk(nginx.Port(), script, seconds, connections));
                best(ours, RunWrk(server.Port(), script, seconds, connections));
                best(library, RunWrk(bare.Port(), script, seconds, connections));
            }
            std::printf("  %2d connections  %-24s %10.0f req/s  errors %ld\n", connections,
                        "nginx (reference)", theirs.requestsPerSecond, theirs.errors);
            // The pair type is spelled out so that the list refers to the results instead of
            // copying them.
            for (const auto& [name, result] :
                 {std::pair<const char*, const WrkResult&>{"local web server", ours},
                  std::pair<const char*, const WrkResult&>{"bare libmicrohttpd (fd)", library}}) {
                // 30000 against nginx's 40000 prints 0.75; if nginx has no rate, the ratio prints
                // as 0.00 instead of dividing by zero.
                std::printf(
                    "  %2d connections  %-24s %10.0f req/s  errors %ld  (%.2f x nginx)\n", connections, name,
                    result.requestsPerSecond, result.errors,
                    theirs.requestsPerSecond > 0 ? result.requestsPerSecond / theirs.requestsPerSecond : 0.0);
            }
        }
        server.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumaro_game_host_web_bench: %s\n", e.what());
        code = 1;
    }
    // Comes after the try block, whose end has run the servers' destructors, so after a normal run
    // none of them still uses the folder.
    std::error_code ec;
    fs::remove_all(work, ec);
    return code;
}

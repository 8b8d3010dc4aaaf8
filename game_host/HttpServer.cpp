/*
 * Serves the web client's files and takes its commands over HTTP on the loopback address. The
 * listener's threads call Handle, which checks the Host header and then answers the instance
 * probe, a command or a file. Commands need a matching origin and this run's cookie; apart from
 * the locale text, they are posted to the main loop through a bounded queue and answered before
 * they have run. Files pass through Resolve and OpenServed, which confine them to a few folders
 * under the document root. StartServer must run before requests can be answered, and Stop drops
 * the targets so that commands still queued do nothing.
 */
#include "game_host/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "platform/Crypto.h"
#include "platform/Debug.h"
#include "platform/Text.h"

namespace Lumaro::Client::GameHost {

namespace fs = std::filesystem;
using platform::HttpServerRequest;
using platform::HttpServerResponse;
using platform::Debug::Log;
using platform::Debug::LogError;
using platform::Debug::LogWarning;

namespace {

// The keys are lower case and include the dot; ContentTypeFor lowers the extension before the
// lookup. The map is built once on first use and only read afterwards, so server threads can share
// it without a lock. An extension absent here makes ServeFile answer 500, so a new kind of asset
// needs an entry.
const std::map<std::string, std::string>& ContentTypes() {
    static const std::map<std::string, std::string> types = {
        {".htm", "text/html"},
        {".html", "text/html"},
        {".shtml", "text/html"},
        {".css", "text/css"},
        {".js", "application/x-javascript"},
        {".map", "application/x-javascript"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".jpeg", "image/jpeg"},
        {".jpg", "image/jpeg"},
        {".gif", "image/gif"},
        {".ico", "image/x-icon"},
        {".jng", "image/x-jng"},
        {".wbmp", "image/vnd.wap.wbmp"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".txt", "text/plain"},
        {".xml", "text/xml"},
        {".rss", "text/xml"},
        {".ics", "text/calendar"},
        {".htc", "text/x-component"},
        {".mml", "text/mathml"},
        {".mp3", "audio/mpeg"},
        {".ra", "audio/x-realaudio"},
        {".mpeg", "video/mpeg"},
        {".mpg", "video/mpeg"},
        {".mov", "video/quicktime"},
        {".avi", "video/x-msvideo"},
        {".flv", "video/x-flv"},
        {".mng", "video/x-mng"},
        {".asf", "video/x-ms-asf"},
        {".asx", "video/x-ms-asf"},
        {".wmv", "video/x-ms-wmv"},
        {".pdf", "application/pdf"},
        {".zip", "application/zip"},
        {".rar", "application/x-rar-compressed"},
        {".bin", "application/octet-stream"},
        {".deb", "application/octet-stream"},
        {".dll", "application/octet-stream"},
        {".dmg", "application/octet-stream"},
        {".eot", "application/octet-stream"},
        {".exe", "application/octet-stream"},
        {".img", "application/octet-stream"},
        {".iso", "application/octet-stream"},
        {".msi", "application/octet-stream"},
        {".msm", "application/octet-stream"},
        {".msp", "application/octet-stream"},
        {".crt", "application/x-x509-ca-cert"},
        {".der", "application/x-x509-ca-cert"},
        {".pem", "application/x-x509-ca-cert"},
        {".ear", "application/java-archive"},
        {".jar", "application/java-archive"},
        {".war", "application/java-archive"},
        {".jardiff", "application/x-java-archive-diff"},
        {".jnlp", "application/x-java-jnlp-file"},
        {".cco", "application/x-cocoa"},
        {".hqx", "application/mac-binhex40"},
        {".pdb", "application/x-pilot"},
        {".prc", "application/x-pilot"},
        {".pl", "application/x-perl"},
        {".pm", "application/x-perl"},
        {".tcl", "application/x-tcl"},
        {".tk", "application/x-tcl"},
        {".rpm", "application/x-redhat-package-manager"},
        {".run", "application/x-makeself"},
        {".sea", "application/x-sea"},
        {".sit", "application/x-stuffit"},
        {".swf", "application/x-shockwave-flash"},
        {".xpi", "application/x-xpinstall"},
    };
    return types;
}

// Matches the whole path and its case, so "rmb" is a command while "rmb/" and "RMB" go on to the
// file lookup. A new command needs both a name here and a branch in HandleCommand: a name without
// a branch would be answered 200 with nothing done.
bool IsCommandRoute(std::string_view route) {
    static constexpr std::string_view routes[] = {
        "rmb", "start_device_motion", "stop_device_motion", "load_complete", "vibrate", "log", "locale"};
    for (std::string_view r : routes) {
        if (route == r)
            return true;
    }
    return false;
}

// Works on the text of the path, so the folder need not exist. "/data/x/../" becomes "/data/" and
// then "/data". The root "/" has no relative part and is left as it is.
fs::path AbsoluteNormal(const std::string& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec)
        absolute = path;
    absolute = absolute.lexically_normal();
    // "/data/" and "/data" name the same root; keep the form without the trailing separator.
    if (absolute.has_relative_path() && !absolute.has_filename())
        absolute = absolute.parent_path();
    return absolute;
}

// Outside text in a log line: escaped, and cut so a long request cannot make a long line.
std::string ForLog(std::string_view text) {
    return platform::EscapeForLog(platform::CutForLog(text, HttpServer::MAX_LOGGED_TEXT));
}

// Compares without stopping at the first difference, so the time taken tells nothing of the value.
bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    // An empty expected value matches nothing, not even an empty cookie. Lengths are compared
    // openly; only the content is hidden from timing.
    if (a.size() != b.size() || b.empty())
        return false;
    // Each differing byte sets bits that no later byte can clear: 'c' against 'd' gives 0x63 ^
    // 0x64 = 7, and the result stays nonzero to the end.
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// Draws 256 random bits and writes them in the URL-safe Base64 alphabet, which needs no quoting in
// a cookie or in a plain text answer. The constructor calls it separately for the capability and
// the instance nonce, so publishing the nonce tells nothing of the cookie.
std::string RandomToken() {
    std::array<uint8_t, 32> bytes{};
    platform::RandomBytes(bytes);
    return platform::Base64UrlEncode(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The current time as an HTTP date, formatted once a second per thread.
const std::string& CachedHttpDate() {
    // Being per thread, the text needs no lock, and the returned reference holds until the same
    // thread calls again in a later second. The start value -1 forces the first call to format.
    thread_local std::time_t second = -1;
    thread_local std::string text;
    const std::time_t now = std::time(nullptr);
    if (now != second) {
        second = now;
        text = HttpServer::HttpDate(now);
    }
    return text;
}

// openat2 without a C library wrapper; kernels before 5.6 answer ENOSYS.
int OpenBeneath(int rootFd, const char* relative) {
    open_how how{};
    // O_NONBLOCK keeps a FIFO without a writer from blocking the server thread at open; the caller
    // then rejects it by its file type.
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // The kernel enforces these limits during the open itself, so a folder swapped for a link
    // between a check and the open cannot lead outside. Links are refused even when they point
    // inside the root.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, rootFd, relative, &how, sizeof how);
        if (fd >= 0 || errno != EINTR)
            return static_cast<int>(fd);
    }
}

// Compares whole path components, which a plain prefix test would not do. With root "/data",
// "/data/WebClient/a.js" gives "WebClient/a.js" and passes, "/data2/x" gives "../data2/x" and
// fails, and the root itself gives "." and fails. It looks at text only and does not see links.
bool IsWithin(const fs::path& file, const fs::path& root) {
    const fs::path relative = file.lexically_relative(root);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

}  // namespace

// Members are initialized in the order of their declaration, and several of these read earlier
// ones: mRoot reads mOptions, while mCanonicalRoot and mRootFd read mRoot. Keep that order in the
// class. If the document root cannot be opened now, mRootFd stays -1 and OpenServed uses its
// path-based way for the life of this object.
HttpServer::HttpServer(Options options, std::string localeText, platform::TaskController& mainThread,
                       IRmbSink& rmb, IVibration& vibration)
    : mOptions(std::move(options)),
      mRoot(AbsoluteNormal(mOptions.DocumentRoot)),
      mCanonicalRoot([this] {
          std::error_code ec;
          fs::path canonical = fs::weakly_canonical(mRoot, ec);
          return ec ? mRoot : canonical;
      }()),
      mLocaleText(std::move(localeText)),
      mCapability(mOptions.Capability.empty() ? RandomToken() : mOptions.Capability),
      mInstanceNonce(RandomToken()),
      mPoster(mainThread.GetPoster()),
      mRmb(rmb),
      mVibration(vibration),
      mRootFd(::open(mRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

// The listener is stopped before the root descriptor is closed because request handlers open files
// relative to it. Closed earlier, its number could be reused for something unrelated while a
// request still used it.
HttpServer::~HttpServer() {
    Stop();
    if (mRootFd >= 0)
        ::close(mRootFd);
}

// Can be called again to restart, since it stops a running server first. The targets are set
// before listening because a command may arrive as soon as the port is open. They are plain
// pointers, so the game must stay alive until Stop. The error text is written only on failure.
bool HttpServer::StartServer(IWebClientCommands& htmlGame, std::string* error) {
    Stop();
    mTargets = std::make_shared<Targets>(Targets{&htmlGame, &mRmb, &mVibration});
    std::string reason;
    bool started = Listen(mOptions.Port, &reason);
    if (!started && mOptions.Port != 0 && mOptions.FallBackToFreePort) {
        // Someone else holds the port: never share it, take another one.
        LogWarning("HttpServer: cannot listen on " + std::string(LISTEN_ADDRESS) + ":" +
                   std::to_string(mOptions.Port) + " - " + reason + "; using a free port instead");
        started = Listen(0, &reason);
    }
    if (!started) {
        LogError("HttpServer: cannot listen on " + std::string(LISTEN_ADDRESS) + ":" +
                 std::to_string(mOptions.Port) + " - " + reason);
        if (error)
            *error = reason;
        mTargets.reset();
        return false;
    }
    Log("HttpServer: listening on " + BaseUrl());
    return true;
}

// Makes a fresh listener for each attempt and discards it on failure, so the second try in
// StartServer does not inherit the state of the first. A missing factory or a factory that returns
// null counts as a failure with a reason.
bool HttpServer::Listen(uint16_t port, std::string* reason) {
    mListener = mOptions.Listener ? mOptions.Listener() : nullptr;
    if (!mListener) {
        if (reason)
            *reason = "no HTTP server to listen with was given";
        return false;
    }
    platform::HttpServerOptions listen;
    listen.bindAddress = LISTEN_ADDRESS;
    listen.port = port;
    listen.threads = mOptions.Threads;
    listen.idleTimeoutSeconds = mOptions.IdleTimeoutSeconds;
    listen.maxConnections = mOptions.MaxConnections;
    listen.connectionMemoryBytes = CONNECTION_MEMORY_BYTES;
    listen.maxBodyBytes = 0;
    listen.readsBody = [](std::string_view) { return false; };  // no route reads a body
    // ForThisHost compares requests with this number, and they may come in before Start returns.
    // For port 0 the real number is known only afterwards and is read from the listener below.
    mBoundPort = port;
    if (!mListener->Start(
            listen, [this](const HttpServerRequest& request) { return Handle(request); }, reason)) {
        mListener.reset();
        mBoundPort = 0;
        return false;
    }
    mBoundPort = mListener->Port();
    return true;
}

// Connects to its own port like any client and checks that the answer carries this object's nonce,
// which shows whether another process is answering there. It blocks the caller for up to about the
// timeout; any failure to connect, send or read the full answer gives false.
bool HttpServer::AnswersAsThisServer(std::chrono::milliseconds timeout) const {
    const uint16_t port = Port();
    if (!Listening() || port == 0)
        return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // All waits share one deadline: with a timeout of 500 ms, a connect that took 200 ms leaves
    // 300 ms for sending and reading together. A poll that reports only an error counts as
    // failure.
    auto wait = [&](short events) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        return ::poll(&p, 1, static_cast<int>(left.count())) == 1 && (p.revents & events) != 0;
    };
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, LISTEN_ADDRESS, &address.sin_addr);
    std::string answer;
    bool ok =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 || errno == EINPROGRESS;
    // A non-blocking connect finishes later. The socket becoming writable only means that the
    // attempt is over, so SO_ERROR must tell whether it succeeded.
    if (ok && errno == EINPROGRESS) {
        int soError = 0;
        socklen_t length = sizeof soError;
        ok = wait(POLLOUT) && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) == 0 && soError == 0;
    }
    const std::string request = fmt::format("GET /{0} HTTP/1.1\r\nHost: {1}:{2}\r\nConnection: close\r\n\r\n",
                                            INSTANCE_ROUTE, LISTEN_ADDRESS, port);
    for (size_t sent = 0; ok && sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else {
            ok = n < 0 && errno == EAGAIN && wait(POLLOUT);
        }
    }
    char buffer[1024];
    // The request asks for the connection to be closed, so a read of 0 bytes marks the end of the
    // answer. The size limit stops a foreign server that keeps sending.
    while (ok && answer.size() < 4096) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            answer.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else {
            ok = errno == EAGAIN && wait(POLLIN);
        }
    }
    ::close(fd);
    const size_t body = answer.find("\r\n\r\n");
    // The received text alone decides. A complete answer counts even if the close did not arrive
    // before the deadline, and an empty one after a failed connect does not. The body must equal
    // the nonce exactly.
    return answer.starts_with("HTTP/1.1 200 ") && body != std::string::npos &&
           std::string_view(answer).substr(body + 4) == mInstanceNonce;
}

// May be called repeatedly or without a start. The listener goes first because its handlers read
// mTargets in Post; releasing the targets then makes commands still waiting in the main loop find
// nothing to act on.
void HttpServer::Stop() {
    if (mListener) {
        mListener->Stop();
        mListener.reset();
        Log("HttpServer: stopped");
    }
    mTargets.reset();
    mBoundPort = 0;
    mLogThrottle.Flush(true);
}

void HttpServer::FlushLog() {
    mLogThrottle.Flush();
}

bool HttpServer::Listening() const {
    return mListener && mListener->Running();
}

uint16_t HttpServer::Port() const {
    return mBoundPort;
}

std::string HttpServer::Origin() const {
    return fmt::format("http://{0}:{1}", LISTEN_ADDRESS, Port());
}

std::string HttpServer::BaseUrl() const {
    return Origin() + "/";
}

HttpServerResponse HttpServer::Handle(const HttpServerRequest& request) const {
    // A page elsewhere may reach this port under its own name (DNS rebinding): only requests
    // addressed to this server by its loopback name are answered.
    if (!ForThisHost(request.Header("Host"))) {
        mLogThrottle.Report(platform::LogType::Warning, "HttpServer: refused a request for the host ",
                            ForLog(request.Header("Host")));
        return HttpServerResponse::Status(403);
    }
    // A folder address takes the first index file that can be opened: "/WebClient/" tries
    // "/WebClient/index.html" first. If none opens, the path keeps its slash and ends as 404,
    // because a directory is not a regular file. The substr(1) drops the leading slash.
    std::string path = request.path;
    if (path.ends_with('/')) {
        for (const std::string& name : IndexFileNames()) {
            if (OpenServed(std::string_view(path + name).substr(1)).file) {
                path += name;
                break;
            }
        }
    }
    const std::string relative = path.empty() ? std::string() : path.substr(1);
    // Answered ahead of the command checks because the probe in AnswersAsThisServer sends neither
    // an Origin nor a cookie.
    if (relative == INSTANCE_ROUTE)
        return HttpServerResponse::Text(200, mInstanceNonce, "");
    if (IsCommandRoute(relative))
        return HandleCommand(relative, request);
    return ServeFile(relative, request);
}

// The port is required and must be the bound one. On port 8080, "localhost:8080" passes, while
// "localhost" alone, "localhost:80" and "game.example:8080" fail.
bool HttpServer::ForThisHost(std::string_view host) const {
    const std::string port = ":" + std::to_string(Port());
    if (!host.ends_with(port))
        return false;
    host.remove_suffix(port.size());
    return host == LISTEN_ADDRESS || platform::EqualsIgnoreCase(host, "localhost");
}

// Missing headers are accepted, since browsers leave out Origin on ordinary same-origin GET
// requests and older ones do not send Sec-Fetch-Site. The value "none" marks a navigation begun by
// the user. A request without either header still has to show the cookie.
bool HttpServer::FromThePage(const HttpServerRequest& request) const {
    const std::string origin = request.Header("Origin");
    if (!origin.empty() && !platform::EqualsIgnoreCase(origin, Origin()))
        return false;
    const std::string site = request.Header("Sec-Fetch-Site");
    return site.empty() || platform::EqualsIgnoreCase(site, "same-origin") ||
           platform::EqualsIgnoreCase(site, "none");
}

// Splits each Cookie header at semicolons: "a=1; b=2" yields "a=1", then " b=2" with its leading
// space removed. Only the first '=' separates name and value, so a value may contain more of them.
// A browser can send several cookies of one name, and one correct value is enough.
bool HttpServer::HoldsTheCapability(const HttpServerRequest& request) const {
    const std::string expected = mCapability;
    bool found = false;
    for (const auto& [name, value] : request.headers) {
        if (!platform::EqualsIgnoreCase(name, "Cookie"))
            continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            const size_t semicolon = rest.find(';');
            std::string_view pair = rest.substr(0, semicolon);
            rest = semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);
            while (pair.starts_with(' '))
                pair.remove_prefix(1);
            const size_t eq = pair.find('=');
            if (eq == std::string_view::npos || pair.substr(0, eq) != CAPABILITY_COOKIE)
                continue;
            // The comparison stands before the "or" so that it also runs after a match has been
            // found.
            found = ConstantTimeEquals(pair.substr(eq + 1), expected) || found;
        }
    }
    return found;
}

// Returns false when the queue is full. Adding first and checking the old value keeps the limit
// exact across threads: with a limit of 3, the calls that see 0, 1 and 2 are queued, and the one
// that sees 3 takes its count back.
bool HttpServer::Post(std::function<void(Targets&)> action) const {
    // The main loop takes commands at its own pace; a flood must not pile up behind it.
    if (mQueued->fetch_add(1) >= mOptions.MaxQueuedCommands) {
        mQueued->fetch_sub(1);
        return false;
    }
    std::weak_ptr<Targets> targets = mTargets;
    // The counter is shared, so it stays valid if this server is gone when the work runs. The slot
    // is given back before the action and also when the targets have been released; otherwise
    // dropped commands would fill the queue for good.
    mPoster.Post([targets, queued = mQueued, action = std::move(action)] {
        queued->fetch_sub(1);
        if (auto live = targets.lock())
            action(*live);
    });
    return true;
}

HttpServerResponse HttpServer::HandleCommand(const std::string& route,
                                             const HttpServerRequest& request) const {
    if (!FromThePage(request)) {
        mLogThrottle.Report(platform::LogType::Warning, "HttpServer: refused a command from another site: ",
                            route + " (Origin " + ForLog(request.Header("Origin")) + ", Sec-Fetch-Site " +
                                ForLog(request.Header("Sec-Fetch-Site")) + ")");
        return HttpServerResponse::Status(403);
    }
    if (!HoldsTheCapability(request)) {
        mLogThrottle.Report(platform::LogType::Warning,
                            "HttpServer: refused a command without this run's cookie: ", route);
        return HttpServerResponse::Status(403);
    }
    if (route == "locale")
        return HttpServerResponse::Text(200, mLocaleText, "");

    // The request lives on the server thread, so each branch copies the values it needs into the
    // posted action. A 200 therefore means queued, not carried out.
    bool queued = true;
    if (route == "rmb") {
        queued = Post([data = request.QueryValue("rmbData"), peer = request.QueryValue("peerId")](
                          Targets& t) { t.rmb->SendRMBMessage(data, peer); });
    } else if (route == "start_device_motion") {
        queued = Post([text = request.QueryValue("interval")](Targets& t) {
            double interval = 0;
            // The whole text must be a number: "0.05" passes and "0.05s" fails because parsing
            // stops before the end. The finite check is needed since from_chars also accepts "inf"
            // and "nan". This runs on the main loop, so the page has already received its 200 and
            // a bad interval shows up only in the log.
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), interval);
            if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
                !std::isfinite(interval)) {
                LogError("HttpServer: start_device_motion - the interval is not a number: " +
                         platform::EscapeForLog(text));
                return;
            }
            t.game->StartAcceleration(interval);
        });
    } else if (route == "stop_device_motion") {
        queued = Post([](Targets& t) { t.game->StopAcceleration(); });
    } else if (route == "load_complete") {
        queued = Post([](Targets& t) { t.game->OnWebClientLoaded(); });
    } else if (route == "vibrate") {
        queued = Post([](Targets& t) { t.vibration->Vibrate(); });
    } else if (route == "log") {
        const std::string type = request.QueryValue("type");
        const std::string line =
            fmt::format("{0} - WEB LOG: {1} (at {2})", platform::EscapeForLog(request.QueryValue("time")),
                        platform::EscapeForLog(request.QueryValue("msg")),
                        platform::EscapeForLog(request.QueryValue("line")));
        // A type other than these three is still answered 200 but writes nothing.
        queued = Post([type, line](Targets&) {
            if (type == "log") {
                Log(line);
            } else if (type == "warning") {
                LogWarning(line);
            } else if (type == "error") {
                LogError(line);
            }
        });
    }
    if (!queued) {
        mLogThrottle.Report(platform::LogType::Warning,
                            "HttpServer: the command queue is full, answered 503: ", route);
        return HttpServerResponse::Status(503);
    }
    return HttpServerResponse::Status(200);
}

// Removes ".." by text and then checks the result against the root. "../x" is refused, but
// "WebClient/../x.db" becomes "x.db" under the root and passes here; the folder check in
// OpenServed turns it away.
std::optional<fs::path> HttpServer::Resolve(std::string_view relative) const {
    const fs::path rel(relative);
    // A rooted path ("//etc/passwd" leaves "/etc/passwd") names a file outside the root.
    if (rel.has_root_path())
        return std::nullopt;
    fs::path file = (mRoot / rel).lexically_normal();
    if (!IsWithin(file, mRoot))
        return std::nullopt;
    return file;
}

// Has three outcomes: a file, no file with an error text (a read error, answered 500), or no file
// and no error (answered 404). The path is filled in as soon as it resolves, so that the caller
// can log it.
HttpServer::Opened HttpServer::OpenServed(std::string_view relative) const {
    Opened out;
    const auto file = Resolve(relative);
    if (!file)
        return out;
    out.path = file->string();
    // Only the folders the page uses are served, never the app's own state beside them.
    const fs::path inside = file->lexically_relative(mRoot);
    if (inside.empty() || std::find(ServedFolders().begin(), ServedFolders().end(),
                                    inside.begin()->string()) == ServedFolders().end()) {
        return out;
    }
    int fd = -1;
    // The first ENOSYS is remembered, so later requests skip the call. The same request goes on to
    // the path-based way below. Threads that race here at worst repeat the failing call.
    if (mRootFd >= 0 && !mNoOpenat2.load(std::memory_order_relaxed)) {
        fd = OpenBeneath(mRootFd, inside.c_str());
        if (fd < 0 && errno == ENOSYS)
            mNoOpenat2 = true;
    }
    if (mRootFd < 0 || mNoOpenat2.load(std::memory_order_relaxed)) {
        // Without openat2: every link on the way must stay inside the served folder.
        std::error_code ec;
        // Unlike openat2 above, this way follows links, provided the final target lies in the same
        // served folder. O_NOFOLLOW then refuses a link put in place of the last component after
        // the check.
        const fs::path canonical = fs::canonical(*file, ec);
        if (ec || !IsWithin(canonical, mCanonicalRoot / *inside.begin()))
            return out;
        fd = ::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    }
    if (fd < 0) {
        // Missing, a link, or leading out of the root: not served. Anything else is a read error.
        if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP && errno != EXDEV && errno != EAGAIN &&
            errno != ENXIO && errno != EISDIR && errno != ENAMETOOLONG)
            out.error = std::error_code(errno, std::generic_category()).message();
        return out;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);  // a directory, FIFO or device is no file to serve
        return out;
    }
    // Size and time come from the open descriptor, not from the path, so they describe the file
    // actually sent even if the path has been replaced meanwhile. The descriptor passes to
    // OpenedFile and is not closed here.
    out.file = std::make_shared<platform::OpenedFile>(fd, static_cast<uint64_t>(info.st_size));
    out.modified = info.st_mtime;
    return out;
}

HttpServerResponse HttpServer::ServeFile(const std::string& relative,
                                         const HttpServerRequest& request) const {
    Opened opened = OpenServed(relative);
    if (!opened.file && opened.error.empty()) {
        mLogThrottle.Report(platform::LogType::Error, "HttpServer - File not found: ",
                            ForLog(opened.path.empty() ? "/" + relative : opened.path));
        return HttpServerResponse::Status(404);
    }
    auto fail = [&](const std::string& message) {
        mLogThrottle.Report(platform::LogType::Error,
                            "HttpServer error loading file: ", ForLog(opened.path) + " - " + message);
        return HttpServerResponse::Status(500);
    };
    if (!opened.file)
        return fail(opened.error);
    const fs::path name = fs::path(opened.path).filename();
    const auto type = ContentTypeFor(name.string());
    if (!type)
        return fail("no content type for the extension \"" + ForLog(name.extension().string()) + "\"");

    HttpServerResponse response;
    response.openedFile = std::move(opened.file);
    response.headers.reserve(5);
    response.headers.emplace_back("Content-Type", *type);
    response.headers.emplace_back("Date", CachedHttpDate());
    response.headers.emplace_back("Last-Modified", HttpDate(opened.modified));
    // The page is this origin; only a request made from it in CORS mode is told so.
    const std::string origin = request.Header("Origin");
    if (!origin.empty() && platform::EqualsIgnoreCase(origin, Origin())) {
        response.headers.emplace_back("Access-Control-Allow-Origin", Origin());
        // The headers differ with the Origin, so caches must not reuse this answer for a request
        // with another one.
        response.headers.emplace_back("Vary", "Origin");
    }
    return response;
}

const std::vector<std::string>& HttpServer::ServedFolders() {
    static const std::vector<std::string> folders = {"WebClient", "WebAssetStore", "translations"};
    return folders;
}

// Uses the last dot only: "App.JS" looks up ".js" and "a.min.map" looks up ".map". A name without
// a dot has no type.
std::optional<std::string> HttpServer::ContentTypeFor(std::string_view fileName) {
    const size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    const auto& types = ContentTypes();
    auto it = types.find(platform::ToLowerAscii(fileName.substr(dot)));
    if (it == types.end())
        return std::nullopt;
    return it->second;
}

const std::vector<std::string>& HttpServer::IndexFileNames() {
    static const std::vector<std::string> names = {"index.html", "index.htm", "default.html", "default.htm"};
    return names;
}

// The names come from fixed tables because the C library's formatted ones depend on the locale,
// while HTTP requires English. Time 0 has weekday 4, month 0 and year 70, which gives "Thu, 01 Jan
// 1970 00:00:00 GMT".
std::string HttpServer::HttpDate(std::time_t time) {
    std::tm utc{};
    ::gmtime_r(&time, &utc);
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return fmt::format("{0}, {1:02} {2} {3:04} {4:02}:{5:02}:{6:02} GMT", days[utc.tm_wday], utc.tm_mday,
                       months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

}  // namespace Lumaro::Client::GameHost

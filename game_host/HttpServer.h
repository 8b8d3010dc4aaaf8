#pragma once
// The local web server: serves the room's web client and the downloaded game files from the
// app's persistent data directory to the app's own web view, on the loopback address only, and
// gives the web client its commands into the app:
//
//   rmb?rmbData=..&peerId=..      a message for the room bus
//   start_device_motion?interval=..,  stop_device_motion
//   load_complete                 the index page has loaded
//   vibrate
//   log?type=..&msg=..&time=..&line=..
//   locale                        answers the locale code
//
// Commands answer 200 with an empty body at once and act afterwards on the main loop. Only the
// app's own page may give them:
// - every request whose Host is not this server's loopback name and port (127.0.0.1 or
//   localhost) is answered 403, files included, so a rebinding DNS name reaches nothing;
// - a command that a browser marks as coming from another site (an Origin other than this
//   server's, a Sec-Fetch-Site other than "same-origin" or "none") is answered 403;
// - a command must carry this run's capability cookie (CAPABILITY_COOKIE), which the app puts in
//   its own web view's cookie store only (HttpOnly, SameSite=Strict); without it 403.
// "lumaro_instance" answers this server's random instance value, so the app can tell that the
// server answering on the port is its own before it loads a page from it.
//
// Threads: requests are handled on the listener's worker threads, several at once; they touch
// only files and the values fixed at creation, and hand everything else to the main loop.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game_host/WebClientCommands.h"
#include "platform/HttpServer.h"
#include "platform/LogThrottle.h"
#include "platform/TaskController.h"

namespace Lumaro::Client::GameHost {

class HttpServer {
public:
    static constexpr const char* LISTEN_ADDRESS = "127.0.0.1";
    static constexpr const char* CAPABILITY_COOKIE = "lumaro_local";
    static constexpr const char* INSTANCE_ROUTE = "lumaro_instance";

    using ListenerFactory = std::function<std::unique_ptr<platform::IHttpServer>()>;

    struct Options {
        std::string DocumentRoot;          // the persistent data directory
        uint16_t Port = 0;                 // 0: any free port
        bool FallBackToFreePort = true;    // when Port is taken
        unsigned MaxQueuedCommands = 256;  // commands waiting for the main loop; more are answered 503
        unsigned MaxConnections = 512;
        unsigned IdleTimeoutSeconds = 10;  // a connection silent this long is closed
        // The cookie value commands must carry; empty: a random one of this server's own.
        std::string Capability;
        unsigned Threads = 4;
        // Makes the HTTP server to listen with (the composition root's); without one nothing
        // listens and StartServer fails.
        ListenerFactory Listener;
    };

    // `localeText` is what "locale" answers, fixed for the server's life. The collaborators must
    // outlive the server.
    HttpServer(Options options, std::string localeText, platform::TaskController& mainThread, IRmbSink& rmb,
               IVibration& vibration);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Remembers the game controller and starts listening; false (logged) when the port cannot be
    // bound. Main thread.
    bool StartServer(IWebClientCommands& htmlGame, std::string* error = nullptr);
    // Stops listening and waits for running handlers; commands not yet run are dropped. Main thread.
    void Stop();
    bool Listening() const;
    // Whether the server answering on Port() is this one (asks its instance route). Blocks for
    // at most `timeout`; main thread.
    bool AnswersAsThisServer(std::chrono::milliseconds timeout = std::chrono::milliseconds(500)) const;
    const std::string& Capability() const { return mCapability; }

    uint16_t Port() const;        // the bound port, 0 when not listening
    std::string BaseUrl() const;  // "http://127.0.0.1:PORT/"
    std::string Origin() const;   // "http://127.0.0.1:PORT"

    // Answers one request (any thread).
    platform::HttpServerResponse Handle(const platform::HttpServerRequest& request) const;

    // The content type served for a file name by its extension (ignoring case); none for a type
    // that is not served.
    static std::optional<std::string> ContentTypeFor(std::string_view fileName);
    static const std::vector<std::string>& IndexFileNames();
    static std::string HttpDate(std::time_t time);  // RFC 1123
    // Longest piece of a request (a path, a header) written to the log.
    static constexpr size_t MAX_LOGGED_TEXT = 256;
    // Memory for one connection's request line and headers (a longer request is refused).
    static constexpr size_t CONNECTION_MEMORY_BYTES = 32 * 1024;
    // The folders of the data directory that are served; everything else answers 404.
    static const std::vector<std::string>& ServedFolders();

    // Writes the counts of coalesced log lines whose second is over (each frame). Main thread.
    void FlushLog();

private:
    // Main-thread targets of the commands; commands posted before a Stop find them gone.
    struct Targets {
        IWebClientCommands* game = nullptr;
        IRmbSink* rmb = nullptr;
        IVibration* vibration = nullptr;
    };

    platform::HttpServerResponse HandleCommand(const std::string& route,
                                               const platform::HttpServerRequest& request) const;
    // A served file opened for reading; no file when it is not served (or `error` says why not).
    struct Opened {
        std::shared_ptr<platform::OpenedFile> file;
        std::string path;   // for the log
        std::string error;  // a read error of a served file
        std::time_t modified = 0;
    };
    Opened OpenServed(std::string_view relative) const;
    platform::HttpServerResponse ServeFile(const std::string& relative,
                                           const platform::HttpServerRequest& request) const;
    bool Listen(uint16_t port, std::string* reason);
    bool ForThisHost(std::string_view host) const;
    bool FromThePage(const platform::HttpServerRequest& request) const;
    bool HoldsTheCapability(const platform::HttpServerRequest& request) const;
    // The file at `relative` under the document root, none when it would lie outside.
    std::optional<std::filesystem::path> Resolve(std::string_view relative) const;
    // False when the queue is full.
    bool Post(std::function<void(Targets&)> action) const;

    const Options mOptions;
    const std::filesystem::path mRoot;           // lexically normal, absolute
    const std::filesystem::path mCanonicalRoot;  // with links resolved
    const std::string mLocaleText;
    const std::string mCapability;
    const std::string mInstanceNonce;
    platform::TaskController::Poster mPoster;
    IRmbSink& mRmb;
    IVibration& mVibration;

    // Failing requests repeat: like lines are coalesced to one a second.
    mutable platform::LogThrottle mLogThrottle;
    const int mRootFd;  // the document root, opened once; files are opened beneath it
    mutable std::atomic<bool> mNoOpenat2{false};
    std::shared_ptr<std::atomic<unsigned>> mQueued = std::make_shared<std::atomic<unsigned>>(0);
    std::unique_ptr<platform::IHttpServer> mListener;
    std::shared_ptr<Targets> mTargets;  // set before the listener starts, read by its threads
    // The port requests are checked against: the configured one from the start, an ephemeral one
    // once bound (until then commands carrying an Origin are refused).
    std::atomic<uint16_t> mBoundPort{0};
};

}  // namespace Lumaro::Client::GameHost

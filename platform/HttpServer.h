#pragma once
// The HTTP server: a handler called on the server's worker threads for every request.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/HttpClient.h"  // HttpHeaders and the header helpers

namespace platform {

struct HttpServerRequest {
    std::string method;  // as sent, e.g. "GET"
    std::string target;  // the raw request target, still percent-escaped, with its query
    std::string path;    // target up to "?", still percent-escaped
    std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
    HttpHeaders headers;
    std::string body;
    std::string remoteAddress;

    // The first query value called `name` (exact case), empty when absent.
    std::string QueryValue(std::string_view name) const;
    bool HasQuery(std::string_view name) const;
    std::string Header(std::string_view name) const { return FindHeader(headers, name); }
};

// A file opened by a handler, handed to the server with the response, which sends and closes it.
class OpenedFile {
public:
    OpenedFile(int fd, uint64_t size) : mFd(fd), mSize(size) {}
    ~OpenedFile();
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    int Fd() const { return mFd; }
    uint64_t Size() const { return mSize; }
    // Gives up the descriptor (the caller closes it now).
    int Release() {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }

private:
    int mFd;
    uint64_t mSize;
};

struct HttpServerResponse {
    int status = 200;
    HttpHeaders headers;  // Content-Length is computed by the server
    std::string body;
    // When set, the body is this file (from fileOffset to its end), sent straight from the file by
    // the kernel. A file that cannot be opened is answered 500.
    std::string filePath;
    uint64_t fileOffset = 0;
    // Or a file the handler opened already (whole), so it is not opened twice.
    std::shared_ptr<OpenedFile> openedFile;
    // Or a body made as it goes (a server-sent event stream), sent chunked: called again and again
    // on the connection's thread, it appends the next piece to `out` and returns true, or returns
    // false to end the body. It may wait for its next piece, so it wants threadPerConnection (a
    // pooled thread would hold up its other connections meanwhile), and its owner must wake it
    // before stopping the server. Destroyed once the connection is done with it.
    std::function<bool(std::string& out)> stream;

    static HttpServerResponse Text(int status, std::string body,
                                   std::string contentType = "text/plain; charset=utf-8");
    static HttpServerResponse Json(int status, std::string body);
    static HttpServerResponse File(std::string path, std::string contentType);
    static HttpServerResponse Status(int status);  // empty body
};

// May run on several worker threads at once; must not touch main-thread objects (post through the
// TaskController instead).
using HttpHandler = std::function<HttpServerResponse(const HttpServerRequest&)>;

struct HttpServerOptions {
    std::string bindAddress = "127.0.0.1";  // IPv4 or IPv6 literal
    uint16_t port = 0;                      // 0: any free port; see IHttpServer::Port
    unsigned threads = 4;
    // Each connection on a thread of its own (`threads` is then unused): a handler that blocks holds
    // up its own connection only, where a pooled thread would hold up every connection it serves.
    // For servers whose handlers sleep (the stand-in services' delay faults).
    bool threadPerConnection = false;
    uint64_t maxBodyBytes = 16u << 20;  // larger request bodies are answered 413
    unsigned idleTimeoutSeconds = 60;   // a connection silent for this long is closed
    unsigned maxConnections = 0;        // connections open at once; 0: the library's default
    size_t connectionMemoryBytes = 0;   // per connection (request line and headers); 0: default
    // Whether requests for a path get their body; none: all do. Others' bodies are read and dropped
    // as they arrive, so they take no memory.
    std::function<bool(std::string_view path)> readsBody = {};
};

class IHttpServer {
public:
    virtual ~IHttpServer() = default;
    // False with a reason in `error` when it cannot listen (address in use, bad address).
    virtual bool Start(const HttpServerOptions& options, HttpHandler handler,
                       std::string* error = nullptr) = 0;
    // Stops listening and waits for running handlers; no handler runs after it returns.
    virtual void Stop() = 0;
    virtual bool Running() const = 0;
    virtual uint16_t Port() const = 0;  // the bound port, 0 when not running
};

// Dispatches by path prefix (PathUnderPrefix); the longest match wins. Routes
// are added before the server starts; Handle is then safe on any thread.
class HttpRouter {
public:
    HttpRouter& Add(std::string prefix, HttpHandler handler);
    HttpRouter& SetFallback(HttpHandler handler);  // default: 404 with an empty body
    HttpServerResponse Handle(const HttpServerRequest& request) const;
    HttpHandler AsHandler() const;  // refers to this router, which must outlive the server

    // The path below a matched prefix: "/portal/api/x" under "/portal" is "/api/x".
    static std::string_view Below(std::string_view path, std::string_view prefix);

private:
    std::vector<std::pair<std::string, HttpHandler>> mRoutes;
    HttpHandler mFallback;
};

// Whether `path` is `prefix` or lies below it: "/portal" (or "/portal/") matches "/portal" and
// "/portal/x", not "/portals"; "" and "/" match every path.
bool PathUnderPrefix(std::string_view path, std::string_view prefix);

// Splits "a=1&b=x%20y" into decoded pairs ("+" is a space); a part without "=" has an empty value.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query);

}  // namespace platform

#pragma once
// The HTTP client: asynchronous requests whose completions run on the main thread.
//
//   platform::HttpRequest request = platform::HttpRequest::Get(url);
//   request.timeoutSeconds = 20;
//   auto handle = client.Send(std::move(request), [](const platform::HttpResponse& r) {
//       if (r.Ok()) Use(r.Text()); else Debug::LogWarning(r.error);
//   });
//   handle.Abort();  // completion then reports "Request aborted" unless it already finished
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Task.h"

namespace platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The value of the first header called `name`, compared ignoring ASCII case; empty when absent.
std::string FindHeader(const HttpHeaders& headers, std::string_view name);
bool HasHeader(const HttpHeaders& headers, std::string_view name);
// Replaces every header called `name` (ignoring case) by one with this value.
void SetHeader(HttpHeaders& headers, std::string_view name, std::string value);

enum class HttpMethod { Get, Post, Put, Delete, Head };
const char* HttpMethodName(HttpMethod method);

// "application/x-www-form-urlencoded" fields in insertion order, values as UTF-8.
class UrlEncodedForm {
public:
    UrlEncodedForm& Add(std::string name, std::string value);
    bool Empty() const { return mFields.empty(); }
    // name=value pairs joined by "&"; unreserved characters kept, space as "+", the rest %XX.
    std::string Encode() const;
    static constexpr const char* CONTENT_TYPE = "application/x-www-form-urlencoded";

private:
    std::vector<std::pair<std::string, std::string>> mFields;
};

// "multipart/form-data" with a random boundary.
class MultipartForm {
public:
    MultipartForm();
    MultipartForm& AddField(std::string name, std::string value);
    MultipartForm& AddFile(std::string name, std::string fileName, std::string bytes,
                           std::string contentType = "application/octet-stream");
    std::string Encode() const;
    std::string ContentType() const;  // includes the boundary
    const std::string& Boundary() const { return mBoundary; }

private:
    struct Part {
        std::string name, value, fileName, contentType;
        bool isFile = false;
    };
    std::string mBoundary;
    std::vector<Part> mParts;
};

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    HttpHeaders headers;  // sent in this order
    std::string body;     // raw bytes; sent for POST and PUT, and for DELETE when not empty
    // 0: no limit. Covers the whole exchange, connecting included.
    double timeoutSeconds = 0;
    // When set, a successful (2xx) body streams into this file instead of memory: it is written
    // beside it first and renamed into place once complete, so the path never holds a partial
    // download. Error bodies stay in memory.
    std::string downloadPath;
    // Main thread; received and expected body bytes (expected is 0 when unknown). Coalesced: a
    // slow main loop sees fewer calls, the last one always before the completion.
    std::function<void(uint64_t received, uint64_t expected)> onProgress;
    // When set, a successful (2xx) body is handed over piece by piece as it arrives instead of
    // being kept: main thread, in order, every piece before the completion. For long-lived
    // answers such as a server-sent event stream; the response's body stays empty.
    std::function<void(const std::string& piece)> onBodyData;

    static HttpRequest Get(std::string url);
    static HttpRequest Delete(std::string url);
    static HttpRequest Post(std::string url, std::string body, std::string contentType);
    static HttpRequest Put(std::string url, std::string body, std::string contentType);
    // A body and its Content-Type header.
    void SetBody(std::string bytes, std::string_view contentType);
    void SetForm(const UrlEncodedForm& form);
    void SetMultipart(const MultipartForm& form);
};

// The finished exchange.
struct HttpResponse {
    std::string url;
    int statusCode = 0;        // 0 when no answer arrived
    std::string statusLine;    // e.g. "HTTP/1.1 409 Conflict"; of the final answer after redirects
    HttpHeaders headers;       // of the final answer, in arrival order
    std::string body;          // bytes; empty when streamed to downloadPath
    std::string downloadPath;  // the written file, when the request asked for one and succeeded
    // Empty on success. For an HTTP error status the status line (which contains the code, e.g.
    // "HTTP/1.1 404 Not Found"); otherwise the transport's message.
    std::string error;
    bool timedOut = false;
    bool aborted = false;

    bool Ok() const { return error.empty(); }
    // A response header ignoring case; the pseudo-header "status" gives the status line.
    std::string Header(std::string_view name) const;
    std::string_view Text() const { return body; }
    std::span<const std::uint8_t> Bytes() const {
        return {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()};
    }
};

using HttpCompletion = std::function<void(const HttpResponse&)>;

// Control over one request in flight; copies refer to the same request. Dropping every handle
// does not cancel the request.
class HttpRequestHandle {
public:
    class Control {
    public:
        virtual ~Control() = default;
        virtual void Abort() = 0;
    };
    HttpRequestHandle() = default;
    explicit HttpRequestHandle(std::shared_ptr<Control> control) : mControl(std::move(control)) {}
    // Any thread. The completion then runs once with `aborted` set and the error
    // "Request aborted", unless the request had already finished.
    void Abort() const {
        if (mControl)
            mControl->Abort();
    }
    bool Valid() const { return mControl != nullptr; }

private:
    std::shared_ptr<Control> mControl;
};

class IHttpClient {
public:
    virtual ~IHttpClient() = default;
    // Any thread. The completion is called exactly once, on the main thread, in a later frame;
    // never from inside Send.
    virtual HttpRequestHandle Send(HttpRequest request, HttpCompletion completion) = 0;
};

// For coroutines: `auto response = co_await SendAsync(client, request);`
AsyncResult<std::shared_ptr<const HttpResponse>> SendAsync(IHttpClient& client, HttpRequest request);

// The standard reason phrase of a status code ("Not Found"), empty when unknown.
const char* HttpReasonPhrase(int statusCode);

}  // namespace platform

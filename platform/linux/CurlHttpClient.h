#pragma once
// The HTTP client on libcurl's multi interface: one worker thread runs every transfer; completions
// are posted to the main thread through the TaskController. No proxy; TLS peers are verified;
// only http and https, also when following redirects.
#include <cstddef>
#include <memory>
#include <string>

#include "platform/HttpClient.h"
#include "platform/TaskController.h"

namespace platform::linux_impl {

struct CurlHttpClientOptions {
    long maxRedirects = 10;
    double connectTimeoutSeconds = 30;
    std::string userAgent = "lumaro";  // sent unless the request has its own User-Agent
};

class CurlHttpClient final : public IHttpClient {
public:
    explicit CurlHttpClient(TaskController& tasks, CurlHttpClientOptions options = {});
    // Stops the worker. Transfers still running are dropped without calling their completions;
    // completions already posted still run.
    ~CurlHttpClient() override;
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    HttpRequestHandle Send(HttpRequest request, HttpCompletion completion) override;

    // Requests sent whose completion has not been posted yet.
    size_t InFlight() const;

    struct Worker;

private:
    std::shared_ptr<Worker> mWorker;
};

}  // namespace platform::linux_impl

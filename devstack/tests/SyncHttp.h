/*
 * Turns the callback-based HTTP client into blocking calls for tests. Get, Post and Put build a
 * request, add the Authorization header when one is given, and pass it to Send, which steps the
 * task queue on the calling thread until the response is there. A completion that does not arrive
 * in time comes back as a response with its error text set, so the caller looks at the response
 * and not for an exception.
 */
#pragma once
// The project's HTTP client used synchronously: the test thread is the main loop and steps the
// task queue until the completion has run.
#include <chrono>
#include <optional>
#include <thread>

#include "platform/HttpClient.h"
#include "platform/TaskController.h"
#include "platform/linux/CurlHttpClient.h"

namespace Lumaro::DevStack::test {

class SyncHttp {
public:
    SyncHttp() : mClient(mTasks) {}

    platform::HttpResponse Send(platform::HttpRequest request) {
        // Replaces whatever time-out the caller set, so the request gives up well before the 30
        // second bound below.
        request.timeoutSeconds = 10;
        std::optional<platform::HttpResponse> result;
        mClient.Send(std::move(request), [&](const platform::HttpResponse& r) { result = r; });
        // The request's own time-out ends the wait; this bound only guards against a lost completion.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!result && std::chrono::steady_clock::now() < deadline) {
            mTasks.Update();
            // Looked at again after Update, so a result delivered in this step returns without one
            // more sleep.
            if (!result)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!result) {
            platform::HttpResponse lost;
            lost.error = "completion never ran";
            return lost;
        }
        return *result;
    }

    platform::HttpResponse Get(const std::string& url, const std::string& authorization = {}) {
        auto request = platform::HttpRequest::Get(url);
        if (!authorization.empty())
            request.headers.emplace_back("Authorization", authorization);
        return Send(std::move(request));
    }

    platform::HttpResponse Post(const std::string& url, std::string body, const std::string& contentType,
                                const std::string& authorization = {}) {
        auto request = platform::HttpRequest::Post(url, std::move(body), contentType);
        if (!authorization.empty())
            request.headers.emplace_back("Authorization", authorization);
        return Send(std::move(request));
    }

    platform::HttpResponse Put(const std::string& url, std::string body,
                               const std::string& authorization = {}) {
        auto request = platform::HttpRequest::Put(url, std::move(body), "application/json");
        if (!authorization.empty())
            request.headers.emplace_back("Authorization", authorization);
        return Send(std::move(request));
    }

private:
    // Declared before mClient, which is constructed from it: members are destroyed in reverse, so
    // the client goes while its queue still exists.
    platform::TaskController mTasks;
    platform::linux_impl::CurlHttpClient mClient;
};

}  // namespace Lumaro::DevStack::test

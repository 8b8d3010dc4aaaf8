/*
 * Keeps one process-wide queue of HTTP requests and runs them in the order they were added.
 * Request, Get and Post only append; Update takes one request off the front, executes it and hands
 * the outcome to its callback. One mutex guards both the queue and the executor, and it is held
 * just long enough to take what is needed, not during the HTTP call or the callback.
 */
#include "bus/RestAccess.h"

#include <deque>
#include <mutex>

#include "bus/BusException.h"

namespace BusClient {

namespace {

struct Queue {
    std::mutex lock;  // guards requests and executor
    std::deque<RestAccess::RequestInfo> requests;
    std::shared_ptr<IHttpExecutor> executor;
};

// The local static is built on first use, which C++ makes thread-safe, so requests may be queued
// even during static initialisation elsewhere.
Queue& Requests() {
    static Queue queue;
    return queue;
}

}  // namespace

void RestAccess::Request(Callback callback, const std::string& url, const std::string& method,
                         std::optional<nlohmann::json> body, std::optional<Headers> headers,
                         int32_t timeout) {
    Queue& queue = Requests();
    std::lock_guard guard(queue.lock);
    queue.requests.push_back(
        {url, method, std::move(body), std::move(headers), timeout, std::move(callback)});
}

void RestAccess::Get(Callback callback, const std::string& url, std::optional<Headers> headers,
                     int32_t timeout) {
    Request(std::move(callback), url, GETMethod, std::nullopt, std::move(headers), timeout);
}

void RestAccess::Post(Callback callback, const std::string& url, std::optional<nlohmann::json> body,
                      std::optional<Headers> headers, int32_t timeout) {
    Request(std::move(callback), url, POSTMethod, std::move(body), std::move(headers), timeout);
}

void RestAccess::SetExecutor(std::shared_ptr<IHttpExecutor> executor) {
    Queue& queue = Requests();
    std::lock_guard guard(queue.lock);
    queue.executor = std::move(executor);
}

// A request that Update is executing has already left the queue and is not counted.
size_t RestAccess::Pending() {
    Queue& queue = Requests();
    std::lock_guard guard(queue.lock);
    return queue.requests.size();
}

// Dropped requests never get their callback called; one already taken by Update still runs to its
// end.
void RestAccess::Clear() {
    Queue& queue = Requests();
    std::lock_guard guard(queue.lock);
    queue.requests.clear();
}

void RestAccess::Update(const Logger& log) {
    RequestInfo info;
    std::shared_ptr<IHttpExecutor> executor;
    {
        Queue& queue = Requests();
        std::lock_guard guard(queue.lock);
        if (queue.requests.empty()) {
            return;
        }
        info = std::move(queue.requests.front());
        queue.requests.pop_front();
        // Update's own shared_ptr keeps the executor alive if SetExecutor replaces it during the
        // call.
        executor = queue.executor;
    }

    bool success = false;
    std::string text;
    // An empty url sends nothing, yet the callback still runs, with false and an empty text.
    if (info.url.empty()) {
        LogInfo(log, "[BusClient] Executed null url request, dummy?");
    } else {
        LogInfo(log, "[BusClient] Executing {0} http request {1}", info.method, info.url);
        // Whatever is not exactly "POST" is sent as GET.
        const std::string method = info.method == POSTMethod ? POSTMethod : GETMethod;
        // Filled only once the request is fully built, so the handler below can tell whether there
        // is a url to report.
        std::optional<HttpRequest> request;
        try {
            HttpRequest built;
            built.url = info.url;
            built.method = method;
            if (info.headers) {
                built.headers = *info.headers;
            }
            // Appended after the caller's headers without replacing a content-type among them.
            built.headers.emplace_back("content-type", JSONContentType);
            if (info.bodyObject) {
                built.body = info.bodyObject->dump();
            }
            built.timeoutMs = info.timeout;
            request = std::move(built);
            if (!executor) {
                throw BusException("No HTTP executor is configured");
            }
            const HttpResponse response = executor->Execute(*request);
            // A completed exchange counts as success whatever its status; the callback sees only
            // the body.
            if (response.completed) {
                LogInfo(log, "[BusClient] Got Response {0} from Server for {1} => {2} ", response.status,
                        method, info.url);
                text = response.body;
                success = true;
            } else {
                text = Format(
                    "[BusClient] Got Error Response {0} from Server while trying to execute {1} => {2}\n{3}",
                    response.status, method, info.url,
                    response.error.empty() ? std::string("No error Message") : response.error);
                LogError(log, "{0}", text);
            }
        } catch (const std::exception& e) {
            text.clear();
            if (request) {
                // The number is the configured limit; this text heads each exception raised after
                // the request was built, not just timeouts.
                text = Format("Request Timeout: {0}\nRequest Uri: {1}", info.timeout, request->url);
            }
            text += Format("\n{0}\n{1}", e.what(), StackTraceOf(e));
            success = false;
        }
    }
    LogInfo(log, "[BusClient] Executed http request {0}, res message = {1}", info.url, text);
    // Runs outside the lock, so a callback may queue another request without deadlock, and outside
    // the try, so what it throws reaches Update's caller.
    if (info.callback) {
        info.callback(success, text);
    }
}

}  // namespace BusClient

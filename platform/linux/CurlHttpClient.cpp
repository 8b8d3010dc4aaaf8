/*
 * Runs HTTP transfers on one worker thread around a curl multi handle and posts their results back
 * through a task poster. Send packs a request into a Transfer, queues it under a lock and wakes
 * the worker, whose loop starts it, lets curl drive it through the header, body and progress
 * callbacks, and then finishes and delivers it. Aborts take the same route as ids in a second
 * queue. The table of active transfers and the easy handles belong to the worker thread, so other
 * threads touch only the locked queues, the atomics and the wakeup call.
 */
#include "platform/linux/CurlHttpClient.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/Debug.h"
#include "platform/Text.h"

namespace platform::linux_impl {

namespace {

// Least time between two running progress posts of one transfer, so at most about 20 a second. The
// final post does not wait for it.
constexpr auto kProgressInterval = std::chrono::milliseconds(50);
// A body announced up to this size gets its memory at once instead of growing.
constexpr curl_off_t kMaxReserve = curl_off_t(256) << 20;
// Larger reads than curl's default 16 KiB: fewer calls on big downloads, still small per transfer.
constexpr long kReceiveBufferBytes = 64 << 10;

// Shared between the worker (writer) and the main thread (the callback).
struct Progress {
    std::function<void(uint64_t, uint64_t)> callback;  // main thread only
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> expected{0};
    // True while a progress post is waiting to run, which keeps a slow main thread from collecting
    // a backlog of them.
    std::atomic<bool> posted{false};
    std::chrono::steady_clock::time_point lastPost{};  // worker only
};

// One request from Send to its completion. Curl keeps raw pointers to this object and to its
// buffers, so it must not move in memory; it is passed around by unique_ptr, which leaves the
// address unchanged.
struct Transfer {
    uint64_t id = 0;
    HttpRequest request;
    HttpCompletion completion;
    CURL* easy = nullptr;
    // Curl does not copy this list, so it has to live as long as the transfer does.
    curl_slist* headerList = nullptr;
    HttpResponse response;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::shared_ptr<Progress> progress;
    // The request's onBodyData, shared with the pieces posted to the main thread.
    std::shared_ptr<std::function<void(const std::string&)>> bodySink;
    TaskController::Poster* poster = nullptr;  // the worker's, for the pieces
    bool streaming = false;                    // this answer's body goes to bodySink

    // Downloads to a file: the body goes to tempPath and is renamed to the target when complete.
    bool bodyDecided = false;
    bool toFile = false;
    // Not empty means that a temporary file exists which the destructor has to remove. It is
    // cleared once the file has been renamed or when creating it failed.
    std::string tempPath;
    int fd = -1;
    std::string fileError;

    // Cleans up whatever the transfer still holds, so failed, aborted and dropped downloads leave
    // no partial file behind. The easy handle must already be out of the multi handle here.
    ~Transfer() {
        if (fd >= 0)
            ::close(fd);
        if (!tempPath.empty())
            ::unlink(tempPath.c_str());
        if (headerList)
            curl_slist_free_all(headerList);
        if (easy)
            curl_easy_cleanup(easy);
    }
};

std::string Trim(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\r' || text[b] == '\n'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r' || text[e - 1] == '\n'))
        --e;
    return std::string(text.substr(b, e - b));
}

// Curl calls this for each header line, the status line included. For "HTTP/1.1 404 Not Found" the
// first space is at index 8 and atoi reads 404 from there, stopping at the next space.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    std::string line = Trim(std::string_view(data, bytes));
    if (line.rfind("HTTP/", 0) == 0) {
        // A new answer (after a redirect or an interim 1xx): only the last one counts.
        t->response.statusLine = line;
        t->response.headers.clear();
        size_t space = line.find(' ');
        t->response.statusCode = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
    } else if (size_t colon = line.find(':'); colon != std::string::npos && colon > 0) {
        // Split at the first colon only, so "Host: a:80" gives the name "Host" and the value
        // "a:80".
        t->response.headers.emplace_back(Trim(std::string_view(line).substr(0, colon)),
                                         Trim(std::string_view(line).substr(colon + 1)));
    }
    // Any other count would make curl fail the transfer.
    return bytes;
}

// The temporary file lies next to the target, so the later rename stays within one directory and
// replaces the target in one step. mkostemp writes the real name over the X characters in tempPath
// and creates the file with mode 0600, which is then widened to 0644.
bool OpenTempFile(Transfer& t) {
    t.tempPath = t.request.downloadPath + ".XXXXXX";
    t.fd = ::mkostemp(t.tempPath.data(), O_CLOEXEC);
    if (t.fd < 0) {
        t.fileError = "cannot create " + t.tempPath + ": " + std::strerror(errno);
        // Nothing was created, so the destructor must have nothing to unlink.
        t.tempPath.clear();
        return false;
    }
    ::fchmod(t.fd, 0644);
    return true;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    // Where the body goes is settled once, on its first piece, when the status is known. Only a
    // 2xx answer goes to the file or the sink; the body of an error answer is collected in memory,
    // so a 404 page never ends up in the download target.
    if (!t->bodyDecided) {
        t->bodyDecided = true;
        long code = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
        t->toFile = !t->request.downloadPath.empty() && code >= 200 && code < 300;
        t->streaming = t->bodySink && code >= 200 && code < 300;
        if (t->toFile && !OpenTempFile(*t))
            return 0;  // ends the transfer with a write error
        // Stays -1 when the server announces no length; the body then simply grows as it arrives.
        curl_off_t length = -1;
        curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (!t->toFile && length > 0 && length <= kMaxReserve)
            t->response.body.reserve(static_cast<size_t>(length));
    }
    if (t->streaming) {
        // The piece is copied because curl's buffer is valid only during this call, and the shared
        // sink stays alive until the posted task has run, even if the transfer is gone by then.
        t->poster->Post([sink = t->bodySink, piece = std::string(data, bytes)] { (*sink)(piece); });
        return bytes;
    }
    if (!t->toFile) {
        t->response.body.append(data, bytes);
        return bytes;
    }
    size_t done = 0;
    // write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from where it stopped until the whole piece is stored.
    while (done < bytes) {
        ssize_t n = ::write(t->fd, data + done, bytes - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            t->fileError = "cannot write " + t->tempPath + ": " + std::strerror(errno);
            // A count short of the piece ends the transfer with a write error. Finish then reports
            // fileError, which names the real cause.
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    return bytes;
}

// Only records the counts; the worker loop posts them to the main thread at a bounded rate.
int OnProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    // Total is 0 while the size is unknown, so the callback can see an expected count of 0.
    // Returning anything but 0 would abort the transfer.
    Progress& p = *static_cast<Transfer*>(user)->progress;
    p.received = static_cast<uint64_t>(now);
    p.expected = static_cast<uint64_t>(total);
    return 0;
}

}  // namespace

struct CurlHttpClient::Worker {
    TaskController::Poster poster;
    CurlHttpClientOptions options;
    CURLM* multi = nullptr;
    std::thread thread;

    std::mutex lock;  // guards incoming, aborts and stopping
    std::vector<std::unique_ptr<Transfer>> incoming;
    std::vector<uint64_t> aborts;
    bool stopping = false;

    std::atomic<uint64_t> nextId{1};
    // Raised in Send and lowered in Deliver.
    std::atomic<size_t> inFlight{0};
    std::unordered_map<uint64_t, std::unique_ptr<Transfer>> active;  // worker thread only

    ~Worker() {
        if (multi)
            curl_multi_cleanup(multi);
    }

    // May be called from any thread. If the worker is not waiting in curl_multi_poll at that
    // moment, its next poll returns at once, so a wakeup is not lost.
    void Wake() { curl_multi_wakeup(multi); }

    // Only notes the id; the worker does the abort, because the easy handle may not be touched
    // from another thread while it is running.
    void RequestAbort(uint64_t id) {
        {
            std::lock_guard g(lock);
            aborts.push_back(id);
        }
        Wake();
    }

    void Run();
    void Start(std::unique_ptr<Transfer> t);
    void Finish(Transfer& t, CURLcode result, bool aborted);
    void Deliver(std::unique_ptr<Transfer> t);
    void PostProgress(Transfer& t, bool final);
};

namespace {
// Holds the worker weakly, so a request handle may outlive the client; Abort then does nothing.
class TransferControl final : public HttpRequestHandle::Control {
public:
    TransferControl(std::weak_ptr<CurlHttpClient::Worker> worker, uint64_t id)
        : mWorker(std::move(worker)), mId(id) {}
    void Abort() override {
        if (auto w = mWorker.lock())
            w->RequestAbort(mId);
    }

private:
    std::weak_ptr<CurlHttpClient::Worker> mWorker;
    uint64_t mId;
};
}  // namespace

// Final posts go out unconditionally with the counts captured now, so the last numbers are
// reported even right after a throttled post. Other posts are limited by time and by the posted
// flag.
void CurlHttpClient::Worker::PostProgress(Transfer& t, bool final) {
    Progress& p = *t.progress;
    auto now = std::chrono::steady_clock::now();
    if (final) {
        auto progress = t.progress;
        uint64_t received = p.received, expected = p.expected;
        poster.Post([progress, received, expected] { progress->callback(received, expected); });
        return;
    }
    // The order matters: exchange runs only once the interval has passed. The other way round, a
    // call that came too early would set the flag without posting, and no task would ever clear
    // it.
    if (now - p.lastPost < kProgressInterval || p.posted.exchange(true))
        return;
    p.lastPost = now;
    auto progress = t.progress;
    poster.Post([progress] {
        // Cleared before the counts are read, so the worker can queue another post for counts that
        // arrive during the callback.
        progress->posted = false;
        progress->callback(progress->received, progress->expected);
    });
}

// Configures the easy handle and adds it to the multi handle. Failures also go through Finish, so
// the caller gets a completion with an error in those cases too.
void CurlHttpClient::Worker::Start(std::unique_ptr<Transfer> owned) {
    Transfer& t = *owned;
    const HttpRequest& r = t.request;
    t.response.url = r.url;
    t.easy = curl_easy_init();
    if (!t.easy) {
        std::snprintf(t.errorBuffer, sizeof t.errorBuffer, "cannot create a transfer");
        // Finish delivers only what it finds in active, so the transfer is entered even though it
        // never started. The reference t stays valid, since only the pointer moves.
        active.emplace(t.id, std::move(owned));
        Finish(t, CURLE_FAILED_INIT, false);
        return;
    }
    CURL* e = t.easy;
    t.poster = &poster;
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    // Lets Run get from a finished easy handle back to its Transfer.
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
    // Keeps curl from using signals for timeouts, which would not work in a program with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, options.maxRedirects);
    curl_easy_setopt(e, CURLOPT_PROXY, "");  // no proxy, whatever the environment says
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    long connectMs = static_cast<long>(options.connectTimeoutSeconds * 1000);
    if (r.timeoutSeconds > 0) {
        // Curl reads 0 as no limit, so a tiny positive timeout such as 0.0004 s is raised to 1 ms
        // instead of becoming endless.
        long timeoutMs = std::max(1L, static_cast<long>(r.timeoutSeconds * 1000));
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs);
        // Connecting may not take longer than the whole request: with a 30 s connect limit and a 5
        // s request timeout, both become 5000 ms.
        connectMs = std::min(connectMs, timeoutMs);
    }
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    if (t.progress) {
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &OnProgress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    }
    switch (r.method) {
        case HttpMethod::Get:
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
            break;
        case HttpMethod::Head:
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
            break;
        case HttpMethod::Post:
        case HttpMethod::Put:
        case HttpMethod::Delete:
            // POSTFIELDS below turns the request into a POST, and CUSTOMREQUEST replaces just the
            // method word, so PUT and DELETE with a body are sent as a POST under another name.
            if (r.method != HttpMethod::Post)
                curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, HttpMethodName(r.method));
            if (r.method != HttpMethod::Delete || !r.body.empty()) {
                // The explicit size lets the body hold zero bytes. Curl does not copy the data,
                // which therefore has to stay in t.request unchanged. An empty POST or PUT still
                // takes this path and sends a length of 0.
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
                curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
            }
            break;
    }
    bool hasAgent = false;
    for (const auto& [name, value] : r.headers) {
        // "Name;" is curl's way of sending a header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        t.headerList = curl_slist_append(t.headerList, line.c_str());
        hasAgent = hasAgent || EqualsIgnoreCase(name, "User-Agent");
    }
    // A name with nothing after the colon tells curl to leave out the header it would add itself.
    t.headerList = curl_slist_append(t.headerList, "Expect:");  // no 100-continue round trip
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);
    if (!hasAgent)
        curl_easy_setopt(e, CURLOPT_USERAGENT, options.userAgent.c_str());

    CURLMcode rc = curl_multi_add_handle(multi, e);
    active.emplace(t.id, std::move(owned));
    if (rc != CURLM_OK) {
        std::snprintf(t.errorBuffer, sizeof t.errorBuffer, "%s", curl_multi_strerror(rc));
        Finish(t, CURLE_FAILED_INIT, false);
    }
}

// Settles the result of a transfer and delivers it, after a failed start, an abort or a normal
// end. The Transfer is destroyed on the way, so callers must not use t or its map iterator
// afterwards.
void CurlHttpClient::Worker::Finish(Transfer& t, CURLcode result, bool aborted) {
    if (t.easy)
        curl_multi_remove_handle(multi, t.easy);
    HttpResponse& resp = t.response;
    if (t.easy) {
        long code = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
        resp.statusCode = static_cast<int>(code);
    }
    if (t.fd >= 0) {
        // close can report a write that failed late, so it is checked before the file may take the
        // target's name.
        if (::close(t.fd) != 0 && t.fileError.empty())
            t.fileError = "cannot write " + t.tempPath;
        t.fd = -1;
    }
    // The most specific cause wins: an abort, then a file error, which curl would report only as a
    // failed write, then curl's own error, and last an HTTP status of 400 or more.
    if (aborted) {
        resp.aborted = true;
        resp.error = "Request aborted";
    } else if (!t.fileError.empty()) {
        resp.error = t.fileError;
    } else if (result != CURLE_OK) {
        resp.error = t.errorBuffer[0] ? t.errorBuffer : curl_easy_strerror(result);
        resp.timedOut = result == CURLE_OPERATION_TIMEDOUT;
    } else if (resp.statusCode >= 400) {
        // Callers look for the code in the error text; HTTP/2 and some servers send no reason.
        std::string code = std::to_string(resp.statusCode);
        resp.error = resp.statusLine;
        // "HTTP/1.1 404 Not Found" has text after the code and stays as it is. "HTTP/2 404" has
        // none, so the reason phrase is appended if there is one. A status line without the code
        // is replaced by "HTTP 404", where the code starts at index 5.
        size_t at = resp.error.find(code);
        if (at == std::string::npos) {
            resp.error = "HTTP " + code;
            at = 5;
        }
        if (Trim(std::string_view(resp.error).substr(at + code.size())).empty() &&
            *HttpReasonPhrase(resp.statusCode)) {
            resp.error += std::string(" ") + HttpReasonPhrase(resp.statusCode);
        }
    }
    if (resp.Ok() && !t.request.downloadPath.empty() && resp.statusCode >= 200 && resp.statusCode < 300) {
        // An empty body never reached the write callback.
        if (!t.bodyDecided && OpenTempFile(t)) {
            ::close(t.fd);
            t.fd = -1;
        }
        if (!t.fileError.empty()) {
            resp.error = t.fileError;
        } else if (::rename(t.tempPath.c_str(), t.request.downloadPath.c_str()) != 0) {
            resp.error = "cannot write " + t.request.downloadPath + ": " + std::strerror(errno);
        } else {
            // The file now belongs to the target path, so the destructor must not unlink it.
            t.tempPath.clear();
            resp.downloadPath = t.request.downloadPath;
        }
    }
    auto it = active.find(t.id);
    if (it == active.end())
        return;
    std::unique_ptr<Transfer> owned = std::move(it->second);
    active.erase(it);
    Deliver(std::move(owned));
}

// The final progress is posted before the completion. The Transfer ends with this call, which
// closes its handle and removes a leftover temporary file.
void CurlHttpClient::Worker::Deliver(std::unique_ptr<Transfer> t) {
    if (t->progress)
        PostProgress(*t, true);
    auto response = std::make_shared<HttpResponse>(std::move(t->response));
    poster.Post([completion = std::move(t->completion), response] {
        if (completion)
            completion(*response);
    });
    // Lowered after the post, so a count of 0 means that the completions of all delivered requests
    // have been posted.
    inFlight.fetch_sub(1);
}

void CurlHttpClient::Worker::Run() {
    while (true) {
        std::vector<std::unique_ptr<Transfer>> starting;
        std::vector<uint64_t> aborting;
        {
            std::lock_guard g(lock);
            if (stopping)
                break;
            // The queues are swapped out so that the lock is not held while transfers start, and
            // Send and Abort do not wait for curl.
            starting.swap(incoming);
            aborting.swap(aborts);
        }
        // Starts come before aborts, so a request sent and aborted within one round is found in
        // active and gets its aborted completion.
        for (auto& t : starting)
            Start(std::move(t));
        for (uint64_t id : aborting) {
            auto it = active.find(id);
            // An id that is not active belongs to a transfer that has already finished; the late
            // abort is ignored.
            if (it != active.end())
                Finish(*it->second, CURLE_OK, true);
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
            // The result is read out before Finish removes the handle, because msg is no longer
            // valid after that.
            if (t)
                Finish(*t, msg->data.result, false);
        }
        for (auto& [id, t] : active) {
            if (t->progress)
                PostProgress(*t, false);
        }
        // Sleeps until there is socket activity, a curl timer or a wakeup, and for one second at
        // most, after which held-back progress gets another chance.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Stopping: drop everything without completions.
    for (auto& [id, t] : active) {
        // Easy handles must leave the multi handle before clearing active destroys them.
        if (t->easy)
            curl_multi_remove_handle(multi, t->easy);
    }
    active.clear();
    std::lock_guard g(lock);
    incoming.clear();
}

CurlHttpClient::CurlHttpClient(TaskController& tasks, CurlHttpClientOptions options)
    : mWorker(std::make_shared<Worker>()) {
    static std::once_flag once;
    // curl_global_init must run before other curl calls and is needed once per process, however
    // many clients are made.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    mWorker->poster = tasks.GetPoster();
    mWorker->options = std::move(options);
    mWorker->multi = curl_multi_init();
    // Started last, since Run uses the poster, options and multi handle set above. The raw pointer
    // stays valid because the destructor joins the thread before it lets go of the worker.
    mWorker->thread = std::thread([w = mWorker.get()] { w->Run(); });
}

CurlHttpClient::~CurlHttpClient() {
    {
        std::lock_guard g(mWorker->lock);
        mWorker->stopping = true;
    }
    mWorker->Wake();
    mWorker->thread.join();
}

HttpRequestHandle CurlHttpClient::Send(HttpRequest request, HttpCompletion completion) {
    auto t = std::make_unique<Transfer>();
    t->id = mWorker->nextId.fetch_add(1);
    if (request.onProgress) {
        t->progress = std::make_shared<Progress>();
        t->progress->callback = std::move(request.onProgress);
        // A moved-from std::function is in an unspecified state, so it is emptied explicitly
        // before the request moves on to the worker.
        request.onProgress = nullptr;
    }
    if (request.onBodyData) {
        t->bodySink =
            std::make_shared<std::function<void(const std::string&)>>(std::move(request.onBodyData));
        request.onBodyData = nullptr;
    }
    t->request = std::move(request);
    t->completion = std::move(completion);
    uint64_t id = t->id;
    // Counted before the worker can see the transfer; otherwise a quick finish could lower the
    // unsigned counter below 0 and wrap it.
    mWorker->inFlight.fetch_add(1);
    {
        std::lock_guard g(mWorker->lock);
        mWorker->incoming.push_back(std::move(t));
    }
    mWorker->Wake();
    return HttpRequestHandle(std::make_shared<TransferControl>(mWorker, id));
}

size_t CurlHttpClient::InFlight() const {
    return mWorker->inFlight.load();
}

}  // namespace platform::linux_impl

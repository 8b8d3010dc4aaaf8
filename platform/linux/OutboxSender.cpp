/*
 * Moves records from a durable queue to the service with at most one request under way. Enqueue
 * and the constructor call Kick, which starts Send unless mInFlight or mWaiting holds it back;
 * OnAnswer then removes the batch and kicks again, or keeps it and lets RetryAfter kick later.
 * Records stay in the queue while they travel, so a batch whose answer is lost is sent again and
 * the service may see a record twice.
 */
#include "platform/linux/OutboxSender.h"

#include <algorithm>

#include "platform/Debug.h"

namespace platform::linux_impl {

namespace {

// Status 0 stands for an exchange without an HTTP answer. OnAnswer tests for 2xx first, so this
// decides between keeping and dropping the others: 503 keeps the batch, 400 or 302 drops it.
bool Retryable(const HttpResponse& response) {
    const int status = response.statusCode;
    return status == 0 || response.timedOut || status == 408 || status == 429 || status >= 500;
}

}  // namespace

OutboxSender::OutboxSender(IDurableQueue& queue, IHttpClient& http, Scheduler& scheduler, Options options,
                           DeliveredCallback delivered)
    : mQueue(queue),
      mHttp(http),
      mOptions(std::move(options)),
      mDelivered(std::move(delivered)),
      mTasks(scheduler),
      mBackoff(mOptions.InitialBackoffSeconds) {
    // Reads mOptions, not the parameter, which has been moved from.
    if (mQueue.Count() > 0) {
        Debug::Log("OutboxSender: " + mOptions.Name + " holds " + std::to_string(mQueue.Count()) +
                   " records from an earlier run");
    }
    Kick();
}

OutboxSender::~OutboxSender() {
    // The guard is closed before the abort so that an answer set off by Abort cannot reach
    // OnAnswer. The batch under way was not removed and stays queued.
    mLifetime.Close();
    mRequest.Abort();
    mQueue.Flush();
}

int64_t OutboxSender::Enqueue(const std::string& record) {
    const IDurableQueue::Appended appended = mQueue.Append(record);
    if (appended.dropped > 0) {
        mDroppedByBound += static_cast<uint64_t>(appended.dropped);
        Debug::LogWarning("OutboxSender: " + mOptions.Name + " is full (" +
                          std::to_string(mQueue.Capacity()) + " records); dropped the " +
                          std::to_string(appended.dropped) + " oldest, " + std::to_string(mDroppedByBound) +
                          " in all");
    }
    if (appended.id == 0)
        Debug::LogError("OutboxSender: " + mOptions.Name + " could not keep a record");
    // One flush task serves all the records of a frame; the flag is cleared once the frame has
    // ended, so the next Enqueue schedules a new one.
    if (!mFlushScheduled) {
        mFlushScheduled = true;
        mTasks.Start(FlushAtEndOfFrame());
    }
    Kick();
    return appended.id;
}

Task OutboxSender::FlushAtEndOfFrame() {
    co_await EndOfFrame();
    mFlushScheduled = false;
    mQueue.Flush();
    Kick();
}

int64_t OutboxSender::OldestPending() const {
    auto head = mQueue.Peek(1);
    return head.empty() ? 0 : head.front().id;
}

void OutboxSender::Kick() {
    if (mInFlight || mWaiting || mOptions.Url.empty())
        return;
    Send();
}

// With BatchKey "records" and payloads {"a":1} and {"a":2} the body is
// {"records":[{"a":1},{"a":2}]}. Payloads go in as they are, without escaping. The ids travel with
// the callback, so the answer removes just what was sent, even if the queue has changed meanwhile.
void OutboxSender::Send() {
    std::vector<DurableRecord> batch = mQueue.Peek(mOptions.BatchSize);
    if (batch.empty())
        return;
    std::string body = "{\"" + mOptions.BatchKey + "\":[";
    std::vector<int64_t> ids;
    ids.reserve(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
        if (i)
            body += ',';
        body += batch[i].payload;
        ids.push_back(batch[i].id);
    }
    body += "]}";
    HttpRequest request = HttpRequest::Post(mOptions.Url, std::move(body), "application/json");
    for (const auto& [name, value] : mOptions.Headers)
        request.headers.emplace_back(name, value);
    request.timeoutSeconds = mOptions.TimeoutSeconds;
    mInFlight = true;
    mRequest = mHttp.Send(std::move(request),
                          mLifetime.Bind([this, ids = std::move(ids)](const HttpResponse& response) mutable {
                              OnAnswer(response, std::move(ids));
                          }));
}

void OutboxSender::OnAnswer(const HttpResponse& response, std::vector<int64_t> ids) {
    // Cleared first, or the Kick calls below would return at once.
    mInFlight = false;
    mRequest = {};
    if (response.statusCode >= 200 && response.statusCode < 300) {
        // Removal comes before the callback, so an Enqueue made from mDelivered cannot send these
        // records again.
        mQueue.Remove(ids);
        mBackoff = mOptions.InitialBackoffSeconds;
        if (mDelivered)
            mDelivered(ids, true);
        Kick();
        return;
    }
    if (!Retryable(response)) {
        Debug::LogError("OutboxSender: " + mOptions.Name + " refused " + std::to_string(ids.size()) +
                        " records (" + response.statusLine + "); dropping them");
        mQueue.Remove(ids);
        if (mDelivered)
            mDelivered(ids, false);
        Kick();
        return;
    }
    // The current value is waited out and the doubled one kept for the next failure: with the
    // defaults 1, 2, 4, 8, 16, 32, then min(64, 60) = 60 seconds. A 2xx sets it back.
    const double wait = mBackoff;
    mBackoff = std::min(mBackoff * 2, mOptions.MaxBackoffSeconds);
    Debug::LogWarning("OutboxSender: " + mOptions.Name + " delivery failed (" +
                      (response.error.empty() ? response.statusLine : response.error) + "); " +
                      std::to_string(mQueue.Count()) + " records kept, next try in " +
                      std::to_string(static_cast<int>(wait * 1000)) + " ms");
    mWaiting = true;
    mTasks.Start(RetryAfter(wait));
}

// Records enqueued during the wait do not cut it short; they join the queue and go out with the
// batches that follow.
Task OutboxSender::RetryAfter(double seconds) {
    co_await WaitForSeconds(seconds);
    mWaiting = false;
    Kick();
}

}  // namespace platform::linux_impl

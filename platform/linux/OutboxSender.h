#pragma once
// Delivers the records of a durable queue to an HTTP service in batches: POST url with the body
// {"<batch key>": [record, ...]} (each record is a JSON text). A 2xx answer confirms the batch and
// only then are its records removed; a transport error, a time-out, 408, 429 or a 5xx keeps them
// and tries again after a back-off that doubles up to its limit; any other status means the
// service will never take them, so they are dropped with an error logged. Records left by an
// earlier run are sent once the sender exists. Main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/DurableQueue.h"
#include "platform/HttpClient.h"
#include "platform/Lifetime.h"
#include "platform/Task.h"

namespace platform::linux_impl {

class OutboxSender {
public:
    struct Options {
        std::string Name = "outbox";  // names the sender in log lines
        std::string Url;
        std::string BatchKey = "records";
        size_t BatchSize = 500;
        double InitialBackoffSeconds = 1;
        double MaxBackoffSeconds = 60;
        double TimeoutSeconds = 20;
        // Extra request headers (for example a service key).
        HttpHeaders Headers;
    };
    // Main thread: these records were stored by the service (true) or dropped (false).
    using DeliveredCallback = std::function<void(const std::vector<int64_t>& ids, bool stored)>;

    // The queue, client and scheduler must outlive the sender.
    OutboxSender(IDurableQueue& queue, IHttpClient& http, Scheduler& scheduler, Options options,
                 DeliveredCallback delivered = {});
    ~OutboxSender();
    OutboxSender(const OutboxSender&) = delete;
    OutboxSender& operator=(const OutboxSender&) = delete;

    // Appends a record and starts a delivery unless one is running or a back-off is waiting. The
    // queue is flushed at the end of the frame (a queue that groups its commits makes the frame's
    // records durable then, with one commit). Returns the record's id, 0 when it could not be kept.
    int64_t Enqueue(const std::string& record);
    // Starts a delivery of what the queue holds unless one is running or a back-off is waiting.
    void Kick();

    size_t Pending() const { return mQueue.Count(); }
    // Nothing will be sent without a new record or the end of a back-off: the queue is empty, no
    // service is set, or the link is down.
    bool Idle() const { return !mInFlight && (mWaiting || mOptions.Url.empty() || mQueue.Count() == 0); }
    bool Sending() const { return mInFlight; }
    uint64_t DroppedByBound() const { return mDroppedByBound; }
    // The oldest record id still queued, 0 when empty (records older than this are gone).
    int64_t OldestPending() const;

private:
    void Send();
    void OnAnswer(const HttpResponse& response, std::vector<int64_t> ids);
    Task RetryAfter(double seconds);
    // Makes the frame's records durable once, at its end, then sends what waits.
    Task FlushAtEndOfFrame();

    IDurableQueue& mQueue;
    IHttpClient& mHttp;
    Options mOptions;
    DeliveredCallback mDelivered;
    TaskScope mTasks;
    HttpRequestHandle mRequest;
    bool mInFlight = false;
    bool mWaiting = false;  // a back-off is running
    bool mFlushScheduled = false;
    double mBackoff = 0;
    uint64_t mDroppedByBound = 0;
    LifetimeGuard mLifetime;  // answers after destruction are dropped
};

}  // namespace platform::linux_impl

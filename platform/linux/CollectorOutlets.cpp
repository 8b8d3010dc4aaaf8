/*
 * Turns analytics events and document writes into JSON records and hands them to outbox senders,
 * each built on its own durable queue and posting to its own URL. The document side also keeps the
 * callbacks of its writes by record id, and answers them when the sender reports a delivery or
 * when the queue's bound pushes a write out. A cached lookup of the machine's IPv4 address stands
 * beside them and shares no state with the services.
 */
#include "platform/linux/CollectorOutlets.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "platform/Crypto.h"
#include "platform/Debug.h"
#include "platform/Text.h"

namespace platform::linux_impl {

namespace {

// Path and Capacity are left out here because the constructors pass them to the queue directly.
OutboxSender::Options SenderOptions(const OutboxOptions& options, std::string name, std::string batchKey) {
    OutboxSender::Options sender;
    sender.Name = std::move(name);
    sender.Url = options.Url;
    sender.BatchKey = std::move(batchKey);
    sender.BatchSize = options.BatchSize;
    sender.InitialBackoffSeconds = options.InitialBackoffSeconds;
    sender.MaxBackoffSeconds = options.MaxBackoffSeconds;
    return sender;
}

}  // namespace

HttpAnalyticsService::HttpAnalyticsService(IHttpClient& http, Scheduler& scheduler, OutboxOptions options)
    : mQueue(options.Path, options.Capacity),
      mSender(mQueue, http, scheduler, SenderOptions(options, "analytics events", "events")) {
    mQueue.SetGroupCommit(true);
}

void HttpAnalyticsService::Enqueue(const char* kind, const std::string& name,
                                   const AnalyticsEventParameters& parameters) {
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    for (const auto& [key, value] : parameters) {
        // A value that is not text is taken as int64_t. std::get throws if the variant holds
        // anything else, so a new parameter type needs its own branch here.
        if (const auto* text = std::get_if<std::string>(&value))
            values[key] = *text;
        else
            values[key] = std::get<int64_t>(value);
    }
    nlohmann::ordered_json record{
        {"id", NewGuid()},    {"kind", kind},
        {"name", name},       {"parameters", std::move(values)},
        {"user_id", mUserId}, {"client_time", FormatUtcDateTime(std::chrono::system_clock::now())}};
    // With the replace handler, invalid UTF-8 in a name or value becomes U+FFFD. The default
    // handler would throw out of dump and the event would not be queued.
    mSender.Enqueue(record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void HttpAnalyticsService::LogEvent(const std::string& name, const AnalyticsEventParameters& parameters) {
    Enqueue("event", name, parameters);
}

void HttpAnalyticsService::SetCurrentScreen(const std::string& screenName) {
    Enqueue("screen", screenName, {});
}

// The id is written into each record when it is enqueued, so records already queued keep the
// previous user and those made before the first call carry an empty one.
void HttpAnalyticsService::SetUserId(const std::string& userId) {
    mUserId = userId;
}

// The delivery callback captures this, so the object must stay at its address for as long as the
// sender can call it.
HttpDocumentDatabase::HttpDocumentDatabase(IHttpClient& http, Scheduler& scheduler, OutboxOptions options)
    : mQueue(options.Path, options.Capacity),
      mSender(mQueue, http, scheduler, SenderOptions(options, "session documents", "writes"),
              [this](const std::vector<int64_t>& ids, bool stored) { OnDelivered(ids, stored); }) {
    mQueue.SetGroupCommit(true);
}

void HttpDocumentDatabase::SetDocument(const std::string& collectionPath, const std::string& documentId,
                                       nlohmann::ordered_json fields, const std::string& serverTimestampField,
                                       WriteCallback done) {
    nlohmann::ordered_json record{{"collection", collectionPath},
                                  {"id", documentId},
                                  {"fields", std::move(fields)},
                                  {"server_timestamp", serverTimestampField}};
    // Taken before the enqueue, so that a change in the counter afterwards shows that this very
    // call pushed older records out.
    const uint64_t droppedBefore = mSender.DroppedByBound();
    const int64_t id =
        mSender.Enqueue(record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    // An id of 0 means the record was not queued. No delivery report could follow, so the caller
    // is answered now.
    if (id == 0) {
        if (done)
            done(false);
        return;
    }
    if (done)
        mWaiting.emplace(id, std::move(done));
    if (mSender.DroppedByBound() == droppedBefore)
        return;
    // Writes pushed out by the bound are lost: tell their callers.
    const int64_t oldest = mSender.OldestPending();
    // Ids below the oldest pending one are gone from the queue. With callbacks waiting for 5, 6
    // and 7 and an oldest pending id of 7, the callbacks of 5 and 6 get false and 7 goes on
    // waiting.
    while (!mWaiting.empty() && oldest != 0 && mWaiting.begin()->first < oldest) {
        // The callback is moved out and its entry erased before the call, because it may call
        // SetDocument again and change the map. The loop reads begin() afresh each time for the
        // same reason.
        WriteCallback lost = std::move(mWaiting.begin()->second);
        mWaiting.erase(mWaiting.begin());
        lost(false);
    }
}

void HttpDocumentDatabase::OnDelivered(const std::vector<int64_t>& ids, bool stored) {
    for (int64_t id : ids) {
        auto it = mWaiting.find(id);
        // An id has no entry when its write came without a callback or was queued by an earlier
        // run, since callbacks are held in memory only.
        if (it == mWaiting.end())
            continue;
        WriteCallback done = std::move(it->second);
        mWaiting.erase(it);
        done(stored);
    }
}

namespace {

OutboxOptions QueueAt(const std::string& directory, const char* file, const std::string& url) {
    std::error_code ec;
    // The error_code overload reports a failure through ec instead of throwing out of the outlet's
    // constructor.
    std::filesystem::create_directories(directory, ec);
    OutboxOptions options;
    options.Path = (std::filesystem::path(directory) / file).string();
    options.Url = url;
    return options;
}

}  // namespace

DesktopAnalyticsOutlets::DesktopAnalyticsOutlets(IHttpClient& http, Scheduler& scheduler,
                                                 const std::string& directory,
                                                 const std::string& analyticsUrl,
                                                 const std::string& documentsUrl)
    : analytics(http, scheduler, QueueAt(directory, "events.sqlite", analyticsUrl)),
      documents(http, scheduler, QueueAt(directory, "documents.sqlite", documentsUrl)) {}

std::string LocalIpv4Address() {
    static std::mutex lock;  // guards the two below
    static std::string cached;
    static std::chrono::steady_clock::time_point readAt;
    std::lock_guard guard(lock);
    const auto now = std::chrono::steady_clock::now();
    // The empty test makes the first call read the interfaces even when the steady clock is still
    // within ten seconds of its epoch.
    if (!cached.empty() && now - readAt < std::chrono::seconds(10))
        return cached;
    // Set before the lookup, so a failed getifaddrs or a machine without an IPv4 address is also
    // remembered for ten seconds instead of being retried on each call.
    cached = "0.0.0.0";
    readAt = now;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return cached;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // getifaddrs may list an interface without an address, so the pointer is tested before its
        // family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) {
            cached = text;
            break;
        }
    }
    freeifaddrs(list);
    return cached;
}

}  // namespace platform::linux_impl

#pragma once
// The analytics outlets of the desktop: the analytics service and the document database reached
// over HTTP, each behind a durable outbox (OutboxSender over a SqliteDurableQueue), so an event is
// stored before it is sent and kept until the service has confirmed it, across lost links and
// restarts. The events of one frame are committed together at its end.
//
// Analytics service: POST {"events": [...]} where each record is
//   {"id": GUID, "kind": "event"|"screen", "name": text, "parameters": {name: text or number},
//    "user_id": text, "client_time": ISO-8601 UTC}
// Document database: POST {"writes": [...]} where each record is
//   {"collection": path, "id": document id, "fields": {...}, "server_timestamp": field name}
// Record ids let the services ignore a batch they already stored whose answer was lost.
// Main thread.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/Analytics.h"
#include "platform/linux/OutboxSender.h"
#include "platform/linux/SqliteDurableQueue.h"

namespace platform::linux_impl {

struct OutboxOptions {
    std::string Path;  // the queue file
    std::string Url;   // the batch endpoint; empty: records are only kept
    size_t Capacity = 20000;
    size_t BatchSize = 500;
    double InitialBackoffSeconds = 1;
    double MaxBackoffSeconds = 60;
};

class HttpAnalyticsService final : public IAnalyticsService {
public:
    HttpAnalyticsService(IHttpClient& http, Scheduler& scheduler, OutboxOptions options);

    void LogEvent(const std::string& name, const AnalyticsEventParameters& parameters) override;
    void SetCurrentScreen(const std::string& screenName) override;
    void SetUserId(const std::string& userId) override;

    OutboxSender& Sender() { return mSender; }

private:
    void Enqueue(const char* kind, const std::string& name, const AnalyticsEventParameters& parameters);

    SqliteDurableQueue mQueue;
    OutboxSender mSender;
    std::string mUserId;
};

class HttpDocumentDatabase final : public IDocumentDatabase {
public:
    HttpDocumentDatabase(IHttpClient& http, Scheduler& scheduler, OutboxOptions options);

    void SetDocument(const std::string& collectionPath, const std::string& documentId,
                     nlohmann::ordered_json fields, const std::string& serverTimestampField,
                     WriteCallback done) override;

    OutboxSender& Sender() { return mSender; }

private:
    void OnDelivered(const std::vector<int64_t>& ids, bool stored);

    SqliteDurableQueue mQueue;
    OutboxSender mSender;
    // Writes of this run waiting for the service, by record id.
    std::map<int64_t, WriteCallback> mWaiting;
};

}  // namespace platform::linux_impl

namespace platform::linux_impl {

// Both outlets with their queue files in one directory ("events.sqlite", "documents.sqlite").
struct DesktopAnalyticsOutlets {
    DesktopAnalyticsOutlets(IHttpClient& http, Scheduler& scheduler, const std::string& directory,
                            const std::string& analyticsUrl, const std::string& documentsUrl);
    HttpAnalyticsService analytics;
    HttpDocumentDatabase documents;
};

// The text form of the first IPv4 unicast address of the machine's interfaces in the order the
// system lists them (loopback included); "0.0.0.0" when there is none. Read again at most every
// ten seconds. Any thread.
std::string LocalIpv4Address();

}  // namespace platform::linux_impl

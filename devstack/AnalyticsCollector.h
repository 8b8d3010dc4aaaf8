#pragma once
// Stand-ins for the analytics service and the document database, on the devstack's HTTP port:
//
//   POST /analytics/events   {"events": [record, ...]}   answers {"accepted": n, "duplicates": d}
//   POST /documents/writes   {"writes": [write, ...]}    answers {"accepted": n, "duplicates": d}
//
// An event record is {"id", "kind" ("event"|"screen"), "name", "parameters", "user_id",
// "client_time"}; a write is {"collection", "id", "fields", "server_timestamp"}, where the field
// named by "server_timestamp" is set to the collector's time of the write (ISO-8601 UTC with
// milliseconds). A record id or document path seen before is counted as a duplicate and not stored
// again, so a batch whose answer was lost can be sent again. A batch with any malformed record is
// refused whole with 400; a collection path must be segments without "..", "." or control
// characters.
//
// Control API (queries for tests and rehearsals):
//   GET    /control/analytics/events[?name=N]    {"events": [...]} in arrival order
//   GET    /control/analytics/screens            {"screens": [...]}
//   GET    /control/documents[?session=ID][&event=N]   {"documents": [{"path", "fields"}, ...]}
//   DELETE /control/analytics/events, /control/documents   clear
// Thread-safe.
#include <cstddef>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/HttpServer.h"

namespace Lumaro::DevStack {

namespace Routes {
inline constexpr const char* Analytics = "/analytics";  // events
inline constexpr const char* Documents = "/documents";  // writes
inline constexpr const char* ControlAnalytics = "/control/analytics";
inline constexpr const char* ControlDocuments = "/control/documents";
}  // namespace Routes

class AnalyticsCollector {
public:
    using Json = nlohmann::ordered_json;

    // The collector must outlive the router.
    void AddRoutes(platform::HttpRouter& router);

    platform::HttpServerResponse HandleEvents(const platform::HttpServerRequest& request);
    platform::HttpServerResponse HandleWrites(const platform::HttpServerRequest& request);
    platform::HttpServerResponse HandleControlAnalytics(const platform::HttpServerRequest& request);
    platform::HttpServerResponse HandleControlDocuments(const platform::HttpServerRequest& request);

    // Events of that name ("" for all), in arrival order.
    std::vector<Json> Events(const std::string& name = {}) const;
    std::vector<Json> Screens() const;
    // Documents whose collection is under the session "home/lumaro/main/SESSION/..." ("" for
    // all), optionally of one event name; each {"path", "fields"}.
    std::vector<Json> Documents(const std::string& session = {}, const std::string& eventName = {}) const;
    size_t EventCount() const;
    size_t DocumentCount() const;
    // Batches answered so far (both kinds).
    size_t Batches() const;

    // The session id of a collection path "home/lumaro/main/SESSION/...", empty for another path.
    static std::string SessionOf(const std::string& collection);
    static bool IsValidCollection(const std::string& collection);

private:
    mutable std::mutex mLock;  // guards everything below
    std::vector<Json> mEvents, mScreens, mDocuments;
    std::set<std::string> mEventIds, mDocumentPaths;
    size_t mBatches = 0;
};

}  // namespace Lumaro::DevStack

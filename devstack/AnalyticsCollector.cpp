/*
 * Takes in batches of analytics events and document writes over HTTP, keeps them in memory and
 * hands them back through the control routes. A posted batch is checked in full before anything is
 * stored, so one malformed record rejects all of it. Records already seen, by event id or document
 * path, are counted as duplicates and skipped. All stored state is guarded by `mLock`; the public
 * getters take it themselves and return copies, so the handlers call them without holding it.
 */
#include "devstack/AnalyticsCollector.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "devstack/ServiceSupport.h"

namespace Lumaro::DevStack {

namespace {

using Json = AnalyticsCollector::Json;

// UTC time with milliseconds. The remainder keeps only the part below a second: 1234567 ms gives
// 567.
std::string NowIso() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // `tm_year` counts from 1900 and `tm_mon` from 0, hence the two additions.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                       utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
}

// True only for a string that is present and not empty. The presence test has to come first,
// because reading a missing key of a const Json is undefined.
bool IsText(const Json& record, const char* key) {
    return record.contains(key) && record[key].is_string() &&
           !record[key].get_ref<const std::string&>().empty();
}

// The batch array under `key`, or none when the body is not such a batch.
const Json* Batch(const Json& body, const char* key) {
    // A body that failed to parse is not an object either, so it ends here too. The result points
    // into `body`, which must outlive it.
    if (!body.is_object() || !body.contains(key) || !body[key].is_array())
        return nullptr;
    return &body[key];
}

}  // namespace

void AnalyticsCollector::AddRoutes(platform::HttpRouter& router) {
    // The handlers capture `this`, so the collector has to outlive the router's use of these
    // routes.
    router.Add(Routes::Analytics, [this](const platform::HttpServerRequest& r) { return HandleEvents(r); });
    router.Add(Routes::Documents, [this](const platform::HttpServerRequest& r) { return HandleWrites(r); });
    router.Add(Routes::ControlAnalytics,
               [this](const platform::HttpServerRequest& r) { return HandleControlAnalytics(r); });
    router.Add(Routes::ControlDocuments,
               [this](const platform::HttpServerRequest& r) { return HandleControlDocuments(r); });
}

std::string AnalyticsCollector::SessionOf(const std::string& collection) {
    // The session is the fourth segment below a fixed prefix: "home/lumaro/main/s1/events" gives
    // "s1". Any other prefix, or fewer than four segments, gives an empty string.
    const auto segments = PathSegments(collection);
    if (segments.size() < 4 || segments[0] != "home" || segments[1] != "lumaro" || segments[2] != "main")
        return {};
    return segments[3];
}

// Accepts relative slash-separated paths whose segments are not empty, not "." or ".." and free of
// control characters.
bool AnalyticsCollector::IsValidCollection(const std::string& collection) {
    if (collection.empty() || collection.front() == '/' || collection.back() == '/')
        return false;
    size_t start = 0;
    // For "a/b" the segments start at 0 and 2; `start` then becomes 4, past the size of 3, and the
    // loop ends. "a//b" fails on the empty segment in the middle.
    while (start <= collection.size()) {
        size_t end = collection.find('/', start);
        if (end == std::string::npos)
            end = collection.size();
        const std::string segment = collection.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..")
            return false;
        // Read as unsigned, so the bytes of non-ASCII UTF-8 text stay above 0x7f and are not taken
        // for control characters.
        for (unsigned char c : segment) {
            if (c < 0x20 || c == 0x7f)
                return false;
        }
        start = end + 1;
    }
    return true;
}

platform::HttpServerResponse AnalyticsCollector::HandleEvents(const platform::HttpServerRequest& request) {
    if (request.method != "POST")
        return MethodNotAllowed("POST");
    if (PathSegments(platform::HttpRouter::Below(request.path, Routes::Analytics)) !=
        std::vector<std::string>{"events"})
        return ErrorAnswer(404, "Not found");
    // With exceptions turned off, invalid JSON yields a discarded value, which Batch refuses; the
    // client gets a 400.
    const Json body = Json::parse(request.body, nullptr, false);
    const Json* events = Batch(body, "events");
    if (!events)
        return ErrorAnswer(400, "Expected {\"events\": [...]}");
    // Checks every record before the first is stored, so a 400 leaves the collector as it was.
    for (const Json& record : *events) {
        if (!record.is_object() || !IsText(record, "id") || !IsText(record, "name") ||
            (record.contains("parameters") && !record["parameters"].is_object()))
            return ErrorAnswer(400, "Malformed event record");
    }
    // Taken only now, so parsing and checking do not hold up other requests.
    std::lock_guard guard(mLock);
    size_t accepted = 0, duplicates = 0;
    for (const Json& record : *events) {
        // A failed insert means the id is known, from an earlier batch or from this one: ids a, b,
        // a give two accepted and one duplicate. Events and screens share this set.
        if (!mEventIds.insert(record["id"].get<std::string>()).second) {
            ++duplicates;
            continue;
        }
        Json stored = record;
        // Replaces any "received" value the client sent. A record of kind "screen" then goes to
        // the screens, and one without a kind counts as an event.
        stored["received"] = NowIso();
        (record.value("kind", "event") == "screen" ? mScreens : mEvents).push_back(std::move(stored));
        ++accepted;
    }
    // Counts requests, not records: an empty batch or one made up of duplicates is counted too.
    ++mBatches;
    return JsonAnswer(200, {{"accepted", accepted}, {"duplicates", duplicates}});
}

platform::HttpServerResponse AnalyticsCollector::HandleWrites(const platform::HttpServerRequest& request) {
    if (request.method != "POST")
        return MethodNotAllowed("POST");
    if (PathSegments(platform::HttpRouter::Below(request.path, Routes::Documents)) !=
        std::vector<std::string>{"writes"})
        return ErrorAnswer(404, "Not found");
    const Json body = Json::parse(request.body, nullptr, false);
    const Json* writes = Batch(body, "writes");
    if (!writes)
        return ErrorAnswer(400, "Expected {\"writes\": [...]}");
    // The id may not contain a slash, since it becomes the last segment of the document's path.
    for (const Json& write : *writes) {
        if (!write.is_object() || !IsText(write, "collection") || !IsText(write, "id") ||
            !write.contains("fields") || !write["fields"].is_object() ||
            !IsValidCollection(write["collection"].get<std::string>()) ||
            write["id"].get<std::string>().find('/') != std::string::npos)
            return ErrorAnswer(400, "Malformed document write");
    }
    std::lock_guard guard(mLock);
    size_t accepted = 0, duplicates = 0;
    // Read once, so all documents of a batch carry the same server time.
    const std::string now = NowIso();
    for (const Json& write : *writes) {
        const std::string path =
            write["collection"].get<std::string>() + "/" + write["id"].get<std::string>();
        // The first write to a path wins; a later one is dropped and does not change the stored
        // fields.
        if (!mDocumentPaths.insert(path).second) {
            ++duplicates;
            continue;
        }
        Json fields = write["fields"];
        // The value is the name of the field that receives the server's time, replacing a field of
        // that name sent by the client.
        if (IsText(write, "server_timestamp"))
            fields[write["server_timestamp"].get<std::string>()] = now;
        mDocuments.push_back(Json{{"path", path}, {"fields", std::move(fields)}});
        ++accepted;
    }
    ++mBatches;
    return JsonAnswer(200, {{"accepted", accepted}, {"duplicates", duplicates}});
}

platform::HttpServerResponse AnalyticsCollector::HandleControlAnalytics(
    const platform::HttpServerRequest& request) {
    const auto below = PathSegments(platform::HttpRouter::Below(request.path, Routes::ControlAnalytics));
    if (below == std::vector<std::string>{"events"}) {
        // Clears the screens and known ids as well, so an id sent before is accepted again. The
        // batch count is kept.
        if (request.method == "DELETE") {
            std::lock_guard guard(mLock);
            mEvents.clear();
            mScreens.clear();
            mEventIds.clear();
            return platform::HttpServerResponse::Status(204);
        }
        if (request.method != "GET")
            return MethodNotAllowed("GET, DELETE");
        Json list = Json::array();
        // Events returns copies, so moving out of them leaves the stored records untouched.
        for (Json& event : Events(request.QueryValue("name")))
            list.push_back(std::move(event));
        return JsonAnswer(200, {{"events", std::move(list)}});
    }
    // Screens can only be read here; they are cleared by the DELETE on "events".
    if (below == std::vector<std::string>{"screens"}) {
        if (request.method != "GET")
            return MethodNotAllowed("GET");
        Json list = Json::array();
        for (Json& screen : Screens())
            list.push_back(std::move(screen));
        return JsonAnswer(200, {{"screens", std::move(list)}});
    }
    return ErrorAnswer(404, "Not found");
}

platform::HttpServerResponse AnalyticsCollector::HandleControlDocuments(
    const platform::HttpServerRequest& request) {
    if (!PathSegments(platform::HttpRouter::Below(request.path, Routes::ControlDocuments)).empty())
        return ErrorAnswer(404, "Not found");
    if (request.method == "DELETE") {
        // Paths are forgotten along with the documents; otherwise a repeated write would be taken
        // for a duplicate of something no longer stored.
        std::lock_guard guard(mLock);
        mDocuments.clear();
        mDocumentPaths.clear();
        return platform::HttpServerResponse::Status(204);
    }
    if (request.method != "GET")
        return MethodNotAllowed("GET, DELETE");
    Json list = Json::array();
    for (Json& document : Documents(request.QueryValue("session"), request.QueryValue("event")))
        list.push_back(std::move(document));
    return JsonAnswer(200, {{"documents", std::move(list)}});
}

std::vector<Json> AnalyticsCollector::Events(const std::string& name) const {
    std::lock_guard guard(mLock);
    std::vector<Json> out;
    for (const Json& event : mEvents) {
        // An empty name selects every event. The name is known to be there, because HandleEvents
        // refuses records without one.
        if (name.empty() || event["name"] == name)
            out.push_back(event);
    }
    return out;
}

std::vector<Json> AnalyticsCollector::Screens() const {
    std::lock_guard guard(mLock);
    return mScreens;
}

// Both filters must match, and an empty one lets everything through. Results keep the order of
// arrival.
std::vector<Json> AnalyticsCollector::Documents(const std::string& session,
                                                const std::string& eventName) const {
    std::lock_guard guard(mLock);
    std::vector<Json> out;
    for (const Json& document : mDocuments) {
        const std::string path = document["path"].get<std::string>();
        // SessionOf gets the full path, document id included, so a document "s1" directly in
        // "home/lumaro/main" also belongs to session "s1".
        if (!session.empty() && SessionOf(path) != session)
            continue;
        // A document without an "event_name" field reads as empty and so never matches a filter.
        if (!eventName.empty() && document["fields"].value("event_name", "") != eventName)
            continue;
        out.push_back(document);
    }
    return out;
}

// Screens are kept apart and not included.
size_t AnalyticsCollector::EventCount() const {
    std::lock_guard guard(mLock);
    return mEvents.size();
}

size_t AnalyticsCollector::DocumentCount() const {
    std::lock_guard guard(mLock);
    return mDocuments.size();
}

// Covers event and document batches together; neither DELETE resets it.
size_t AnalyticsCollector::Batches() const {
    std::lock_guard guard(mLock);
    return mBatches;
}

}  // namespace Lumaro::DevStack

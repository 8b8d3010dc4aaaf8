#pragma once
// The two analytics outlets the app reports to: the analytics service (events with parameters,
// screen names, a user id) and the document database that collects a room session's events.
// Implementations deliver in the background and never block or throw; they are called on the
// main thread.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

// A parameter value of an analytics event: text, or a whole number (durations).
using AnalyticsValue = std::variant<std::string, int64_t>;
using AnalyticsEventParameters = std::vector<std::pair<std::string, AnalyticsValue>>;

class IAnalyticsService {
public:
    virtual ~IAnalyticsService() = default;
    virtual void LogEvent(const std::string& name, const AnalyticsEventParameters& parameters) = 0;
    virtual void SetCurrentScreen(const std::string& screenName) = 0;
    // Attached to every later event and screen.
    virtual void SetUserId(const std::string& userId) = 0;
};

class IDocumentDatabase {
public:
    // Main thread, once: true when the service has stored the document.
    using WriteCallback = std::function<void(bool stored)>;
    virtual ~IDocumentDatabase() = default;
    // Writes `fields` as document `documentId` of the collection; the field named
    // `serverTimestampField` (when not empty) is set to the service's time of the write.
    virtual void SetDocument(const std::string& collectionPath, const std::string& documentId,
                             nlohmann::ordered_json fields, const std::string& serverTimestampField,
                             WriteCallback done) = 0;
};

}  // namespace platform

#pragma once
// Analytics outlets that record what they are given, for tests. Document writes complete when the
// test says so (CompleteWrites), so the wait for the service can be checked.
#include <functional>
#include <string>
#include <vector>

#include "platform/Analytics.h"

namespace platform::testing {

class RecordingAnalyticsService final : public IAnalyticsService {
public:
    struct Event {
        std::string name;
        AnalyticsEventParameters parameters;
        std::string userId;
    };
    void LogEvent(const std::string& name, const AnalyticsEventParameters& parameters) override {
        events.push_back({name, parameters, userId});
    }
    void SetCurrentScreen(const std::string& screenName) override { screens.push_back(screenName); }
    void SetUserId(const std::string& id) override { userId = id; }

    // The text value of a parameter of an event, "<absent>" when missing.
    static std::string Text(const Event& event, const std::string& key) {
        for (const auto& [name, value] : event.parameters) {
            if (name == key)
                return std::holds_alternative<std::string>(value) ? std::get<std::string>(value)
                                                                  : std::to_string(std::get<int64_t>(value));
        }
        return "<absent>";
    }

    std::vector<Event> events;
    std::vector<std::string> screens;
    std::string userId;
};

class RecordingDocumentDatabase final : public IDocumentDatabase {
public:
    struct Write {
        std::string collection, id;
        nlohmann::ordered_json fields;
        std::string serverTimestampField;
        WriteCallback done;
    };
    void SetDocument(const std::string& collectionPath, const std::string& documentId,
                     nlohmann::ordered_json fields, const std::string& serverTimestampField,
                     WriteCallback done) override {
        writes.push_back(
            {collectionPath, documentId, std::move(fields), serverTimestampField, std::move(done)});
    }
    // Completes every write not completed yet.
    void CompleteWrites(bool stored) {
        for (auto& write : writes) {
            if (auto done = std::exchange(write.done, nullptr))
                done(stored);
        }
    }
    std::vector<Write> writes;
};

}  // namespace platform::testing

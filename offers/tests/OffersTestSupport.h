#pragma once
// Recording doubles the offers tests share.
#include <string>
#include <vector>

#include "analytics/AnalyticsManager.h"
#include "native_bridge/INativeBridge.h"

namespace Lumaro::Offers::testing {

struct RecordingNative final : Client::Native::INativeBridge {
    std::string GetCurrentLocale() override { return "en"; }
    void SaveCalenderEventFromUrl(const std::string& url, const std::string& title, const std::string&,
                                  const std::string&, const std::string&) override {
        calendar.push_back(url);
        calendarTitle = title;
    }
    bool OpenUrl(const std::string& url) override {
        // Recorded before the address is judged, so one that gets false as its answer is in the
        // list too.
        opened.push_back(url);
        return Client::Native::IsWebUrl(url);
    }
    std::vector<std::string> calendar, opened;
    std::string calendarTitle;
};

struct RecordingAnalyticsManager final : Client::IAnalyticsManager {
    using IAnalyticsManager::LogEvent;
    // Name and parameters become one line, such as "mystuff_open offerId=1", in the order the
    // container yields them. The using declaration keeps the base's LogEvent overloads visible,
    // which this override would otherwise hide.
    void LogEvent(const std::string& name, const Client::AnalyticsParameters& parameters) override {
        std::string text = name;
        for (const auto& [key, value] : parameters)
            text += " " + key + "=" + value;
        events.push_back(text);
    }
    void LogScreen(const std::string&) override {}
    void LogButtonClick(const std::string&) override {}
    void LogTimedEvent(const std::string&, const std::string&, int64_t) override {}
    std::vector<std::string> events;
};

}  // namespace Lumaro::Offers::testing

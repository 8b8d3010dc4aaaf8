#pragma once
// The app's single entry point for usage analytics. Callers hold an IAnalyticsManager&; the
// composition root decides which manager stands behind it. Analytics never blocks and never throws.
#include <string>
#include <utility>
#include <vector>

namespace Lumaro::Client {

// Event parameters as string pairs, in the order the caller gives them.
using AnalyticsParameters = std::vector<std::pair<std::string, std::string>>;

class IAnalyticsManager {
public:
    virtual ~IAnalyticsManager() = default;
    virtual void LogEvent(const std::string& eventName, const AnalyticsParameters& parameters) = 0;
    void LogEvent(const std::string& eventName) { LogEvent(eventName, {}); }
};

// Writes each event to the app log as "AnalyticsManager: LogEvent name {key=value, ...}" and sends
// nothing anywhere. Main thread.
class AnalyticsManager final : public IAnalyticsManager {
public:
    using IAnalyticsManager::LogEvent;
    void LogEvent(const std::string& eventName, const AnalyticsParameters& parameters) override;
};

}  // namespace Lumaro::Client

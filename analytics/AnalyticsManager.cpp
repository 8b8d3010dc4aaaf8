#include "analytics/AnalyticsManager.h"

#include "platform/Debug.h"

namespace Lumaro::Client {

void AnalyticsManager::LogEvent(const std::string& eventName, const AnalyticsParameters& parameters) {
    std::string line = "AnalyticsManager: LogEvent " + eventName + " {";
    for (size_t i = 0; i < parameters.size(); ++i) {
        if (i)
            line += ", ";
        line += parameters[i].first + "=" + parameters[i].second;
    }
    line += "}";
    platform::Debug::Log(line);
}

}  // namespace Lumaro::Client

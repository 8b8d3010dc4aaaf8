#pragma once
// System notifications the app schedules itself (show reminders), on named channels. The
// platform keeps the schedule across runs until a notification fires or is cancelled.
//
// Main thread only.
#include <chrono>
#include <string>
#include <vector>

namespace platform {

struct NotificationChannel {
    std::string id;
    std::string name;
    std::string description;
    int importance = 3;  // the platform's default level
};

struct ScheduledNotification {
    int id = 0;
    std::string title;
    std::string text;
    std::string channel;
    std::chrono::system_clock::time_point fireTime;
};

class ILocalNotifications {
public:
    virtual ~ILocalNotifications() = default;
    // Whether the channel is registered and the user has not switched it off.
    virtual bool ChannelEnabled(const std::string& id) const = 0;
    virtual void RegisterChannel(const NotificationChannel& channel) = 0;
    // Schedules one notification; returns its id.
    virtual int Schedule(const std::string& title, const std::string& text, const std::string& channel,
                         std::chrono::system_clock::time_point fireTime) = 0;
    // Cancels every scheduled notification of the app.
    virtual void CancelAll() = 0;
    virtual std::vector<ScheduledNotification> Scheduled() const = 0;
};

}  // namespace platform

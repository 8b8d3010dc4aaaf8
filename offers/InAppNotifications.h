#pragma once
// Reminders of the evening shows as local system notifications: on the next nine show days
// (Monday, Wednesday and Friday at 00:30 UTC), one message per timing of the shipped table at
// its offset before the show. Switched on and off by the remote configuration ("lmlive" /
// "notifications"); rebuilt from scratch each time the configuration arrives. Reminder times
// that are not after now are skipped.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Event.h"
#include "platform/Clock.h"
#include "platform/LocalNotifications.h"

namespace Lumaro::Notifications {

struct NotificationTiming {
    int32_t MinuteOffset = 0;
    std::vector<std::string> PossibleMessages;
};

// The message table shipped with the app.
extern const char* const NotificationDataJson;
// None (with `error`) when the text is not a table of timings each with at least one message.
std::optional<std::vector<NotificationTiming>> ParseNotificationTimings(const std::string& json,
                                                                        std::string* error = nullptr);

class InAppNotifications {
public:
    static constexpr const char* AndroidChannelID = "lumaro_channel";
    static constexpr const char* mAndroidChannelName = "Lumaro";
    static constexpr const char* mAndroidChannelDescription = "Lumaro Notifications";
    static constexpr const char* mNotificationTitle = "Lumaro";
    static constexpr int mShowsToSchedule = 9;
    static constexpr int mShowHour = 0;
    static constexpr int mShowMinute = 30;
    static constexpr int CHANNEL_IMPORTANCE = 3;
    static constexpr const char* CONFIG_GROUP = "lmlive";
    static constexpr const char* CONFIG_KEY = "notifications";

    using Group = std::map<std::string, std::string>;
    struct Collaborators {
        platform::ILocalNotifications& notifications;
        const platform::IClock& clock;
        Event<>& onRemoteConfigReceived;
        std::function<std::optional<Group>(const std::string&)> remoteConfig;
        // A uniform index below the bound; empty: the standard generator.
        std::function<size_t(size_t)> random{};
        std::string messageTable = NotificationDataJson;
    };

    explicit InAppNotifications(Collaborators c);

    void OnRemoteConfigReceived();
    void Schedule();

    // The show days' UTC weekdays (0 Sunday .. 6 Saturday).
    static bool IsShowDay(int weekday) { return weekday == 1 || weekday == 3 || weekday == 5; }

private:
    Collaborators mC;
    std::optional<std::vector<NotificationTiming>> mTimings;
    Subscription mSubscription;
};

}  // namespace Lumaro::Notifications

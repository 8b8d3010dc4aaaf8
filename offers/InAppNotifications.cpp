/*
 * Books reminders for upcoming shows as local notifications when the remote configuration asks for
 * them. The configuration event runs OnRemoteConfigReceived, which reads one text switch and
 * either cancels everything, leaves things alone, or makes sure the channel exists and calls
 * Schedule. Schedule drops the old plan, walks day by day from the next show time and books one
 * randomly picked message per timing. The parsed message table stays in mTimings, so later runs
 * reuse it.
 */
#include "offers/InAppNotifications.h"

#include <ctime>
#include <nlohmann/json.hpp>
#include <random>

#include "platform/Debug.h"
#include "platform/Text.h"

namespace Lumaro::Notifications {

// MinuteOffset counts back from the show, so 1440 is one day ahead. The texts name the lead time
// themselves, so an offset and its messages must change together.
const char* const NotificationDataJson = R"({"NotificationTimings":[
 {"MinuteOffset":1440,"PossibleMessages":["Lumaro Live is on tomorrow night. Bring your friends!",
   "Tomorrow night: a new Lumaro Live show. Get ready to play!"]},
 {"MinuteOffset":60,"PossibleMessages":["Lumaro Live starts in 60 minutes!",
   "One hour to go until Lumaro Live. Warm up your thumbs!"]},
 {"MinuteOffset":10,"PossibleMessages":["Lumaro Live starts in 10 minutes. Open the app to join!",
   "10 minutes until the show. Grab your phone and get in!"]}]})";

std::optional<std::vector<NotificationTiming>> ParseNotificationTimings(const std::string& json,
                                                                        std::string* error) {
    try {
        // parse, at and get throw on bad syntax, a missing key or a wrong type, so one faulty
        // timing rejects the whole table instead of yielding part of it.
        const auto root = nlohmann::json::parse(json);
        std::vector<NotificationTiming> timings;
        for (const auto& t : root.at("NotificationTimings")) {
            NotificationTiming timing;
            timing.MinuteOffset = t.at("MinuteOffset").get<int32_t>();
            timing.PossibleMessages = t.at("PossibleMessages").get<std::vector<std::string>>();
            // Schedule draws an index below the message count, which needs at least one message to
            // be valid.
            if (timing.PossibleMessages.empty())
                throw std::runtime_error("a timing without messages");
            timings.push_back(std::move(timing));
        }
        return timings;
    } catch (const std::exception& e) {
        if (error)
            *error = e.what();
        return std::nullopt;
    }
}

InAppNotifications::InAppNotifications(Collaborators c) : mC(std::move(c)) {
    mSubscription = mC.onRemoteConfigReceived.Subscribe([this] { OnRemoteConfigReceived(); });
}

void InAppNotifications::OnRemoteConfigReceived() {
    if (!mC.remoteConfig)
        return;
    const auto group = mC.remoteConfig(CONFIG_GROUP);
    if (!group)
        return;
    const auto it = group->find(CONFIG_KEY);
    if (it == group->end())
        return;
    const std::string value = platform::ToLowerAscii(it->second);
    if (value == "false") {
        mC.notifications.CancelAll();
        return;
    }
    // Any other value leaves the reminders already booked untouched, just as a missing group or
    // key does.
    if (value != "true")
        return;
    if (!mC.notifications.ChannelEnabled(AndroidChannelID)) {
        mC.notifications.RegisterChannel(
            {AndroidChannelID, mAndroidChannelName, mAndroidChannelDescription, CHANNEL_IMPORTANCE});
        platform::Debug::Log("Registered Android notification channel");
    }
    Schedule();
}

void InAppNotifications::Schedule() {
    using namespace std::chrono;
    mC.notifications.CancelAll();
    const auto now = mC.clock.UtcNow();
    auto candidate = floor<days>(now) + hours(mShowHour) + minutes(mShowMinute);
    // At 00:10 UTC the candidate stays at 00:30 today; at 20:00 today's show is past, so it moves
    // to 00:30 tomorrow.
    if (candidate < now)
        candidate += days(1);
    if (!mTimings) {
        std::string error;
        // After a failed parse mTimings stays empty, so the next run tries the table again.
        mTimings = ParseNotificationTimings(mC.messageTable, &error);
        if (!mTimings) {
            platform::Debug::LogError("InAppNotifications: the message table does not parse: " + error);
            return;
        }
    }
    static std::mt19937 generator{std::random_device{}()};
    auto pick = [&](size_t bound) -> size_t {
        // The remainder keeps an injected source's answer inside the list even if it returns the
        // bound or more.
        if (mC.random)
            return mC.random(bound) % bound;
        return std::uniform_int_distribution<size_t>(0, bound - 1)(generator);
    };
    // The candidate moves on a day in every pass, also after continue, while scheduled counts show
    // days alone. Nine shows at three a week reach about three weeks ahead.
    for (int scheduled = 0; scheduled < mShowsToSchedule; candidate += days(1)) {
        const weekday day{floor<days>(candidate)};
        if (!IsShowDay(static_cast<int>(day.c_encoding())))
            continue;
        for (const NotificationTiming& timing : *mTimings) {
            // For a Wednesday 00:30 show the offsets 1440, 60 and 10 give Tuesday 00:30, Tuesday
            // 23:30 and Wednesday 00:20.
            const auto when = candidate - minutes(timing.MinuteOffset);
            // A reminder at or before now would be shown at once (or never): skip it.
            if (when <= now)
                continue;
            const std::string& message = timing.PossibleMessages[pick(timing.PossibleMessages.size())];
            const int id = mC.notifications.Schedule(mNotificationTitle, message, AndroidChannelID,
                                                     time_point_cast<system_clock::duration>(when));
            const std::time_t t = system_clock::to_time_t(time_point_cast<system_clock::duration>(when));
            std::tm local{};
            localtime_r(&t, &local);
            char text[40];
            std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
            platform::Debug::Log("Scheduled Notification: id " + std::to_string(id) + " for " + text +
                                 " with message \"" + message + "\"");
        }
        // A show counts even when some or all of its reminders were skipped as past.
        ++scheduled;
    }
}

}  // namespace Lumaro::Notifications

/*
 * Checks which reminders are scheduled when the settings event is raised, with the clock, the
 * settings group and the random draw all under the test's control. The fixture wires the scheduler
 * to a recording notification service; a test sets the time, raises the event and reads the
 * recorded list. ShowTimes turns reminders back into the shows they announce, so that show days
 * and reminders can be counted separately.
 */
#include <gtest/gtest.h>

#include <set>

#include "offers/InAppNotifications.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ManualClock.h"

namespace Lumaro::Notifications {
namespace {

using namespace std::chrono;

// Keeps the schedule in memory. A channel counts as enabled once it is registered, so the first
// run in each test has to register it.
struct RecordingNotifications final : platform::ILocalNotifications {
    bool ChannelEnabled(const std::string& id) const override { return channels.contains(id); }
    void RegisterChannel(const platform::NotificationChannel& c) override { channels[c.id] = c; }
    int Schedule(const std::string& title, const std::string& text, const std::string& channel,
                 system_clock::time_point when) override {
        // Ids count from 1, which the log check for "id 1" relies on.
        scheduled.push_back({++nextId, title, text, channel, when});
        return nextId;
    }
    void CancelAll() override {
        scheduled.clear();
        ++cancels;
    }
    std::vector<platform::ScheduledNotification> Scheduled() const override { return scheduled; }
    std::map<std::string, platform::NotificationChannel> channels;
    std::vector<platform::ScheduledNotification> scheduled;
    int nextId = 0, cancels = 0;
};

system_clock::time_point Utc(int y, unsigned m, unsigned d, int h, int min) {
    return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min};
}

struct Fixture {
    explicit Fixture(system_clock::time_point now) : clock(now) {}
    platform::testing::ManualClock clock;
    RecordingNotifications notifications;
    Event<> received;
    std::map<std::string, std::string> group{{"notifications", "True"}};
    bool hasGroup = true;
    // Declared after the members it is built from, because members are initialised in this order
    // and destroyed in reverse. The group is looked up through `this` at each call, so a test can
    // change `group` or `hasGroup` between two raises. The draw answers 1 whatever it is asked,
    // which picks "b" from the two messages.
    InAppNotifications scheduler{
        {notifications, clock, received,
         [this](const std::string& name) -> std::optional<InAppNotifications::Group> {
             if (!hasGroup || name != "lmlive")
                 return std::nullopt;
             return group;
         },
         [](size_t) { return size_t{1}; },
         R"({"NotificationTimings":[{"MinuteOffset":60,"PossibleMessages":["a","b"]},)"
         R"({"MinuteOffset":15,"PossibleMessages":["c"]}]})"}};
    // Adds each reminder's offset back to its firing time: 23:30 plus 60 minutes and 00:15 plus 15
    // minutes both give 00:30, and the set merges them into one show. The text "c" marks the
    // 15-minute timing.
    std::set<system_clock::time_point> ShowTimes() const {
        std::set<system_clock::time_point> shows;
        for (auto& n : notifications.scheduled)
            shows.insert(n.fireTime + minutes(n.text == "c" ? 15 : 60));
        return shows;
    }
};

// Nine shows with two reminders each make 18. The first show is at 00:30 on Wednesday, so its
// 60-minute reminder fires at 23:30 on Tuesday.
TEST(InAppNotifications, ATuesdayNoonSchedulesNineShowDaysFromWednesday) {
    Fixture f(Utc(2026, 12, 22, 12, 0));  // a Tuesday
    platform::testing::LogCapture log;
    f.received.Raise();
    EXPECT_TRUE(log.Contains("Registered Android notification channel"));
    EXPECT_EQ(f.notifications.channels.at("lumaro_channel").importance, 3);
    ASSERT_EQ(f.notifications.scheduled.size(), 18u);
    const auto shows = f.ShowTimes();
    ASSERT_EQ(shows.size(), 9u);
    EXPECT_EQ(*shows.begin(), Utc(2026, 12, 23, 0, 30));
    EXPECT_EQ(*shows.rbegin(), Utc(2027, 1, 11, 0, 30));  // the Monday nineteen days later
    const auto& first = f.notifications.scheduled[0];
    EXPECT_EQ(first.title, "Lumaro");
    EXPECT_EQ(first.channel, "lumaro_channel");
    EXPECT_EQ(first.text, "b");  // drawn from the timing's messages
    EXPECT_EQ(first.fireTime, Utc(2026, 12, 22, 23, 30));
    EXPECT_TRUE(log.Contains("Scheduled Notification: id 1 for "));
}

// At 00:10 the show at 00:30 is still ahead, but its 60-minute reminder belonged to 23:30 on
// Sunday. Nine shows times two, less that one, leaves 17.
TEST(InAppNotifications, TenPastMidnightOnAMondayCountsThatMondayAndSkipsPastReminders) {
    Fixture f(Utc(2026, 12, 21, 0, 10));  // a Monday
    f.received.Raise();
    const auto shows = f.ShowTimes();
    ASSERT_EQ(shows.size(), 9u);
    EXPECT_EQ(*shows.begin(), Utc(2026, 12, 21, 0, 30));
    // The 60-minute reminder of that show would lie in the past: only the 15-minute one is left.
    EXPECT_EQ(f.notifications.scheduled[0].fireTime, Utc(2026, 12, 21, 0, 15));
    EXPECT_EQ(f.notifications.scheduled.size(), 17u);
    for (auto& n : f.notifications.scheduled)
        EXPECT_GT(n.fireTime, f.clock.UtcNow());
}

TEST(InAppNotifications, FalseCancelsAndAnythingElseChangesNothing) {
    Fixture f(Utc(2026, 12, 22, 12, 0));
    f.received.Raise();
    ASSERT_FALSE(f.notifications.scheduled.empty());
    // Neither value reads as true or false, so the 18 reminders stand.
    for (const char* value : {"yes", ""}) {
        f.group["notifications"] = value;
        f.received.Raise();
        EXPECT_EQ(f.notifications.scheduled.size(), 18u) << value;
    }
    // A settings group that can't be found must not be taken for a "false" either.
    f.hasGroup = false;
    f.received.Raise();
    EXPECT_EQ(f.notifications.scheduled.size(), 18u);
    f.hasGroup = true;
    // Upper case here and "True" in the fixture show that the value is matched ignoring case.
    f.group["notifications"] = "FALSE";
    f.received.Raise();
    EXPECT_TRUE(f.notifications.scheduled.empty());
}

TEST(InAppNotifications, TheShippedTableParses) {
    auto timings = ParseNotificationTimings(NotificationDataJson);
    ASSERT_TRUE(timings);
    EXPECT_FALSE(timings->empty());
    // A timing without messages is refused as a whole, since there would be nothing to draw from.
    EXPECT_FALSE(
        ParseNotificationTimings(R"({"NotificationTimings":[{"MinuteOffset":5,"PossibleMessages":[]}]})"));
}

}  // namespace
}  // namespace Lumaro::Notifications

/*
 * Drives the reminder schedule through a clock that moves only by hand, with preferences kept in
 * memory and a sender that records each notification instead of showing it. Two notifier objects
 * share those preferences one after the other, so whatever the second one knows must have been
 * read back from storage. Time then advances in steps, to see which reminders are shown, which are
 * dropped and how ids continue.
 */
#include <gtest/gtest.h>

#include "platform/linux/GioLocalNotifications.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/MemoryPreferences.h"

namespace platform::linux_impl {
namespace {

using namespace std::chrono;

TEST(GioLocalNotifications, TheScheduleSurvivesARestartAndDueOnesAreShownOnce) {
    testing::ManualClock clock(system_clock::time_point{seconds{1797768000}});
    testing::MemoryPreferences prefs;
    std::vector<std::string> shown;
    auto sender = [&](const std::string& id, const std::string& title, const std::string& text) {
        shown.push_back(id + " " + title + ": " + text);
    };
    {
        GioLocalNotifications n(prefs, clock, sender);
        EXPECT_FALSE(n.ChannelEnabled("lumaro_channel"));
        n.RegisterChannel({"lumaro_channel", "Lumaro", "Lumaro Notifications", 3});
        EXPECT_EQ(n.Schedule("Lumaro", "soon", "lumaro_channel", clock.UtcNow() + seconds(30)), 1);
        EXPECT_EQ(n.Schedule("Lumaro", "later", "lumaro_channel", clock.UtcNow() + hours(2)), 2);
    }
    GioLocalNotifications n(prefs, clock, sender);  // a new run
    EXPECT_TRUE(n.ChannelEnabled("lumaro_channel"));
    ASSERT_EQ(n.Scheduled().size(), 2u);
    // The nearest reminder is still 30 seconds away, so restoring the schedule shows nothing by
    // itself.
    EXPECT_EQ(n.ShowDue(), 0);
    clock.Advance(31);
    n.Update(1.0f);
    EXPECT_EQ(shown, (std::vector<std::string>{"reminder-1 Lumaro: soon"}));
    n.Update(1.0f);
    EXPECT_EQ(shown.size(), 1u);
    // Due long ago (the app was closed): dropped, not shown.
    clock.Advance(3 * 3600);
    // The second reminder was due at two hours and the clock is now about an hour past that.
    EXPECT_EQ(n.ShowDue(), 0);
    EXPECT_TRUE(n.Scheduled().empty());
    n.Schedule("Lumaro", "x", "lumaro_channel", clock.UtcNow() + hours(1));
    n.CancelAll();
    EXPECT_TRUE(n.Scheduled().empty());
    // Ids 1 to 3 were used above, and cancelling does not free them.
    EXPECT_EQ(n.Schedule("Lumaro", "y", "lumaro_channel", clock.UtcNow()), 4);  // ids keep counting
    prefs.SetString(GioLocalNotifications::PREF_KEY, "{broken");
    EXPECT_TRUE(n.Scheduled().empty());
}

}  // namespace
}  // namespace platform::linux_impl

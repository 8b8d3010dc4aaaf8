/*
 * Runs the notification manager on banners that record what they are told, while the test reports
 * the end of their enter and exit clips by hand. The static Show and Close calls reach the manager
 * constructed in the test, so it has to exist before the first of them. A surface is made for a
 * notification as soon as it is shown or queued, but a queued one gets no trigger. Its turn comes
 * when a visible banner's exit clip is reported finished, not when that exit starts.
 */
#include <gtest/gtest.h>

#include "platform/testing/LogCapture.h"
#include "ui/NotificationManager.h"

namespace Lumaro::UI {
namespace {

struct Banner final : INotificationSurface {
    explicit Banner(std::string n) : name(std::move(n)) {}
    void SetVisible(bool v) override { visible = v; }
    void SetMessage(const std::string& t) override { message = t; }
    void SetIcon(int k) override { icon = k; }
    void SetBackground(int c) override { background = c; }
    void Trigger(const std::string& t) override { triggers.push_back(t); }
    std::string name, message;
    bool visible = false;
    // No valid colour is negative, so -1 still being there shows that SetBackground was not
    // called.
    int icon = -1, background = -1;
    std::vector<std::string> triggers;
};

struct Banners final : INotificationTemplate {
    std::unique_ptr<INotificationSurface> Instantiate(const std::string& name) override {
        auto b = std::make_unique<Banner>(name);
        // The caller owns the banner and this pointer is not cleared when it is destroyed, so read
        // an entry only while its banner still exists.
        made.push_back(b.get());
        return b;
    }
    // Two colours make 0 and 1 the valid indices: the last test has 1 accepted and 5 refused.
    size_t ColorCount() const override { return 2; }
    std::vector<Banner*> made;
};

// Finishes the running clips of the visible banners.
void FinishEnter(NotificationManager& m, const std::string& id) {
    // The result of Visible is used unchecked, so the id must belong to a banner that is on
    // screen, not a queued one.
    m.Visible(id)->OnEnterAnimationFinished();
}

TEST(NotificationManager, AtMostThreeVisibleTheRestQueuedInOrder) {
    Banners banners;
    NotificationManager manager(banners);
    int tapped = 0;
    for (const char* id : {"a", "b", "c", "d", "e"})
        NotificationManager::Show(Notification::Type::Info, id, std::string("msg ") + id, [&] { ++tapped; });
    EXPECT_EQ(manager.VisibleCount(), 3u);
    EXPECT_EQ(manager.PendingCount(), 2u);
    EXPECT_EQ(banners.made[0]->name, "Notification a");
    EXPECT_EQ(banners.made[0]->triggers, (std::vector<std::string>{"enter"}));
    EXPECT_TRUE(banners.made[3]->triggers.empty());

    // A tap during the enter animation does nothing; after it, the action runs and the banner exits.
    Notification* a = manager.Visible("a");
    a->Click();
    EXPECT_EQ(tapped, 0);
    FinishEnter(manager, "a");
    a->Click();
    EXPECT_EQ(tapped, 1);
    EXPECT_EQ(banners.made[0]->triggers.back(), "exit");
    EXPECT_EQ(manager.VisibleCount(), 3u);  // still exiting
    a->OnExitAnimationFinished();
    EXPECT_EQ(manager.VisibleCount(), 3u);
    // The slot left by a went to d: 3 - 1 + 1 visible, and e alone is still waiting.
    EXPECT_EQ(manager.PendingCount(), 1u);
    EXPECT_TRUE(manager.Visible("d"));
    EXPECT_FALSE(manager.Visible("a"));
    EXPECT_EQ(banners.made[3]->triggers, (std::vector<std::string>{"enter"}));
}

TEST(NotificationManager, DuplicatesAreDiscardedAndAClosedQueuedBannerLeavesTheQueue) {
    Banners banners;
    NotificationManager manager(banners);
    platform::testing::LogCapture log;
    // Three of the four fill the visible slots and d waits, which gives one id of each kind to
    // repeat.
    for (const char* id : {"a", "b", "c", "d"})
        NotificationManager::Show(Notification::Type::Warning, id, id, nullptr);
    NotificationManager::Show(Notification::Type::Info, "a", "again", nullptr);
    NotificationManager::Show(Notification::Type::Info, "d", "again", nullptr);
    EXPECT_TRUE(log.Contains("NotificationManager: 'a' is already visible"));
    EXPECT_TRUE(log.Contains("NotificationManager: 'd' is already queued"));
    EXPECT_EQ(manager.PendingCount(), 1u);

    NotificationManager::Close("d");
    // A queued banner has no exit clip to wait for, so the count drops within the call.
    EXPECT_EQ(manager.PendingCount(), 0u);
    // A later banner with the same id is queued and shown normally.
    NotificationManager::Show(Notification::Type::Info, "d", "later", nullptr);
    EXPECT_EQ(manager.PendingCount(), 1u);
    // Freeing a slot takes the whole sequence: enter reported finished, Close, exit reported
    // finished. Then d moves up, with the text of the second Show.
    FinishEnter(manager, "b");
    NotificationManager::Close("b");
    manager.Visible("b")->OnExitAnimationFinished();
    ASSERT_TRUE(manager.Visible("d"));
    EXPECT_EQ(manager.Visible("d")->Message, "later");
}

TEST(NotificationManager, ColoursOutOfRangeKeepTheBackgroundAndASecondManagerStandsAside) {
    Banners banners;
    platform::testing::LogCapture log;
    NotificationManager manager(banners);
    NotificationManager::Show(Notification::Type::Custom, "x", "m", 5, nullptr);
    EXPECT_EQ(banners.made[0]->background, -1);
    // The refused colour does not stop the rest of the type from being applied: the icon is still
    // set.
    EXPECT_EQ(banners.made[0]->icon, 2);
    EXPECT_TRUE(log.Contains("Notification.SetType: unsupported color: 5"));
    NotificationManager::Show(Notification::Type::Info, "y", "m", 1, nullptr);
    EXPECT_EQ(banners.made[1]->background, 1);
    // Constructed while the first manager is alive, so it marks itself a duplicate and Instance
    // keeps returning the first.
    NotificationManager second(banners);
    EXPECT_TRUE(second.IsDuplicate());
    EXPECT_EQ(NotificationManager::Instance(), &manager);
}

}  // namespace
}  // namespace Lumaro::UI

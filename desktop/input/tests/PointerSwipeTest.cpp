// The pointer source under real drags on a window of the virtual display, read by the portable
// swipe component with its own thresholds.
#include <gtest/gtest.h>

#include <adwaita.h>

#include <memory>

#include "desktop/AnchorBox.h"
#include "desktop/DesktopWindow.h"
#include "desktop/input/PointerSwipe.h"
#include "desktop/tests/RealInput.h"
#include "platform/Clock.h"
#include "platform/FrameLoop.h"
#include "platform/TaskController.h"
#include "ui/ViewManagerV2.h"
#include "ui/tests/RecordingSurface.h"

namespace Lumaro::Desktop {
namespace {

using Client::GameHost::BasicSwipe;

TEST(NeighbourTab, StepsThroughTheTabsInTheBarsOrderAndStopsAtTheEnds) {
    using UI::Tab;
    // The rows together fix the order MyStuff, Play, Leaderboard, Profile. A step of -3 from
    // Profile, the last tab, lands exactly on MyStuff, the first.
    const struct {
        Tab from;
        int step;
        Tab to;
    } cases[] = {
        {Tab::Play, +1, Tab::Leaderboard},    {Tab::Play, -1, Tab::MyStuff},
        {Tab::Leaderboard, +1, Tab::Profile}, {Tab::MyStuff, -1, Tab::MyStuff},
        {Tab::Profile, +1, Tab::Profile},     {Tab::Profile, -3, Tab::MyStuff},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NeighbourTab(c.from, c.step), c.to) << static_cast<int>(c.from) << " " << c.step;
}

class PointerSwipe : public ::testing::Test {
protected:
    // One window, loop and area serve every test of the suite, since only the pointer and the
    // swipe need to be new each time. SetUp checks the window again, so a run without a display
    // stops before a pointer is made on a null area.
    static void SetUpTestSuite() {
        sWindow = DesktopWindow::Create({}, nullptr).release();
        ASSERT_NE(sWindow, nullptr) << "no display";
        sLoop = new platform::FrameLoop(platform::SystemClock::Instance(), sTasks);
        sArea = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        sSurface = new GtkElementSurface(sWindow->ViewLayer(), sArea);
        sSurface->SetVisible(true);
        gtk_window_present(sWindow->Window());
        // The drags below press as far right as x = 300, so the area has to be mapped and wider
        // than that before the first one.
        ASSERT_TRUE(sWindow->RunUntil(
            *sLoop, [] { return gtk_widget_get_mapped(sArea) && gtk_widget_get_width(sArea) > 300; }, 10));
    }
    static void TearDownTestSuite() {
        // The surface goes before the window whose view layer it was placed in. Deleting null does
        // nothing, so this also holds when the set-up stopped early.
        delete sSurface;
        delete sLoop;
        delete sWindow;
    }
    void SetUp() override {
        ASSERT_NE(sWindow, nullptr);
        // The pointer comes first because the swipe is built on it and has to run after it within
        // a frame.
        pointer = std::make_unique<PointerSource>(sArea, *sLoop);
        swipe = std::make_unique<BasicSwipe>(*pointer);
        sLoop->Add(swipe.get());
        left = swipe->swipeLeftEvent.Subscribe([this] { ++lefts; });
        right = swipe->swipeRightEvent.Subscribe([this] { ++rights; });
    }
    void TearDown() override {
        // The loop is only given a raw pointer, so the swipe leaves it before the fixture's
        // members are destroyed. It is null here when SetUp stopped early or the test has already
        // let it go.
        if (swipe)
            sLoop->Remove(swipe.get());
    }
    // A real drag between two points of the area (GTK's coordinates, y down), until the swipe
    // has seen its release.
    bool Drag(double fromX, double fromY, double toX, double toY) {
        // A measured distance is not negative, so -1 marks "no release seen yet". Without it the
        // second drag of a test could end its wait at once on the distance left by the first.
        swipe->distance = -1;  // set again at the release
        if (!RealDrag(sArea, fromX, fromY, toX, toY))
            return false;
        return sWindow->RunUntil(
            *sLoop, [&] { return swipe->distance >= 0 && !swipe->down; }, 5);
    }

    static inline platform::TaskController sTasks;
    static inline DesktopWindow* sWindow = nullptr;
    static inline platform::FrameLoop* sLoop = nullptr;
    static inline GtkWidget* sArea = nullptr;
    static inline GtkElementSurface* sSurface = nullptr;
    std::unique_ptr<PointerSource> pointer;
    std::unique_ptr<BasicSwipe> swipe;
    Subscription left, right;
    int lefts = 0, rights = 0;
};

TEST_F(PointerSwipe, RealDragsRaiseTheSwipeByDirectionPastTheThresholdsOnly) {
    // The rows that drag 50 and 51 pixels sit on either side of this default and mean nothing if
    // it changes.
    ASSERT_FLOAT_EQ(swipe->minDistance, 50);
    // Distance and angle come from the two end points: 200 across and 20 up give the square root
    // of 40400, about 201, at an angle of about 5.7 degrees.
    const struct {
        const char* what;
        double fromX, fromY, toX, toY;
        int lefts, rights;
        float distance, angle;
    } cases[] = {
        {"right to left", 300, 200, 100, 200, 0, 1, 200, 0},
        {"left to right, a little upwards", 100, 200, 300, 180, 1, 0, 201, 5.7f},
        {"exactly minDistance", 100, 200, 150, 200, 0, 0, 50, 0},
        {"one pixel more", 100, 200, 151, 200, 1, 0, 51, 0},
        {"straight down", 200, 100, 200, 300, 0, 0, 200, 90},
        {"steeper than maxAngle", 100, 100, 200, 200, 0, 0, 141.4f, 45},
    };
    for (const auto& c : cases) {
        // The subscriptions add up over the whole test, so each row starts from zero.
        lefts = rights = 0;
        ASSERT_TRUE(Drag(c.fromX, c.fromY, c.toX, c.toY)) << c.what << ": the drag was not seen";
        EXPECT_EQ(lefts, c.lefts) << c.what;
        EXPECT_EQ(rights, c.rights) << c.what;
        EXPECT_NEAR(swipe->distance, c.distance, 0.5) << c.what;
        EXPECT_NEAR(swipe->angle, c.angle, 0.5) << c.what;
    }
    // The positions are the area's, with y growing upwards.
    EXPECT_FLOAT_EQ(swipe->downPosition.x, 100);
    // The last row went from y = 100 to y = 200 in GTK's downward coordinates, which is a fall of
    // 100 here. Only the difference is checked, because each flipped y alone depends on the area's
    // height.
    EXPECT_FLOAT_EQ(swipe->upPosition.y - swipe->downPosition.y, -100);
}

TEST_F(PointerSwipe, ASwipeOnATabbedScreenGoesToTheNeighbouringTab) {
    // The room screen with the tab bar and two neighbours of the Play tab.
    UI::testing::FakeLogin login;
    UI::testing::FakeUIPlatform input;
    UI::ViewManagerV2 manager(*sLoop, login, input);
    UI::testing::RecordingSurface barSurface, roomSurface, boardSurface, stuffSurface;
    UI::testing::RecordingTabButton my, play, board, profile;
    UI::TabBarWidget bar(barSurface, {my, play, board, profile}, [] { return true; });
    UI::ViewV2 room(UI::Type::ChannelConnect, roomSurface), boards(UI::Type::LeaderboardSelect, boardSurface),
        stuff(UI::Type::MyStuff, stuffSurface);
    for (UI::UIElement* e : std::initializer_list<UI::UIElement*>{&bar, &room, &boards, &stuff})
        manager.Register(*e);
    manager.Initialize();
    sLoop->Add(&manager);
    room.Select();
    bar.SelectTab(UI::Tab::Play);
    // The fixture's own swipe stays out of it.
    sLoop->Remove(swipe.get());
    // The swipe goes before the pointer it was built on, and its null pointer tells TearDown that
    // there is nothing left to remove.
    swipe.reset();
    pointer.reset();
    {
        // The inner block ends this object while the bar, the views and the manager it works on
        // still exist.
        TabSwipe tabs(sArea, *sLoop, bar);
        BasicSwipe& s = tabs.Swipe();
        auto dragged = [&](double fromX, double toX) {
            s.distance = -1;
            return RealDrag(sArea, fromX, 200, toX, 200) &&
                   sWindow->RunUntil(
                       *sLoop, [&] { return s.distance >= 0 && !s.down; }, 5);
        };
        ASSERT_TRUE(dragged(100, 150));  // exactly minDistance: stays
        EXPECT_EQ(manager.CurrentView, &room);
        ASSERT_TRUE(dragged(300, 100));  // right to left: the next tab
        EXPECT_EQ(manager.CurrentView, &boards);
        bar.SelectTab(UI::Tab::Leaderboard);  // as the leaderboard screen does on entering
        ASSERT_TRUE(dragged(100, 300));       // left to right: back to the one before
        EXPECT_EQ(manager.CurrentView, &room);
        // Marking the tab leaves the room as the current view, so the room still being there after
        // the drag shows that the swipe went nowhere, not even to MyStuff itself.
        bar.SelectTab(UI::Tab::MyStuff);
        ASSERT_TRUE(dragged(100, 300));  // nothing before the first tab
        EXPECT_EQ(manager.CurrentView, &room);
    }
    // The manager is a local, while the loop lives on for the rest of the suite.
    sLoop->Remove(&manager);
}

}  // namespace
}  // namespace Lumaro::Desktop

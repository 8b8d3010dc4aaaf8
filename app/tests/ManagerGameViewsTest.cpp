/*
 * Drives view selection through the UI fixture's manager and checks which view becomes current,
 * which element lies on top and when the socials pop-up is due. Screens registers a game view, a
 * room view and the pop-up before it initialises the manager. The second test registers nothing,
 * to show what selecting an absent view does.
 */
#include "app/ManagerGameViews.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "offers/SocialsPopup.h"
#include "platform/testing/MemoryPreferences.h"
#include "ui/tests/RecordingSurface.h"

namespace Lumaro::App {
namespace {

using Client::GameHost::IGameViews;

struct NoNative final : Client::Native::INativeBridge {
    std::string GetCurrentLocale() override { return "en"; }
    void SaveCalenderEventFromUrl(const std::string&, const std::string&, const std::string&,
                                  const std::string&, const std::string&) override {}
    bool OpenUrl(const std::string&) override { return false; }
};

// The pop-up and the views are given the same preferences object, so both work on one stored
// choice. The fixture is declared first and is therefore destroyed last, after the elements
// registered with its manager.
struct Screens {
    UI::testing::UIFixture f;
    platform::testing::MemoryPreferences prefs;
    NoNative native;
    UI::testing::RecordingSurface gameSurface, roomSurface, socialsSurface;
    UI::ViewV2 game{UI::Type::Game, gameSurface};
    UI::ViewV2 room{UI::Type::ChannelConnect, roomSurface};
    Offers::SocialsPopup socials{socialsSurface, prefs, native, {}, nullptr};
    ManagerGameViews views{f.manager, prefs};
    Screens() {
        for (UI::UIElement* e : std::initializer_list<UI::UIElement*>{&game, &room, &socials})
            f.manager.Register(*e);
        f.manager.Initialize();
    }
};

// A game ending on the game view offers the pop-up over the room screen until the player turns
// it off; closing it leaves the player in the room.
TEST(ManagerGameViews, TheSocialsPopUpComesOverTheRoomUntilTurnedOff) {
    Screens s;
    EXPECT_EQ(s.views.CurrentView(), "");
    s.views.Select(IGameViews::Game);
    EXPECT_EQ(s.views.CurrentView(), IGameViews::Game);
    ASSERT_TRUE(s.views.IsSocialsPopupDue());  // a fresh install

    // The pop-up is no view of its own: selecting it makes the room current and puts the pop-up on
    // top.
    s.views.Select(IGameViews::Socials);
    EXPECT_EQ(s.views.CurrentView(), IGameViews::ChannelConnect);
    EXPECT_EQ(s.f.manager.TopLevelUI, &s.socials);
    s.socials.Exit();
    EXPECT_EQ(s.f.manager.TopLevelUI, &s.room);

    // The next game closes a pop-up still open.
    s.views.Select(IGameViews::Socials);
    s.views.Select(IGameViews::Game);
    EXPECT_EQ(s.views.CurrentView(), IGameViews::Game);
    EXPECT_EQ(s.f.manager.TopLevelUI, &s.game);
    // Being covered by the game is not enough; the pop-up must also have left the list of open
    // elements.
    EXPECT_TRUE(std::find(s.f.manager.OpenUIElements.begin(), s.f.manager.OpenUIElements.end(), &s.socials) ==
                s.f.manager.OpenUIElements.end());

    // True means "do not show again", so the pop-up is due only while the toggle is off.
    s.socials.ToggleValueChanged(true);
    EXPECT_FALSE(s.views.IsSocialsPopupDue());
    s.socials.ToggleValueChanged(false);
    EXPECT_TRUE(s.views.IsSocialsPopupDue());
}

TEST(ManagerGameViews, UnknownOrMissingViewsAreNotSelected) {
    UI::testing::UIFixture f;
    platform::testing::MemoryPreferences prefs;
    ManagerGameViews views{f.manager, prefs};
    f.manager.Initialize();
    EXPECT_FALSE(views.HasView(IGameViews::Game));
    EXPECT_FALSE(views.HasView("NoSuchView"));
    EXPECT_FALSE(views.IsSocialsPopupDue());  // an app without the pop-up never offers it
    // Neither call may change the current view, which is still empty because nothing was selected
    // before.
    views.Select(IGameViews::Socials);
    views.Select("NoSuchView");
    EXPECT_EQ(views.CurrentView(), "");
}

}  // namespace
}  // namespace Lumaro::App

// The window app driven from another process through the desktop accessibility interface
// (AT-SPI), as a screen reader or a switch device drives it: each view's title is read from the
// window, and the views are operated through their controls' names and actions alone, from the
// first start to a joined show.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "devstack/Devstack.h"
#include "devstack/SettingsFile.h"
#include "platform/testing/TempDirectory.h"
#include "tests/integration/a11y/Atspi.h"

namespace Lumaro {
namespace {

using namespace A11y;

class Accessibility : public ::testing::Test {
protected:
    void SetUp() override {
        const char* window = std::getenv("LUMARO_WINDOW");
        ASSERT_NE(window, nullptr) << "LUMARO_WINDOW names the window app";
        DevStack::DevstackOptions options;
        options.runShow = false;
        mStack = std::make_unique<DevStack::Devstack>(options);
        std::string error;
        ASSERT_TRUE(mStack->Start(&error)) << error;
        ASSERT_TRUE(DevStack::WriteSettingsFile(mSettings, DevStack::DefaultSettingsTemplate(),
                                                mStack->Local(), &error))
            << error;
        ASSERT_TRUE(mApp.Start(
            window, {"--data-dir", mData.Path().string(), "--env", "local", "--settings", mSettings}));
    }
    void TearDown() override { mApp.Stop(); }

    bool FindWindow() { return mApp.FindWindow(); }
    std::string Title() { return mApp.Title(); }
    bool PressControl(const std::string& view, AtspiRole role, const std::string& name) {
        return mApp.PressControl(view, role, name);
    }

    platform::testing::TempDirectory mData, mConfig;
    std::string mSettings = (mConfig.Path() / "settings.json").string();
    std::unique_ptr<DevStack::Devstack> mStack;
    WindowProcess mApp;
};

TEST_F(Accessibility, EveryViewIsReadAndOperatedThroughItsAccessibleNames) {
    ASSERT_TRUE(FindWindow()) << "the window app on the accessibility bus";
    // The first start walks through the welcome screen, the name screen of a player without a name
    // and the reminders screen (each may be skipped by the player's state) to the channel list.
    ASSERT_TRUE(WaitFor(
        [&] {
            return Title() == "Welcome" || Title() == "GuestLogin" || Title() == "Reminders" ||
                   Title() == "Play";
        },
        20))
        << "title: " << Title();
    std::vector<std::string> seen{Title()};
    for (int step = 0; step < 4 && Title() != "Play"; ++step) {
        const std::string before = Title();
        const bool named = before == "GuestLogin";
        ASSERT_TRUE(PressControl(before == "Welcome" ? "Intro"
                                 : named             ? "Your player name"
                                                     : "Tutorial",
                                 ATSPI_ROLE_PUSH_BUTTON, named ? "Continue" : "Next"))
            << "on " << before << "\n"
            << Describe(mApp.Frame());
        ASSERT_TRUE(WaitFor([&] { return Title() != before; }, 10)) << "Next leaves " << before;
        seen.push_back(Title());
    }
    EXPECT_EQ(seen.back(), "Play");
    // The accessibility tree of a view just entered reaches the bus a moment after its title.
    EXPECT_TRUE(
        WaitFor([&] { return static_cast<bool>(Find(mApp.Frame(), ATSPI_ROLE_PUSH_BUTTON, "Join")); }, 5))
        << "the join button is named\n"
        << Describe(mApp.Frame());

    // The tabs are named controls too.
    for (const char* tab : {"My Stuff", "Play", "Leaderboard", "Profile"})
        EXPECT_TRUE(Find(mApp.Frame(), ATSPI_ROLE_PAGE_TAB, tab)) << tab;

    // The join code typed into the named entry and the join pressed.
    Ref entry;
    ASSERT_TRUE(WaitFor(
        [&] { return static_cast<bool>(entry = Find(mApp.Frame(), ATSPI_ROLE_TEXT, "Join code")); }, 5))
        << "the join code entry\n"
        << Describe(mApp.Frame());
    ASSERT_TRUE(TypeInto(entry.a, mStack->JoinCode())) << "the join code typed";
    ASSERT_TRUE(PressControl("", ATSPI_ROLE_PUSH_BUTTON, "Join")) << Describe(mApp.Frame());
    // The join leads into the room: its screen, then the game.
    EXPECT_TRUE(WaitFor([&] { return Title() == "Room" || Title() == "Game"; }, 30)) << "title: " << Title();
}

}  // namespace
}  // namespace Lumaro

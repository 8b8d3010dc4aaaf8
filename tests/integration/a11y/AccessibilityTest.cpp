// The window app driven from another process through the desktop accessibility interface
// (AT-SPI), as a screen reader or a switch device drives it: each view's title is read from the
// window, and the views are operated through their controls' names and actions alone, from the
// first start to a joined show.
#include <gtest/gtest.h>

#include <atspi/atspi.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devstack/Devstack.h"
#include "devstack/SettingsFile.h"
#include "platform/testing/TempDirectory.h"

namespace Lumaro {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one reference of an accessible.
struct Ref {
    AtspiAccessible* a = nullptr;
    Ref() = default;
    explicit Ref(AtspiAccessible* p) : a(p) {}
    Ref(Ref&& o) noexcept : a(std::exchange(o.a, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            if (a)
                g_object_unref(a);
            a = std::exchange(o.a, nullptr);
        }
        return *this;
    }
    ~Ref() {
        if (a)
            g_object_unref(a);
    }
    explicit operator bool() const { return a != nullptr; }
};

std::string Name(AtspiAccessible* a) {
    gchar* n = atspi_accessible_get_name(a, nullptr);
    std::string s = n ? n : "";
    g_free(n);
    return s;
}

bool Showing(AtspiAccessible* a) {
    AtspiStateSet* states = atspi_accessible_get_state_set(a);
    // GTK reports a widget that is shown (and its parents) as visible.
    const bool showing = states && (atspi_state_set_contains(states, ATSPI_STATE_SHOWING) ||
                                    atspi_state_set_contains(states, ATSPI_STATE_VISIBLE));
    if (states)
        g_object_unref(states);
    return showing;
}

// Depth-first: the first showing accessible with this role and name (with `prefix`: whose name
// begins with it).
Ref Find(AtspiAccessible* root, AtspiRole role, const std::string& name, bool prefix = false, int depth = 0) {
    const int n = atspi_accessible_get_child_count(root, nullptr);
    for (int i = 0; i < n && depth < 40; ++i) {
        Ref child(atspi_accessible_get_child_at_index(root, i, nullptr));
        if (!child || !Showing(child.a))
            continue;
        const std::string childName = Name(child.a);
        if (atspi_accessible_get_role(child.a, nullptr) == role &&
            (prefix ? childName.rfind(name, 0) == 0 : childName == name))
            return child;
        if (Ref found = Find(child.a, role, name, prefix, depth + 1))
            return found;
    }
    return {};
}

// The showing tree, one "role: name" per line (for failure messages).
std::string Describe(AtspiAccessible* root, int depth = 0) {
    std::string out;
    const int n = atspi_accessible_get_child_count(root, nullptr);
    for (int i = 0; i < n && depth < 40; ++i) {
        Ref child(atspi_accessible_get_child_at_index(root, i, nullptr));
        if (!child)
            continue;
        gchar* role = atspi_accessible_get_role_name(child.a, nullptr);
        out += std::string(depth * 2, ' ') + (Showing(child.a) ? "" : "(hidden) ") + (role ? role : "?") +
               ": " + Name(child.a) + "\n";
        g_free(role);
        out += Describe(child.a, depth + 1);
    }
    return out;
}

bool Press(AtspiAccessible* a) {
    AtspiAction* action = atspi_accessible_get_action_iface(a);
    if (!action)
        return false;
    GError* error = nullptr;
    const bool ok = atspi_action_do_action(action, 0, &error);
    g_clear_error(&error);
    g_object_unref(action);
    return ok;
}

bool WaitFor(const std::function<bool()>& done, double seconds) {
    const auto until = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (Clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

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
        ASSERT_EQ(atspi_init(), 0);
        mPid = fork();
        if (mPid == 0) {
            const std::string data = mData.Path().string();
            execl(window, window, "--data-dir", data.c_str(), "--env", "local", "--settings",
                  mSettings.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(mPid, 0);
    }
    void TearDown() override {
        mFrame = {};
        mApp = {};
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            int status = 0;
            waitpid(mPid, &status, 0);
        }
    }

    // The app's window on the accessibility bus, once it has one.
    bool FindWindow() {
        return WaitFor(
            [&] {
                Ref desktop(atspi_get_desktop(0));
                const int n = atspi_accessible_get_child_count(desktop.a, nullptr);
                for (int i = 0; i < n; ++i) {
                    Ref app(atspi_accessible_get_child_at_index(desktop.a, i, nullptr));
                    if (!app || atspi_accessible_get_process_id(app.a, nullptr) != static_cast<guint>(mPid))
                        continue;
                    const int windows = atspi_accessible_get_child_count(app.a, nullptr);
                    for (int w = 0; w < windows; ++w) {
                        Ref frame(atspi_accessible_get_child_at_index(app.a, w, nullptr));
                        if (frame && atspi_accessible_get_role(frame.a, nullptr) == ATSPI_ROLE_FRAME) {
                            mFrame = std::move(frame);
                            mApp = std::move(app);
                            return true;
                        }
                    }
                }
                return false;
            },
            30);
    }
    // The view's title, as the window names itself.
    std::string Title() {
        const std::string name = Name(mFrame.a);
        const std::string prefix = "lumaro - ";
        return name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : "";
    }
    bool WaitForTitle(const std::string& title, double seconds = 10) {
        return WaitFor([&] { return Title() == title; }, seconds);
    }
    // A view by its accessible name (a view sliding out still shows its controls for a moment);
    // "" is the whole window.
    Ref View(const std::string& name) { return Find(mFrame.a, ATSPI_ROLE_PANEL, name, true); }
    bool PressControl(const std::string& view, AtspiRole role, const std::string& name) {
        Ref control;
        WaitFor(
            [&] {
                Ref panel = View(view);
                return panel && static_cast<bool>(control = Find(panel.a, role, name));
            },
            5);
        return control && Press(control.a);
    }

    platform::testing::TempDirectory mData, mConfig;
    std::string mSettings = (mConfig.Path() / "settings.json").string();
    std::unique_ptr<DevStack::Devstack> mStack;
    pid_t mPid = -1;
    Ref mApp, mFrame;
};

TEST_F(Accessibility, EveryViewIsReadAndOperatedThroughItsAccessibleNames) {
    ASSERT_TRUE(FindWindow()) << "the window app on the accessibility bus";
    // The first start walks through the welcome and the reminders screens (either may be skipped
    // by the player's state) to the channel list.
    ASSERT_TRUE(
        WaitFor([&] { return Title() == "Welcome" || Title() == "Reminders" || Title() == "Play"; }, 20))
        << "title: " << Title();
    std::vector<std::string> seen{Title()};
    for (int step = 0; step < 4 && Title() != "Play"; ++step) {
        const std::string before = Title();
        ASSERT_TRUE(PressControl(before == "Welcome" ? "Intro" : "Tutorial", ATSPI_ROLE_PUSH_BUTTON, "Next"))
            << "on " << before << "\n"
            << Describe(mFrame.a);
        ASSERT_TRUE(WaitFor([&] { return Title() != before; }, 10)) << "Next leaves " << before;
        seen.push_back(Title());
    }
    EXPECT_EQ(seen.back(), "Play");
    // The accessibility tree of a view just entered reaches the bus a moment after its title.
    EXPECT_TRUE(WaitFor([&] { return static_cast<bool>(Find(mFrame.a, ATSPI_ROLE_PUSH_BUTTON, "Join")); }, 5))
        << "the join button is named\n"
        << Describe(mFrame.a);

    // The tabs are named controls too.
    for (const char* tab : {"My Stuff", "Play", "Leaderboard", "Profile"})
        EXPECT_TRUE(Find(mFrame.a, ATSPI_ROLE_PAGE_TAB, tab)) << tab;

    // The join code typed into the named entry and the join pressed.
    Ref entry;
    ASSERT_TRUE(
        WaitFor([&] { return static_cast<bool>(entry = Find(mFrame.a, ATSPI_ROLE_TEXT, "Join code")); }, 5))
        << "the join code entry\n"
        << Describe(mFrame.a);
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(entry.a);
    if (editable) {
        GError* error = nullptr;
        atspi_editable_text_set_text_contents(editable, mStack->JoinCode().c_str(), &error);
        g_clear_error(&error);
        g_object_unref(editable);
    }
    if (!editable || !WaitFor(
                         [&] {
                             AtspiText* text = atspi_accessible_get_text_iface(entry.a);
                             gchar* t = text ? atspi_text_get_text(text, 0, -1, nullptr) : nullptr;
                             const bool typed = t && mStack->JoinCode() == t;
                             g_free(t);
                             if (text)
                                 g_object_unref(text);
                             return typed;
                         },
                         2)) {
        // Typed as keys instead, into the focused entry.
        AtspiComponent* component = atspi_accessible_get_component_iface(entry.a);
        ASSERT_NE(component, nullptr);
        atspi_component_grab_focus(component, nullptr);
        g_object_unref(component);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(atspi_generate_keyboard_event(0, mStack->JoinCode().c_str(), ATSPI_KEY_STRING, nullptr));
    }
    ASSERT_TRUE(PressControl("", ATSPI_ROLE_PUSH_BUTTON, "Join")) << Describe(mFrame.a);
    // The join leads into the room: its screen, then the game.
    EXPECT_TRUE(WaitFor([&] { return Title() == "Room" || Title() == "Game"; }, 30)) << "title: " << Title();
}

}  // namespace
}  // namespace Lumaro

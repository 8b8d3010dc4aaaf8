// The desktop's views with the real widgets, under a virtual display: one window for every check.
#include <gtest/gtest.h>

#include <adwaita.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "analytics/AnalyticsEventTracker.h"
#include "desktop/AnchorBox.h"
#include "desktop/DesktopUI.h"
#include "desktop/DesktopWindow.h"
#include "desktop/tests/RealInput.h"
#include "foundation/Config.h"
#include "platform/Clock.h"
#include "platform/FrameLoop.h"
#include "platform/TaskController.h"
#include "platform/testing/MemoryPreferences.h"
#include "platform/testing/TempDirectory.h"

namespace Lumaro::Desktop {
namespace {

// Says yes to every login question and ignores the view it is told to open after login, so no
// check below has to go through a login first.
struct SignedIn final : UI::ILoginGate {
    bool HasCurrentUser() const override { return true; }
    bool IsLoggedIn() const override { return true; }
    void SetViewPostLogin(UI::Type) override {}
};

// Depth-first search for a widget by its accessible label (what a screen reader reads).
GtkWidget* FindByLabel(GtkWidget* root, const std::string& label, GType type = G_TYPE_INVALID) {
    // The root itself is not tested. A match is a mapped GtkButton whose whole label equals the
    // text; a button built around a child widget has a null label and is passed over.
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) {
        if (gtk_widget_get_mapped(c) && (type == G_TYPE_INVALID || G_TYPE_CHECK_INSTANCE_TYPE(c, type))) {
            if (GTK_IS_BUTTON(c) && gtk_button_get_label(GTK_BUTTON(c)) &&
                label == gtk_button_get_label(GTK_BUTTON(c)))
                return c;
        }
        // `type` narrows what may match but not where the search goes: the children of a rejected
        // widget are still searched, and the first hit in tree order wins.
        if (GtkWidget* found = FindByLabel(c, label, type))
            return found;
    }
    return nullptr;
}

// One window, frame loop and UI serve the whole suite, so whatever view, dialog or joined code a
// test leaves behind is there for the next one. Tests therefore begin by selecting the view they
// need and settling, and search for widgets afresh instead of keeping pointers between tests.
class Desktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The order matters: the configuration is read from the preferences, and the UI is built
        // on the window, the loop and the preferences, so each of them must exist first.
        sPrefs = new platform::testing::MemoryPreferences();
        sPrefs->SetString("showNotificationTutorial", "True");
        Config::Initialise(*sPrefs, Settings{});
        sWindow = DesktopWindow::Create({}, nullptr).release();
        // On failure this returns at once with `sLoop` and `sUI` still null, which the deletes in
        // TearDownTestSuite accept.
        ASSERT_NE(sWindow, nullptr) << "no display";
        sLoop = new platform::FrameLoop(platform::SystemClock::Instance(), sTasks);
        sUI = new DesktopUI(
            *sWindow, *sLoop, sLogin, UI::TextSource{},
            DesktopUI::Services{*sPrefs, [] { return std::string(); }, [] { return false; }, nullptr});
        // Submitted codes are only recorded, so pressing Join in a test has no effect beyond one
        // more entry in `sJoined`.
        sUI->SetJoinHandler([](const std::string& code) { sJoined.push_back(code); });
        // Added before Start; the screenshot test relies on it when it expects a screen named
        // "Debug".
        sUI->AddDebugView({}, UI::DebugView::Options{"7", "devs@example.test", "", {}});
        sUI->Start();
    }
    static void TearDownTestSuite() {
        // Reverse order of creation: the UI goes while the window, loop and preferences it was
        // given still exist, and the configuration is reset before its preferences are deleted.
        delete sUI;
        delete sLoop;
        delete sWindow;
        Config::Reset();
        delete sPrefs;
    }
    // Runs the window until `done`, at most `seconds`.
    static bool RunUntil(const std::function<bool()>& done, double seconds = 5) {
        return sWindow->RunUntil(*sLoop, done, seconds);
    }
    // Waits for the UI to come to rest and for a fresh frame. The queued draw makes a frame due
    // even when nothing changed: with 12 frames painted at the start, the wait needs the 13th. The
    // result of RunUntil is dropped, so a time-out is not reported here but shows up in the
    // caller's next expectation.
    static void Settle() {
        const uint64_t start = sWindow->PaintedFrames();
        gtk_widget_queue_draw(GTK_WIDGET(sWindow->Window()));
        RunUntil([&] { return sUI->Settled() && sWindow->PaintedFrames() >= start + 1; });
    }

    // Held by value in static storage, like `sLogin`, so both outlive the loop and the UI that are
    // deleted in TearDownTestSuite.
    static inline platform::TaskController sTasks;
    static inline platform::testing::MemoryPreferences* sPrefs = nullptr;
    static inline SignedIn sLogin;
    static inline DesktopWindow* sWindow = nullptr;
    static inline platform::FrameLoop* sLoop = nullptr;
    static inline DesktopUI* sUI = nullptr;
    // Nothing clears this between tests, so a later test has to compare against the size it found.
    static inline std::vector<std::string> sJoined;
};

TEST_F(Desktop, DialogConfirmedThroughItsButtonRunsItsActionOnce) {
    sUI->Manager().Select(UI::Type::ChannelSelect);
    Settle();
    // Two counters, so that a wrong action and a repeated one can be told apart.
    int confirmed = 0, cancelled = 0;
    sUI->Dialogs().DisplayDialog(
        "Cleared", "Successfully cleared player prefs.", [&] { ++confirmed; }, [&] { ++cancelled; },
        "Confirm", "Cancel");
    Settle();
    GtkWidget* confirm = FindByLabel(sWindow->PopupLayer(), "Confirm");
    ASSERT_NE(confirm, nullptr);
    EXPECT_NE(FindByLabel(sWindow->PopupLayer(), "Cancel"), nullptr);
    // Emitting the signal runs the button's handlers directly, with no pointer or display server
    // involved; the Settle that follows lets the dialog go away.
    g_signal_emit_by_name(confirm, "clicked");
    Settle();
    EXPECT_EQ(confirmed, 1);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(FindByLabel(sWindow->PopupLayer(), "Confirm"), nullptr);
    // With the dialog closed, the view on top is the current view again.
    EXPECT_EQ(sUI->Manager().TopLevelUI, sUI->Manager().CurrentView);

    // Escape closes a dialog without an action; a dialog without cancel shows no cancel button.
    sUI->Dialogs().DisplayDialog(
        "Environment Switch", "Environment switched to: Test.", [&] { ++confirmed; }, nullptr, "Confirm",
        "Cancel");
    Settle();
    EXPECT_EQ(FindByLabel(sWindow->PopupLayer(), "Cancel"), nullptr);
    GtkWidget* confirm2 = FindByLabel(sWindow->PopupLayer(), "Confirm");
    ASSERT_NE(confirm2, nullptr);
    // Escape through the window's own key controller, as a key press delivers it.
    GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(sWindow->Window()));
    bool pressed = false;
    // Stops at the first key controller that reports the key as handled, so Escape is not
    // delivered a second time to another one.
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !pressed; ++i) {
        auto* c = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
        if (GTK_IS_EVENT_CONTROLLER_KEY(c)) {
            gboolean handled = FALSE;
            // The signal takes the key value, the key code and the modifier state, and writes the
            // handler's answer to the trailing pointer.
            g_signal_emit_by_name(c, "key-pressed", GDK_KEY_Escape, 9u, static_cast<GdkModifierType>(0),
                                  &handled);
            pressed = handled;
        }
        g_object_unref(c);
    }
    g_object_unref(controllers);
    EXPECT_TRUE(pressed);
    Settle();
    // Still 1 from the first dialog: Escape did not run the second dialog's confirm action.
    EXPECT_EQ(confirmed, 1);
    EXPECT_EQ(FindByLabel(sWindow->PopupLayer(), "Confirm"), nullptr);
}

TEST_F(Desktop, JoinEntrySubmitsTheTrimmedCode) {
    sUI->Manager().Select(UI::Type::ChannelSelect);
    Settle();
    GtkWidget* join = FindByLabel(sWindow->ViewLayer(), "Join");
    ASSERT_NE(join, nullptr);
    GtkWidget* entry = nullptr;
    // The entry has no label to search for, so it is found from the button: each step up looks at
    // the direct children of the next ancestor, until one of them is an entry.
    for (GtkWidget* w = join; w && !entry; w = gtk_widget_get_parent(w)) {
        for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c))
            if (GTK_IS_ENTRY(c))
                entry = c;
    }
    ASSERT_NE(entry, nullptr);
    // Two spaces before and one after; the handler must receive only the six characters between
    // them.
    gtk_editable_set_text(GTK_EDITABLE(entry), "  DEMO42 ");
    g_signal_emit_by_name(join, "clicked");
    // The handler runs inside the signal emission, so no Settle is needed. A size of exactly one
    // also requires that no earlier test has joined.
    ASSERT_EQ(sJoined.size(), 1u);
    EXPECT_EQ(sJoined[0], "DEMO42");
}

// The slide is the portable task moving anchors; the drawn position follows frame by frame.
TEST_F(Desktop, SlideIsDrawnInSteps) {
    sUI->Manager().Select(UI::Type::ChannelSelect);
    Settle();
    // No Settle after this Select: it would wait until the slide is over and leave nothing to
    // sample.
    sUI->Manager().Select(UI::Type::FAQView);
    UI::UIElement* faq = sUI->Manager().Find(UI::Type::FAQView);
    ASSERT_NE(faq, nullptr);
    GtkWidget* layer = sWindow->ViewLayer();
    std::vector<float> xs;
    // The condition doubles as the sampler: each time it is evaluated it notes where the layout
    // stands, and only then asks whether the slide is over, so the last position is noted too.
    RunUntil([&] {
        for (GtkWidget* c = gtk_widget_get_first_child(layer); c; c = gtk_widget_get_next_sibling(c)) {
            // The FAQ's layout is the only visible scrolled window here (the exiting list is not one).
            if (!gtk_widget_get_visible(c) || !GTK_IS_SCROLLED_WINDOW(c))
                continue;
            graphene_rect_t bounds;
            // A layout without a size yet is skipped, and a position is kept only when it changed:
            // readings of 300, 300, 180 and 0 leave 300, 180, 0.
            if (gtk_widget_compute_bounds(c, layer, &bounds) && bounds.size.width > 0 &&
                (xs.empty() || xs.back() != bounds.origin.x))
                xs.push_back(bounds.origin.x);
        }
        return !faq->IsSliding();
    });
    // A view that jumped straight to its place would give at most two positions, a start and an
    // end.
    EXPECT_GE(xs.size(), 3u) << "drawn positions during the slide";
    // Strictly falling positions mean the view moves left on every step and never swings back.
    for (size_t i = 1; i < xs.size(); ++i)
        EXPECT_LT(xs[i], xs[i - 1]);
    Settle();
    EXPECT_EQ(sUI->Manager().CurrentView, faq);
}

// Tells a drawn picture from an empty one by counting distinct colours. A file that is missing or
// cannot be decoded counts as blank.
bool NotBlank(const std::string& png) {
    GError* error = nullptr;
    GdkTexture* t = gdk_texture_new_from_filename(png.c_str(), &error);
    if (!t) {
        g_clear_error(&error);
        return false;
    }
    const int w = gdk_texture_get_width(t), h = gdk_texture_get_height(t);
    // Four bytes per pixel with no padding between rows, which is why the stride below is `w * 4`.
    std::vector<guchar> data(static_cast<size_t>(w) * h * 4);
    gdk_texture_download(t, data.data(), w * 4);
    g_object_unref(t);
    // Looks at every seventh pixel, 28 bytes apart. The first three bytes are packed into one key
    // and alpha is left out; their order does not matter, since only the number of different keys
    // is used.
    std::map<uint32_t, int> colours;
    for (size_t i = 0; i < data.size(); i += 4 * 7)
        ++colours[(data[i] << 16) | (data[i + 1] << 8) | data[i + 2]];
    // A drawn screen has text and controls: more than a couple of colours.
    return colours.size() > 8;
}

TEST_F(Desktop, EveryScreenshotIsDrawn) {
    platform::testing::TempDirectory dir;
    const auto names = sUI->ScreenNames();
    // Checked by name first, as the loop below would pass without complaint if a screen were
    // absent from the list.
    EXPECT_NE(std::find(names.begin(), names.end(), "Debug"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Dialog"), names.end());
    for (const std::string& name : names) {
        if (name == "Game")
            continue;  // the web view without a page; covered by the app's run
        ASSERT_TRUE(sUI->ShowScreen(name)) << name;
        Settle();
        const std::string path = dir / (name + ".png");
        // `finished` ends the wait whatever the outcome. `saved` stays false both when saving
        // fails and when no answer comes in time, so the assertion after the wait covers both.
        bool saved = false, finished = false;
        sWindow->SaveWindowPng(path, [&](bool ok, const std::string& error) {
            saved = ok;
            finished = true;
            EXPECT_TRUE(ok) << error;
        });
        RunUntil([&] { return finished; });
        ASSERT_TRUE(saved) << name;
        EXPECT_TRUE(NotBlank(path)) << name;
        // Leaves the screen just captured before the next one is opened.
        sUI->Manager().Back();
        Settle();
    }
    // An unknown name is refused with false.
    EXPECT_FALSE(sUI->ShowScreen("Nope"));
}

// Turns each call into one line of text, so a test can compare order and content at once. An event
// with a parameter value of "7" named "open" becomes "event open 7".
struct RecordingAnalytics final : Client::IAnalyticsManager {
    void LogEvent(const std::string& name, const Client::AnalyticsParameters& p) override {
        // Only the first parameter's value is kept; an event without parameters is recorded by
        // name alone.
        calls.push_back("event " + name + (p.empty() ? "" : " " + p.begin()->second));
    }
    void LogScreen(const std::string& title) override { calls.push_back("screen " + title); }
    void LogButtonClick(const std::string& name) override { calls.push_back("button " + name); }
    // Timed events leave no trace in `calls`.
    void LogTimedEvent(const std::string&, const std::string&, int64_t) override {}
    std::vector<std::string> calls;
};

// Trackers on the views' own elements and controls, fed by real input.
TEST_F(Desktop, TrackersFireOnARealClickAndWhenTheirViewIsShown) {
    // Declared before the trackers that hold its address, so it is destroyed after them.
    RecordingAnalytics analytics;
    using T = Client::AnalyticsEventTracker;
    UI::UIElement* faq = sUI->Manager().Find(UI::Type::FAQView);
    ASSERT_NE(faq, nullptr);
    // The settings name a pointer click, yet the check below expects the screen hit from showing
    // the view, with no click at all.
    T screen(faq->Events(), {T::EventType::ScreenHit, T::Trigger::PointerClick, "FAQ"}, &analytics);
    UI::ElementEvents* join = sUI->ControlEvents(UI::Type::ChannelSelect, "join");
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(sUI->ControlEvents(UI::Type::ChannelSelect, "no-such-control"), nullptr);
    // Four trackers share one control's events; each has its own name, so the counts below show
    // which of them fired.
    T click(*join, {T::EventType::ButtonClick, T::Trigger::PointerClick, "Join"}, &analytics);
    T down(*join, {T::EventType::ButtonClick, T::Trigger::PointerDown, "Join down"}, &analytics);
    T enter(*join, {T::EventType::ButtonClick, T::Trigger::PointerEnter, "Join hover"}, &analytics);
    T focus(*join, {T::EventType::ButtonClick, T::Trigger::Select, "Join focus"}, &analytics);

    sUI->Manager().Select(UI::Type::FAQView);
    Settle();
    // The whole list is compared, so a stray call from any of the Join trackers would fail here as
    // well.
    EXPECT_EQ(analytics.calls, std::vector<std::string>{"screen FAQ"});

    // Later counts start from zero, which is also what lets the test show that leaving the FAQ
    // reports nothing.
    analytics.calls.clear();
    sUI->Manager().Select(UI::Type::ChannelSelect);
    Settle();
    GtkWidget* button = FindByLabel(sWindow->ViewLayer(), "Join");
    ASSERT_NE(button, nullptr);
    // Earlier tests may have joined already, so the click is recognised by growth and not by a
    // fixed size.
    const size_t joined = sJoined.size();
    // RealClick only hands the events to the display server. They reach the widget while the
    // window runs, hence the waits that follow.
    ASSERT_TRUE(RealClick(button)) << "an X11 display is needed";
    EXPECT_TRUE(RunUntil([&] { return sJoined.size() > joined; })) << "the click reached the button";
    RunUntil([&] { return std::count(analytics.calls.begin(), analytics.calls.end(), "button Join") > 0; },
             2);
    auto count = [&](const std::string& call) {
        return std::count(analytics.calls.begin(), analytics.calls.end(), call);
    };
    // One click is a move onto the button, a press and a release, and each must be reported
    // exactly once.
    EXPECT_EQ(count("button Join"), 1);
    EXPECT_EQ(count("button Join down"), 1);
    EXPECT_EQ(count("button Join hover"), 1);
    EXPECT_EQ(count("screen FAQ"), 0) << "the FAQ was not shown again";

    // Keyboard focus is select.
    gtk_widget_grab_focus(button);
    RunUntil([&] { return count("button Join focus") > 0; }, 2);
    // Counted since the list was cleared, so the real click and the focus call together may report
    // focus only once.
    EXPECT_EQ(count("button Join focus"), 1);
}

// Last: the forced-upgrade screen stays over everything.
// Drawn markers in the tab bar: shown widgets the switcher flags as needing attention.
int ShownMarkers(GtkWidget* root) {
    int found = 0;
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) {
        // An unmapped widget is skipped together with everything below it.
        if (!gtk_widget_get_mapped(c))
            continue;
        found += gtk_widget_has_css_class(c, "needs-attention") ? 1 : 0;
        found += ShownMarkers(c);
    }
    return found;
}

TEST_F(Desktop, TabMarkerIsDrawnOnTheTabBarWhileSet) {
    sUI->Manager().Select(UI::Type::ChannelSelect);
    Settle();
    // The marker is set on the tab's button object, while the checks look at the widgets drawn for
    // it.
    auto& offers = sUI->TabBar().Button(UI::Tab::MyStuff);
    EXPECT_EQ(ShownMarkers(sWindow->TabBarLayer()), 0);
    offers.SetMarked(true);
    Settle();
    EXPECT_TRUE(offers.Marked());
    // Exactly one, so marking this tab does not mark its neighbours.
    EXPECT_EQ(ShownMarkers(sWindow->TabBarLayer()), 1);
    offers.SetMarked(false);
    Settle();
    EXPECT_EQ(ShownMarkers(sWindow->TabBarLayer()), 0);
}

// Has to stay the last test: googletest runs a suite in the order of definition by default, and
// the screen shown here is never taken down.
TEST_F(Desktop, ForcedUpgradeBlocksTheAppAndItsButtonRunsTheUpgrade) {
    sUI->Manager().Select(UI::Type::ChannelSelect);
    Settle();
    int upgrades = 0;
    sUI->ForceUpgrade().Show([&] { ++upgrades; });
    Settle();
    GtkWidget* update = FindByLabel(sWindow->PopupLayer(), "Update");
    ASSERT_NE(update, nullptr);
    // Two presses in a row without settling: the button must go on working after the first.
    g_signal_emit_by_name(update, "clicked");
    g_signal_emit_by_name(update, "clicked");
    EXPECT_EQ(upgrades, 2) << "each press leads to the download page";
    // The back key does not take it away, and the view below takes no input.
    sUI->Manager().Back();
    Settle();
    EXPECT_NE(FindByLabel(sWindow->PopupLayer(), "Update"), nullptr);
    GtkWidget* join = FindByLabel(sWindow->ViewLayer(), "Join");
    ASSERT_NE(join, nullptr);
    graphene_rect_t bounds;
    ASSERT_TRUE(gtk_widget_compute_bounds(join, GTK_WIDGET(sWindow->Window()), &bounds));
    // Asks GTK which widget would get the pointer at the middle of Join, in window coordinates: a
    // button at x 100 with width 80 is probed at x 140.
    GtkWidget* picked =
        gtk_widget_pick(GTK_WIDGET(sWindow->Window()), bounds.origin.x + bounds.size.width / 2,
                        bounds.origin.y + bounds.size.height / 2, GTK_PICK_DEFAULT);
    bool onJoin = false;
    // Picking returns the innermost widget, which may be a label inside the button, so the
    // ancestors are compared as well.
    for (GtkWidget* w = picked; w; w = gtk_widget_get_parent(w))
        onJoin = onJoin || w == join;
    EXPECT_FALSE(onJoin) << "the upgrade screen takes the pointer";
}

}  // namespace
}  // namespace Lumaro::Desktop

/*
 * Checks the small interface components and the first-start views against values worked out by
 * hand. The component tests drive an object directly and count its events or read its output. The
 * first-start tests build a fresh FirstStartFixture, which registers five elements with a real
 * manager, then select a view and look at where CurrentView, the open pop-ups and the stored
 * preference end up. Clicks and scrolls take their time as arguments, so those tests need no real
 * clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "platform/testing/MemoryPreferences.h"
#include "ui/Components.h"
#include "ui/PopupV2.h"
#include "ui/ScrollDetector.h"
#include "ui/SimpleViews.h"
#include "ui/Translate.h"
#include "ui/tests/RecordingSurface.h"

namespace Lumaro::UI {
namespace {

TEST(MultipleClicks, FiresFromTheThirdTapWhileThreeLieInTheWindow) {
    MultipleClicks clicks;
    clicks.tapCount = 3;
    clicks.tapTime = 1.0f;
    int fired = 0;
    auto s = clicks.multipleClicksEvent.Subscribe([&] { ++fired; });
    clicks.OnClick(0.0);
    clicks.OnClick(0.3);
    EXPECT_EQ(fired, 0);
    clicks.OnClick(0.6);
    EXPECT_EQ(fired, 1);
    // Four taps lie in the window now; the event fires again rather than waiting for three new
    // taps.
    clicks.OnClick(0.9);
    EXPECT_EQ(fired, 2);
    clicks.OnClick(2.5);  // the others are too old
    EXPECT_EQ(fired, 2);
}

TEST(ScrollDetector, FiresPastTheThresholdThenWaitsOutTheLockout) {
    ScrollDetector d;
    d.mThreshold = 0.8f;
    d.mEventLockout = 0.2f;
    int fired = 0;
    auto s = d.OnThresholdReached.Subscribe([&] { ++fired; });
    d.OnScrollChanged(0, 0.5f, 0.016f);
    EXPECT_EQ(fired, 0);
    d.OnScrollChanged(0, 0.9f, 0.016f);
    EXPECT_EQ(fired, 1);
    d.OnScrollChanged(0, 0.95f, 0.1f);  // locked out
    EXPECT_EQ(fired, 1);
    // The two steps since the last event add up to 0.1 + 0.15 = 0.25 s, past the 0.2 s lockout.
    d.OnScrollChanged(0, 0.97f, 0.15f);
    EXPECT_EQ(fired, 2);
    // 0.3 s is enough to end the lockout, so the missing event comes from the unchanged position
    // alone.
    d.OnScrollChanged(0, 0.97f, 0.3f);  // no movement
    EXPECT_EQ(fired, 2);
    d.mComparitor = ScrollDetector::Comparator::LessThan;
    // The threshold is still 0.8; with LessThan a position of 0.1 now counts as reached.
    d.OnScrollChanged(0, 0.1f, 0.3f);
    EXPECT_EQ(fired, 3);
}

TEST(Components, SmallRules) {
    SendEmail mail{"devs@example.com", "Logs (1.2)", "a+b c"};
    // The plus sign must be escaped too, since form-style readers take a bare plus for a space.
    EXPECT_EQ(mail.ComposeEmail(), "mailto:devs@example.com?subject=Logs%20%281.2%29&body=a%2Bb%20c");

    Grid grid{2, 2, 0.5f, 0.5f};
    // y grows upwards, so cell 0, top left, takes y from 0.5 to 1, and cell 3, bottom right, takes
    // 0 to 0.5.
    EXPECT_EQ(grid.CellAnchors(0), (AnchorRect{0, 0.5f, 0.5f, 1}));
    EXPECT_EQ(grid.CellAnchors(3), (AnchorRect{0.5f, 0, 1, 0.5f}));

    float fill = -1;
    ProgressBar bar([&](float f) { fill = f; });
    bar.SetProgress(25);
    EXPECT_FLOAT_EQ(fill, 0.25f);

    PlatformSpecific only{{{"Android", true}, {"iPhone OS", false}}};
    EXPECT_TRUE(only.ShownOn("Android"));
    EXPECT_FALSE(only.ShownOn("iPhone OS"));
    EXPECT_FALSE(only.ShownOn("Linux"));

    std::vector<bool> pages(3, false);
    PageNavigation nav;
    for (int i = 0; i < 3; ++i)
        nav.pages.push_back([&pages, i](bool on) { pages[i] = on; });
    nav.OnEnable();
    nav.NextPage();
    nav.NextPage();
    nav.NextPage();  // past the end: stays
    EXPECT_EQ(pages, (std::vector<bool>{false, false, true}));

    KeyboardHeightAdjustment keyboard;
    int changes = 0;
    auto s = keyboard.OnKeyboardStateChanged.Subscribe([&](bool) { ++changes; });
    // The first report matches the hidden state it starts from and raises nothing; the repeated
    // true is no change either.
    keyboard.Update(false);
    keyboard.Update(true);
    keyboard.Update(true);
    EXPECT_EQ(changes, 1);
}

struct Label final : ITextLabel {
    void SetText(const std::string& t) override { text = t; }
    std::string text;
};

TEST(Translate, ShowsTheKeysTextAndFollowsUpdates) {
    std::map<std::string, std::string> texts{{"play", "Play"}};
    Event<> updated;
    // An unknown key comes back as its own text, which the missing_key check below relies on.
    TextSource source{[&](const std::string& k) { return texts.count(k) ? texts[k] : k; }, &updated};
    Label label;
    {
        Translate t(label, "play", source);
        EXPECT_EQ(label.text, "Play");
        texts["play"] = "Jouer";
        updated.Raise();
        EXPECT_EQ(label.text, "Jouer");
        t.ForceTranslate("missing_key");
        EXPECT_EQ(label.text, "missing_key");
    }
    // A text no update could produce shows whether the destroyed object still writes to the label.
    label.text = "kept";
    updated.Raise();  // a destroyed label is not updated
    EXPECT_EQ(label.text, "kept");
}

// The first-start path: intro, the name screen for a player without a name, the tutorial, the
// channel list; the tutorial asks for a name when the player would go on without one.
struct FirstStartFixture {
    FirstStartFixture() {
        for (UIElement* e : std::initializer_list<UIElement*>{&intro, &tutorial, &guest, &list, &nickname})
            f.manager.Register(*e);
        f.manager.Initialize();
    }
    // Declared first and so destroyed last: the elements below keep a pointer to its manager.
    testing::UIFixture f;
    platform::testing::MemoryPreferences prefs;
    testing::RecordingSurface introS, tutS, guestS, listS, nickS;
    bool hasNickname = false;
    std::string shown;  // the display nickname
    bool toggle = true;
    // The lambdas read the fixture's fields at call time, so a test can change the name after
    // construction.
    IntroView intro{introS, [this] { return hasNickname; }};
    TutorialView tutorial{tutS, prefs, [this](bool v) { toggle = v; }, nullptr, [this] { return shown; }};
    ViewV2 guest{Type::GuestLogin, guestS};
    ViewV2 list{Type::ChannelSelect, listS};
    PopupV2 nickname{Type::Nickname, nickS};
    bool NicknameOpen() const {
        const auto& open = f.manager.OpenUIElements;
        return std::find(open.begin(), open.end(), &nickname) != open.end();
    }
};

TEST(SimpleViews, IntroLeadsAPlayerWithoutANameToTheNameScreen) {
    FirstStartFixture s;
    s.intro.Select();
    EXPECT_EQ(s.f.manager.CurrentView, &s.intro);
    s.intro.Next();
    EXPECT_EQ(s.f.manager.CurrentView, &s.guest) << "no name: the name screen comes first";

    // A name (a list name, or a typed one still waiting for the filter) skips the intro, and its
    // Next goes straight on.
    s.hasNickname = true;
    s.intro.Select();
    EXPECT_EQ(s.f.manager.CurrentView, &s.tutorial);
    // Moves away from the tutorial first, so that the next check proves Next went there.
    s.list.Select();
    s.intro.Next();
    EXPECT_EQ(s.f.manager.CurrentView, &s.tutorial);
}

TEST(SimpleViews, TutorialAsksForANameBeforeGoingOn) {
    // {stored preference ("" for none), display nickname, tutorial shown, name pop-up open}
    for (const auto& [show, shown, expectTutorial, popup] :
         std::initializer_list<std::tuple<const char*, std::string, bool, bool>>{
             {"", "NEON FOX", true, false},
             {"", "", true, true},
             {"False", "NEON FOX", false, false},
             {"False", "", false, true},
         }) {
        SCOPED_TRACE(std::string(show) + "/" + shown);
        FirstStartFixture s;
        // An empty first column leaves the key unwritten, which tests a missing preference and not
        // an empty value.
        if (*show)
            s.prefs.SetString(TutorialView::KEY_SHOW_TUTORIAL, show);
        s.shown = shown;
        s.tutorial.Select();
        EXPECT_EQ(s.f.manager.CurrentView, expectTutorial ? static_cast<ViewV2*>(&s.tutorial) : &s.list);
        EXPECT_EQ(s.NicknameOpen(), popup);
        // A pop-up takes the top place, where the back key goes, without replacing CurrentView.
        EXPECT_EQ(s.f.manager.TopLevelUI,
                  popup ? static_cast<UIElement*>(&s.nickname) : s.f.manager.CurrentView);
    }
}

TEST(SimpleViews, TutorialToggleWritesTheOppositeAndNextGoesToTheList) {
    FirstStartFixture s;
    s.shown = "NEON FOX";
    s.tutorial.Select();
    // The fixture starts toggle at true, so false here must have been written by selecting the
    // tutorial.
    EXPECT_FALSE(s.toggle);  // shows the opposite of "True"
    s.tutorial.ToggleChanged(true);
    EXPECT_EQ(s.prefs.GetString(TutorialView::KEY_SHOW_TUTORIAL), "False");
    s.tutorial.Next();
    EXPECT_EQ(s.f.manager.CurrentView, &s.list);
    s.tutorial.Select();
    EXPECT_EQ(s.f.manager.CurrentView, &s.list) << "skipped once switched off";
}

}  // namespace
}  // namespace Lumaro::UI

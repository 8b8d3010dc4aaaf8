/*
 * Drives the view manager with views, a popup, dialogs and a tab bar on recording surfaces.
 * Selecting a registered element goes through the manager, which decides what is current, what
 * enters the history, which widgets show and who gets the back key. Elements are registered first,
 * then Initialize or Start runs, then selections follow. Slides advance with Frame and override
 * clips with FinishClip, so a test can stop halfway through a transition and look.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/testing/LogCapture.h"
#include "ui/DialogController.h"
#include "ui/PopupV2.h"
#include "ui/TabBarWidget.h"
#include "ui/ViewManagerV2.h"
#include "ui/ViewV2.h"
#include "ui/tests/RecordingSurface.h"

namespace Lumaro::UI {
namespace {

using testing::RecordingSurface;
using testing::UIFixture;

// A set of plain views, each on its own recording surface, registered with the fixture's manager.
struct Views : UIFixture {
    // The view refers to the surface, so the surface is declared first and destroyed last.
    struct Entry {
        std::unique_ptr<RecordingSurface> surface;
        std::unique_ptr<ViewV2> view;
    };
    // Both objects live on the heap, so the references returned by Add stay valid when this vector
    // grows. It is destroyed before the fixture base, so the views go while the manager still
    // exists.
    std::vector<Entry> entries;

    // With Off the view does not slide, so a test about selection need not run frames to let a
    // transition end.
    ViewV2& Add(Type type, Direction direction = Direction::Off) {
        auto surface = std::make_unique<RecordingSurface>();
        auto view = std::make_unique<ViewV2>(type, *surface);
        view->AnimateDirection = direction;
        manager.Register(*view);
        entries.push_back({std::move(surface), std::move(view)});
        return *entries.back().view;
    }
    RecordingSurface& SurfaceOf(ViewV2& v) {
        for (auto& e : entries)
            if (e.view.get() == &v)
                return *e.surface;
        throw std::logic_error("no such view");
    }
    // Gives the types from the oldest entry to the newest, which is easier to compare than
    // pointers.
    std::vector<Type> History() const {
        std::vector<Type> h;
        for (ViewV2* v : manager.History())
            h.push_back(v->ViewType);
        return h;
    }
};

TEST(ViewManager, BackReturnsToThePreviousViewWithoutRecordingTheOneLeft) {
    Views f;
    ViewV2& a = f.Add(Type::ChannelSelect);
    ViewV2& b = f.Add(Type::Offers);
    f.manager.Initialize();
    a.Select();
    b.Select();
    // The history holds views that were left: b is current and not in it, and nothing was current
    // before a.
    EXPECT_EQ(f.History(), std::vector<Type>{Type::ChannelSelect});
    f.input.backPressed = true;
    // The manager polls the key during the frame, so the press has no effect until one is run.
    f.Frame();
    EXPECT_EQ(f.manager.CurrentView, &a);
    EXPECT_TRUE(f.SurfaceOf(a).visibleNow);
    EXPECT_FALSE(f.SurfaceOf(b).visibleNow);
    // Going back takes a out of the history and does not put b in, or a second back would return
    // to b.
    EXPECT_TRUE(f.History().empty());
    // Back with an empty history does nothing.
    f.manager.Back();
    EXPECT_EQ(f.manager.CurrentView, &a);
}

TEST(ViewManager, HistoryKeepsTheLastTenOnceEach) {
    {
        Views f;
        std::vector<ViewV2*> views;
        const Type types[] = {Type::ChannelSelect, Type::MyStuff,        Type::Profile,
                              Type::Game,          Type::Offers,         Type::Register,
                              Type::Intro,         Type::ForgotPassword, Type::RecoveryEmail,
                              Type::TutorialVideo, Type::RegisterInfo,   Type::ChannelConnect};
        for (Type t : types)
            views.push_back(&f.Add(t));
        f.manager.Initialize();
        for (ViewV2* v : views)
            v->Select();
        // 11 views were left; the oldest went.
        const std::vector<Type> expected(std::begin(types) + 1, std::begin(types) + 11);
        // Twelve views were selected and the twelfth is current, so indices 0 to 10 were left. The
        // limit of ten drops index 0 and keeps 1 to 10, in the order they were left.
        EXPECT_EQ(f.History(), expected);
    }
    {
        Views f;
        ViewV2& a = f.Add(Type::ChannelSelect);
        ViewV2& b = f.Add(Type::Offers);
        ViewV2& c = f.Add(Type::Profile);
        f.manager.Initialize();
        a.Select();
        b.Select();
        a.Select();
        c.Select();
        // The views are left in the order a, b, a. The second time moves a to the newest end
        // instead of adding it twice, which leaves b, a.
        EXPECT_EQ(f.History(), (std::vector<Type>{Type::Offers, Type::ChannelSelect}));
        // Selecting the current view again changes nothing.
        platform::testing::LogCapture log;
        c.Select();
        EXPECT_TRUE(log.Contains("Transitioning from a view to itself."));
        EXPECT_EQ(f.History().size(), 2u);
    }
}

TEST(ViewManager, SignInRequiredGoesToLoginAndRemembersTheTarget) {
    Views f;
    ViewV2& home = f.Add(Type::ChannelSelect);
    ViewV2& login = f.Add(Type::Login);
    ViewV2& profile = f.Add(Type::Profile);
    profile.LoginRequired = true;
    f.manager.Initialize();
    home.Select();
    // `hasUser` stays true, so this is a known user who is not signed in, the case that leads to
    // login.
    f.login.loggedIn = false;
    profile.Select();
    EXPECT_EQ(f.manager.CurrentView, &login);
    // The target is handed to the login gate, not kept in the history.
    EXPECT_EQ(f.login.viewPostLogin, Type::Profile);
    EXPECT_FALSE(f.SurfaceOf(profile).visibleNow);
    // Signed in, or without a current user, the view itself is shown.
    f.login.loggedIn = true;
    profile.Select();
    EXPECT_EQ(f.manager.CurrentView, &profile);
}

TEST(ViewManager, UnknownTypesAndMissingLoginViewShowNothing) {
    Views f;
    ViewV2& home = f.Add(Type::ChannelSelect);
    ViewV2& profile = f.Add(Type::Profile);
    profile.LoginRequired = true;
    f.manager.Initialize();
    home.Select();
    platform::testing::LogCapture log;
    // This type was not added to the fixture, so the lookup fails and home stays current.
    f.manager.Select(Type::HallOfFame);
    EXPECT_TRUE(log.Contains("ViewManager: Select - No view of type HallOfFame found "));
    f.login.loggedIn = false;
    profile.Select();
    EXPECT_EQ(log.Count(platform::LogType::Error, "No login view found"), 1);
    // The missing login view is found out before anything changes, so the current view is kept
    // rather than replaced by nothing.
    EXPECT_EQ(f.manager.CurrentView, &home);
}

TEST(ViewManager, InitializeRegistersEveryElementAndShowsTheInitialView) {
    Views f;
    // The capture has to exist before Start, because the line checked below is logged during
    // initialisation.
    platform::testing::LogCapture log;
    ViewV2& a = f.Add(Type::ChannelSelect);
    f.manager.InitialView = &a;
    f.manager.Start();
    // The odd spelling is part of the logged text, so the two have to change together.
    EXPECT_TRUE(log.Contains("ViewMangerV2: Initialize - Adding UIElement ChannelSelect"));
    EXPECT_TRUE(f.input.screenKeptOn);
    EXPECT_EQ(f.manager.CurrentView, &a);
    EXPECT_EQ(f.manager.Find(Type::ChannelSelect), &a);
}

// A 0.5 s slide at 20 frames per second: start anchors at once, a change on each of the next ten
// frames, the end callback on the frame after.
TEST(Slide, StepsOncePerFrameAndCallsBackTheFrameAfter) {
    Views f;
    ViewV2& v = f.Add(Type::ChannelSelect);
    f.manager.Initialize();
    RecordingSurface& s = f.SurfaceOf(v);
    int calls = 0;
    v.MoveElementTo(UIElement::EndPosition(Direction::Right), UIElement::CenterAnchors, 0.5f,
                    [&] { ++calls; });
    ASSERT_EQ(s.anchorLog.size(), 1u);
    // The right end position is one full width to the right of the centre: x runs from 1 to 2
    // instead of 0 to 1.
    EXPECT_EQ(s.anchorLog[0], (AnchorRect{1, 0, 2, 1}));
    for (int frame = 1; frame <= 10; ++frame) {
        f.Frame(0.05f);
        ASSERT_EQ(s.anchorLog.size(), static_cast<size_t>(frame + 1)) << "frame " << frame;
        // Each frame covers 0.05 / 0.5 = a tenth of the way, so minX is 0.7 on frame 3.
        EXPECT_NEAR(s.anchors.minX, 1.0f - 0.1f * frame, 1e-5f);
        EXPECT_EQ(calls, 0);
    }
    // Compared exactly, unlike the steps before: the last one must land on the target, with no
    // rounding left over.
    EXPECT_EQ(s.anchors, UIElement::CenterAnchors);
    f.Frame(0.05f);
    EXPECT_EQ(calls, 1);
    // One start value and ten steps make 11; the frame that ran the callback did not set the
    // anchors again.
    EXPECT_EQ(s.anchorLog.size(), 11u);
    // One more frame shows that the callback is not repeated.
    f.Frame(0.05f);
    EXPECT_EQ(calls, 1);
}

TEST(Slide, ExitSlidesOutThenHidesAndReenteringCancelsTheHide) {
    Views f;
    ViewV2& a = f.Add(Type::ChannelSelect, Direction::Left);
    ViewV2& b = f.Add(Type::Offers, Direction::Right);
    f.manager.Initialize();
    a.Select();
    // Twelve frames are 0.6 s, enough for the slide and the callback one frame after its end.
    for (int i = 0; i < 12; ++i)
        f.Frame();
    b.Select();  // a slides out to the left
    // Two frames, or 0.1 s, leave a in the middle of its exit, so its hide is still to come.
    f.Frame();
    f.Frame();
    EXPECT_TRUE(f.SurfaceOf(a).visibleNow);
    a.Select();  // back before a's exit slide ended
    for (int i = 0; i < 12; ++i)
        f.Frame();
    // If the interrupted exit still ran its end step, a would be hidden here although it is the
    // current view.
    EXPECT_TRUE(f.SurfaceOf(a).visibleNow);
    EXPECT_EQ(f.SurfaceOf(a).anchors, UIElement::CenterAnchors);
    EXPECT_FALSE(f.SurfaceOf(b).visibleNow);
    // The exit of b takes it to its own side, the right, whatever the direction of the view that
    // replaces it.
    EXPECT_EQ(f.SurfaceOf(b).anchors, UIElement::EndPosition(Direction::Right));
}

TEST(Slide, OverrideClipsPlayInsteadAndExitHidesOnCompletion) {
    Views f;
    ViewV2& a = f.Add(Type::ChannelSelect, Direction::Left);
    ViewV2& b = f.Add(Type::Offers);
    AnimationOverride in{AnimationOverrideType::Enter, "FadeIn"};
    AnimationOverride out{AnimationOverrideType::Exit, "FadeOut"};
    int started = 0, ended = 0;
    // The view gets copies of the overrides below, yet subscriptions made on `out` count its clip,
    // so the copies share their event objects.
    auto s1 = out.StartEvent->Subscribe([&] { ++started; });
    auto s2 = out.EndEvent->Subscribe([&] { ++ended; });
    a.AnimationOverrides = {in, out};
    f.manager.Initialize();
    RecordingSurface& s = f.SurfaceOf(a);
    a.Select();
    EXPECT_EQ(s.clips, std::vector<std::string>{"FadeIn"});
    EXPECT_TRUE(s.anchorLog.empty());  // no slide
    s.FinishClip();
    b.Select();
    EXPECT_EQ(s.clips.back(), "FadeOut");
    // The view stays visible until the clip reports its end, or the fade would not be seen.
    EXPECT_TRUE(s.visibleNow);
    s.FinishClip();
    EXPECT_FALSE(s.visibleNow);
    // The enter clip was finished too, so a count of 1 also shows that its events are separate
    // from those of the exit clip.
    EXPECT_EQ(started, 1);
    EXPECT_EQ(ended, 1);
}

TEST(Widgets, ShownWithTheViewsThatListThem) {
    Views f;
    RecordingSurface barSurface;
    testing::RecordingTabButton my, play, lb, prof;
    // Captured by reference, so changing it later changes what the bar sees on its next press.
    bool connected = false;
    TabBarWidget bar(barSurface, {my, play, lb, prof}, [&] { return connected; });
    f.manager.Register(bar);
    ViewV2& list = f.Add(Type::ChannelSelect);
    ViewV2& connect = f.Add(Type::ChannelConnect);
    ViewV2& game = f.Add(Type::Game);
    list.Widgets = {&bar};
    connect.Widgets = {&bar};
    f.manager.Initialize();
    list.Select();
    EXPECT_TRUE(barSurface.visibleNow);
    connect.Select();
    // Both views list the bar, so moving between them leaves it shown; Game does not list it, and
    // there it is hidden.
    EXPECT_TRUE(barSurface.visibleNow);
    game.Select();
    EXPECT_FALSE(barSurface.visibleNow);

    bar.SelectTab(Tab::Play);
    bar.SelectTab(Tab::Leaderboard);
    // Selecting a tab deselects the previous one.
    EXPECT_FALSE(play.selected);
    EXPECT_TRUE(lb.selected);
    bar.PlayButtonClicked();
    // While the callback gives false the Play button opens ChannelSelect, and once it gives true,
    // ChannelConnect.
    EXPECT_EQ(f.manager.CurrentView, &list);
    connected = true;
    bar.PlayButtonClicked();
    EXPECT_EQ(f.manager.CurrentView, &connect);

    platform::testing::LogCapture log;
    bar.Back();
    EXPECT_TRUE(log.Contains("Widget has no behavior for back"));
}

// The controller is declared last because it is given the manager, the template and the dim, and
// so it is also destroyed first. The template has to outlive any dialog surface, since each one
// removes itself from the template's list.
struct Dialogs : Views {
    testing::RecordingDialogTemplate dialogTemplate;
    testing::RecordingDim dim;
    DialogController dialogs{manager, dialogTemplate, dim};
};

TEST(Dialog, WithoutCancelShowsOnlyConfirmAndBackRunsNoAction) {
    Dialogs f;
    ViewV2& home = f.Add(Type::ChannelSelect);
    f.manager.Initialize();
    home.Select();
    int confirmed = 0;
    f.dialogs.DisplayDialog(
        "Environment Switch", "Environment switched to: Test.", [&] { ++confirmed; }, nullptr, "Confirm",
        "Cancel");
    auto* surface = f.dialogTemplate.Last();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->title, "Environment Switch");
    EXPECT_EQ(surface->confirmText, "Confirm");
    // A null cancel action hides the button even though a label for it was passed.
    EXPECT_FALSE(surface->cancelVisible);
    EXPECT_TRUE(surface->visibleNow);
    EXPECT_TRUE(f.dim.blocking);
    EXPECT_EQ(f.dim.alpha, 1.0f);
    ASSERT_EQ(f.dialogs.Open().size(), 1u);
    EXPECT_EQ(f.manager.TopLevelUI, f.dialogs.Open()[0]);

    f.input.backPressed = true;
    f.Frame();
    // Back closes the dialog without standing in for a press of confirm.
    EXPECT_EQ(confirmed, 0);
    EXPECT_TRUE(f.dialogs.Open().empty());
    EXPECT_FALSE(f.dialogTemplate.Alive(surface));
    // The exit ran before the dialog went: the view is on top and the dim lets input through.
    EXPECT_EQ(f.manager.TopLevelUI, &home);
    EXPECT_FALSE(f.dim.blocking);
    EXPECT_EQ(f.dim.alpha, 0.0f);
    EXPECT_TRUE(f.manager.OpenUIElements.size() == 1 && f.manager.OpenUIElements[0] == &home);
}

TEST(Dialog, ButtonsRunTheirActionOnceAfterTheDialogIsGone) {
    Dialogs f;
    ViewV2& home = f.Add(Type::ChannelSelect);
    f.manager.Initialize();
    home.Select();
    std::vector<std::string> calls;
    f.dialogs.DisplayDialog(
        "First", "", [&] { calls.push_back("confirm1"); }, [&] { calls.push_back("cancel1"); }, "OK", "No");
    // Taken before the second dialog opens, because Last moves on to the newest surface.
    auto* first = f.dialogTemplate.Last();
    f.dialogs.DisplayDialog(
        "Second", "",
        [&] {
            // The action runs once the dialog is destroyed.
            calls.push_back(f.dialogs.Open().size() == 1 ? "confirm2" : "too early");
        },
        nullptr, "OK", "");
    auto* second = f.dialogTemplate.Last();
    EXPECT_TRUE(first->cancelVisible);
    EXPECT_EQ(f.dialogs.Open().size(), 2u);

    // A copy, because pressing the button destroys the surface together with its `confirm` member,
    // and the second tap needs a function that still exists.
    auto confirm = second->confirm;
    confirm();
    confirm();  // a second tap on a gone dialog does nothing
    EXPECT_EQ(calls, std::vector<std::string>{"confirm2"});
    // The first dialog still takes the back key and keeps the dim.
    EXPECT_EQ(f.manager.TopLevelUI, f.dialogs.Open()[0]);
    EXPECT_TRUE(f.dim.blocking);
    first->cancel();
    EXPECT_EQ(calls, (std::vector<std::string>{"confirm2", "cancel1"}));
    // The dim is released when the last dialog goes, not when any of them does.
    EXPECT_FALSE(f.dim.blocking);
    EXPECT_EQ(f.manager.TopLevelUI, &home);
}

TEST(Popup, BackExitsAndHandsTheBackKeyToTheView) {
    Views f;
    ViewV2& home = f.Add(Type::ChannelSelect);
    // Declared after the fixture, so the popup and what it refers to are destroyed while the
    // manager still exists.
    RecordingSurface popupSurface;
    testing::RecordingDim dim;
    PopupV2 popup(Type::Socials, popupSurface, &dim);
    f.manager.Register(popup);
    f.manager.Initialize();
    home.Select();
    popup.Select();
    EXPECT_EQ(f.manager.TopLevelUI, &popup);
    EXPECT_TRUE(dim.blocking);
    f.manager.Back();
    // No frame runs between Back and these checks, so the exit of this popup has to complete
    // within the call.
    EXPECT_FALSE(popupSurface.visibleNow);
    EXPECT_EQ(f.manager.TopLevelUI, &home);
    EXPECT_FALSE(dim.blocking);
    // The popup took the back key without becoming the current view, so Back closed it and did not
    // leave home.
    EXPECT_EQ(f.manager.CurrentView, &home);
}

}  // namespace
}  // namespace Lumaro::UI

/*
 * Lets UI logic run in a test without real elements, login or input. Setters write to public
 * fields that the test reads back, and callbacks are stored until the test runs them. UIFixture
 * puts a real view manager on a frame loop with a manual clock, so its time moves when the test
 * calls Frame.
 */
#pragma once
// Test doubles of the element surfaces: they record what the framework asks of them, and let a
// test finish a clip or press a dialog's buttons.
#include <functional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/FrameLoop.h"
#include "platform/TaskController.h"
#include "platform/testing/ManualClock.h"
#include "ui/DialogController.h"
#include "ui/ElementSurface.h"
#include "ui/TabBarWidget.h"
#include "ui/ViewManagerV2.h"

namespace Lumaro::UI::testing {

// The base is virtual so that a derived class reaching IElementSurface virtually by a second path
// still holds one copy of it, implemented here.
class RecordingSurface : public virtual IElementSurface {
public:
    void SetVisible(bool visible) override { visibleNow = visible; }
    bool IsVisible() const override { return visibleNow; }
    void SetAnchors(const AnchorRect& a) override {
        anchors = a;
        // Logs repeated values too, so the size counts calls and a test can tell on which frame a
        // slide moved.
        anchorLog.push_back(a);
    }
    AnchorRect Anchors() const override { return anchors; }
    void SetInteractable(bool i, bool b) override {
        interactable = i;
        blocksInput = b;
    }
    void PlayAnimation(const std::string& name, std::function<void()> s, std::function<void()> c) override {
        // A new clip replaces the callbacks of the previous one without running them.
        clips.push_back(name);
        started = std::move(s);
        completed = std::move(c);
    }
    // The running clip reports its start and its end.
    void FinishClip() {
        if (started)
            started();
        // The callback is moved to a local first, so it may start another clip, which assigns
        // `completed`, without overwriting the function that is running.
        if (auto c = std::move(completed))
            c();
    }

    bool visibleNow = false;
    AnchorRect anchors{};
    std::vector<AnchorRect> anchorLog;
    bool interactable = true, blocksInput = true;
    std::vector<std::string> clips;
    std::function<void()> started, completed;
};

class RecordingDialogSurface : public RecordingSurface, public IDialogSurface {
public:
    void SetTitle(const std::string& t) override { title = t; }
    void SetBody(const std::string& t) override { body = t; }
    void SetConfirmText(const std::string& t) override { confirmText = t; }
    void SetCancelText(const std::string& t) override { cancelText = t; }
    void SetCancelVisible(bool v) override { cancelVisible = v; }
    void SetHandlers(std::function<void()> c, std::function<void()> x) override {
        confirm = std::move(c);
        cancel = std::move(x);
    }
    std::string title, body, confirmText, cancelText;
    bool cancelVisible = true;
    std::function<void()> confirm, cancel;
};

// Keeps a pointer to every dialog surface it made while it lives; `alive` tells which still exist.
class RecordingDialogTemplate final : public IDialogTemplate {
public:
    std::unique_ptr<IDialogSurface> Instantiate() override {
        // The surface keeps a reference to this template and uses it in its destructor, so the
        // template must outlive the surfaces it makes.
        auto surface = std::make_unique<Tracked>(*this);
        made.push_back(surface.get());
        return surface;
    }
    // The newest surface that still exists: once a second dialog is gone, this returns the first
    // again.
    RecordingDialogSurface* Last() { return made.empty() ? nullptr : made.back(); }
    // Compares addresses and never follows `s`, so it can be asked about a destroyed surface. The
    // answer holds as long as no newer surface has taken the same address.
    bool Alive(RecordingDialogSurface* s) const {
        for (auto* m : made)
            if (m == s)
                return true;
        return false;
    }
    std::vector<RecordingDialogSurface*> made;

private:
    struct Tracked final : RecordingDialogSurface {
        explicit Tracked(RecordingDialogTemplate& t) : owner(t) {}
        // The cast gives the pointer type stored in `made`, so the entry put there by Instantiate
        // is the one removed.
        ~Tracked() override { std::erase(owner.made, static_cast<RecordingDialogSurface*>(this)); }
        RecordingDialogTemplate& owner;
    };
};

struct RecordingDim final : IDimLayer {
    void SetDim(float a, bool b) override {
        alpha = a;
        blocking = b;
    }
    float alpha = 0;
    bool blocking = false;
};

struct RecordingTabButton final : ITabButtonSurface {
    void SetSelected(bool s) override { selected = s; }
    bool selected = false;
};

struct FakeLogin final : ILoginGate {
    bool HasCurrentUser() const override { return hasUser; }
    bool IsLoggedIn() const override { return loggedIn; }
    void SetViewPostLogin(Type t) override { viewPostLogin = t; }
    bool hasUser = true, loggedIn = true;
    Type viewPostLogin = Type::None;
};

struct FakeUIPlatform final : IUIPlatform {
    // Reading the key resets it, so setting `backPressed` once gives one back press, not one on
    // each frame.
    bool ConsumeBackKey() override { return std::exchange(backPressed, false); }
    void KeepScreenOn() override { screenKeptOn = true; }
    bool backPressed = false, screenKeptOn = false;
};

// A frame loop stepped by the test with exact frame times, and a manager on it.
struct UIFixture {
    // The order matters: the loop refers to the clock and the tasks, and the manager to the loop,
    // login and input. Members are destroyed in reverse, so the manager goes first.
    platform::testing::ManualClock clock;
    platform::TaskController tasks;
    platform::FrameLoop loop{clock, tasks};
    FakeLogin login;
    FakeUIPlatform input;
    ViewManagerV2 manager{loop, login, input};
    UIFixture() { loop.Add(&manager); }
    // The destructor body runs before the members go, so the loop drops its pointer while the
    // manager still exists.
    ~UIFixture() { loop.Remove(&manager); }
    void Frame(float dt = 0.05f) {
        // The clock moves before the frame and by the same amount, so code reading the clock and
        // code given `dt` see the same time.
        clock.Advance(dt);
        loop.RunFrame(dt);
    }
};

}  // namespace Lumaro::UI::testing

#pragma once
// Small components the screens attach to their elements. Each talks to its element through the
// callbacks it is given, so the GTK views and the unit tests drive them alike.
#include <array>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "foundation/Event.h"
#include "ui/UITypes.h"

namespace Lumaro::UI {

// Fires when at least `tapCount` taps fall within `tapTime` seconds (a hidden multi-tap entry).
class MultipleClicks {
public:
    int tapCount = 3;
    float tapTime = 1.0f;
    // `now`: seconds on the frame loop's clock.
    void OnClick(double now);
    Event<> multipleClicksEvent;

private:
    std::deque<double> mTaps;
};

// Pages switched on and off by their animator switch.
class PageNavigation {
public:
    using Switch = std::function<void(bool on)>;
    std::vector<Switch> pages;
    std::string animatorParameter = "Show";

    void OnEnable();
    void SetPage(int n, bool on);
    void NextPage();
    void PreviousPage();
    void Page(int n);
    int Current() const { return mCurrent; }

private:
    int mCurrent = 0;
};

// Places children in reading order into a grid of cells given as fractions of the parent.
struct Grid {
    int columns = 1, rows = 1;
    float cellWidth = 1, cellHeight = 1;
    // The anchors of the child at `index` (row 0 at the top).
    AnchorRect CellAnchors(int index) const;
};

// A bar filled to Progress / 100.
class ProgressBar {
public:
    explicit ProgressBar(std::function<void(float fill)> setFill) : mSetFill(std::move(setFill)) {}
    void SetProgress(float value);
    float Progress() const { return mProgress; }

private:
    std::function<void(float)> mSetFill;
    float mProgress = 0;
};

// Fits a button image inside a reference image: margins left and right, and a height capped at a
// quarter, centred in the first `relativeButtonHeight` of the parent.
struct ResizePanel {
    float relativeButtonHeight = 1;
    AnchorRect Fit(float targetWidth, float targetHeight, float referenceWidth) const;
};

// Rotates its element while enabled by `angle` degrees per second on each axis.
class SpinnerRotate {
public:
    std::array<float, 3> angle{1, 0, 0};
    void Update(float dt);
    const std::array<float, 3>& Rotation() const { return mRotation; }

private:
    std::array<float, 3> mRotation{0, 0, 0};
};

class ToggleAnimation {
public:
    ToggleAnimation(std::string name, std::function<void(bool)> setSwitch)
        : mName(std::move(name)), mSetSwitch(std::move(setSwitch)) {}
    void Toggle(bool on);
    void Toggle() { Toggle(!mValue); }
    void OnEnable() { Apply(); }
    bool Value() const { return mValue; }

private:
    void Apply();
    std::string mName;
    std::function<void(bool)> mSetSwitch;
    bool mValue = false;
};

// A mail link for the system's mail program.
struct SendEmail {
    std::string address, subject, body;
    std::string ComposeEmail() const;
};
// Percent-escapes like a form value, then writes blanks as %20 rather than "+".
std::string EscapeMailPart(const std::string& text);

// Shows its element only on the listed systems with "enable" set.
struct PlatformSpecific {
    struct Entry {
        std::string system;
        bool enable = true;
    };
    std::vector<Entry> systems;
    bool ShownOn(const std::string& runningSystem) const;
};

// Event relays.
class SelectTrigger {
public:
    void Select();
    void Deselect();
    bool IsSelected() const { return mSelected; }
    Event<SelectTrigger&> Selected;
    Event<SelectTrigger&> Deselected;

private:
    bool mSelected = false;
};

// Raises SelectionChanged when the focused control changes (tested once a frame).
class EventSystemUtils {
public:
    void Update(const std::string& focusedControl);
    Event<const std::string&> SelectionChanged;

private:
    std::string mLast;
};

class PopoverRow {
public:
    void HandleClick() { Clicked.Raise(*this); }
    Event<PopoverRow&> Clicked;
};

// The on-screen keyboard's visibility, checked once a frame; a desktop has none, so it never fires
// there.
struct KeyboardArea {
    float x = 0, y = 0, width = 0, height = 0;
};

class KeyboardHeightAdjustment {
public:
    using Area = KeyboardArea;
    void Update(bool keyboardVisible, Area area = Area{});
    Event<bool, Area> onKeyboardVisibilityChange;
    Event<bool> OnKeyboardStateChanged;  // the TouchKeyboardEvents form

private:
    bool mVisible = false;
};

}  // namespace Lumaro::UI

/*
 * Turns clicks, page numbers, values and per-frame samples into callback calls, events or anchor
 * rectangles. Components that keep state record the new value before they raise an event, so a
 * handler that reads it back sees the current one. The focus and keyboard watchers compare each
 * sample with the last and stay silent while it is unchanged.
 */
#include "ui/Components.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/Debug.h"

namespace Lumaro::UI {

void MultipleClicks::OnClick(double now) {
    mTaps.push_back(now);
    // Taps exactly tapTime old still count. With the defaults, taps at 0, 0.4 and 0.9 fire on the
    // third; the queue is not emptied afterwards, so a fourth at 1.0 fires again.
    while (!mTaps.empty() && now - mTaps.front() > tapTime)
        mTaps.pop_front();
    if (static_cast<int>(mTaps.size()) >= tapCount)
        multipleClicksEvent.Raise();
}

void PageNavigation::OnEnable() {
    SetPage(mCurrent, true);
}

void PageNavigation::SetPage(int n, bool on) {
    if (n >= 0 && n < static_cast<int>(pages.size()) && pages[n])
        pages[n](on);
}

// An index out of range changes nothing, so stepping past either end stays on the current page
// instead of wrapping. Choosing the current page switches it off and on again.
void PageNavigation::Page(int n) {
    if (n < 0 || n >= static_cast<int>(pages.size()))
        return;
    SetPage(mCurrent, false);
    mCurrent = n;
    SetPage(mCurrent, true);
}

void PageNavigation::NextPage() {
    Page(mCurrent + 1);
}

void PageNavigation::PreviousPage() {
    Page(mCurrent - 1);
}

AnchorRect Grid::CellAnchors(int index) const {
    const int cols = std::max(columns, 1);
    // With 2 columns, cell width 0.5 and height 0.25, index 3 is column 1, row 1, giving x 0.5 to
    // 1 and y 0.5 to 0.75, as y grows upwards.
    const int column = index % cols, row = index / cols;
    const float x = column * cellWidth, top = 1 - row * cellHeight;
    return AnchorRect{x, top - cellHeight, x + cellWidth, top};
}

void ProgressBar::SetProgress(float value) {
    mProgress = std::clamp(value, 0.0f, 100.0f);
    if (mSetFill)
        mSetFill(mProgress / 100.0f);
}

AnchorRect ResizePanel::Fit(float targetWidth, float targetHeight, float referenceWidth) const {
    if (targetWidth <= 0 || referenceWidth <= 0)
        return AnchorRect{};
    // A 50 by 10 target in a reference width of 100 gets margins of 0.25 and a height of 0.1.
    const float margin = (1 - targetWidth / referenceWidth) / 2;
    const float height = std::min(targetHeight / targetWidth * targetWidth / referenceWidth, 0.25f);
    const float centre = 1 - relativeButtonHeight / 2;
    return AnchorRect{margin, centre - height / 2, 1 - margin, centre + height / 2};
}

void SpinnerRotate::Update(float dt) {
    for (size_t i = 0; i < 3; ++i)
        mRotation[i] += angle[i] * dt;
}

void ToggleAnimation::Toggle(bool on) {
    platform::Debug::Log("ToggleAnimation.Toggle: " + mName + ": " + (on ? "True" : "False"));
    mValue = on;
    Apply();
}

void ToggleAnimation::Apply() {
    if (mSetSwitch)
        mSetSwitch(mValue);
}

std::string EscapeMailPart(const std::string& text) {
    std::string out;
    // The unsigned type keeps bytes above 127 valid for isalnum; a multi-byte character is escaped
    // byte by byte.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += "%20";
        } else {
            // Room for the percent sign, two hex digits and the terminating null.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

std::string SendEmail::ComposeEmail() const {
    return "mailto:" + address + "?subject=" + EscapeMailPart(subject) + "&body=" + EscapeMailPart(body);
}

bool PlatformSpecific::ShownOn(const std::string& runningSystem) const {
    // The first entry for the system decides, even if a later one differs; an unlisted system is
    // hidden.
    for (const Entry& e : systems) {
        if (e.system == runningSystem)
            return e.enable;
    }
    return false;
}

void SelectTrigger::Select() {
    mSelected = true;
    Selected.Raise(*this);
}

void SelectTrigger::Deselect() {
    mSelected = false;
    Deselected.Raise(*this);
}

void EventSystemUtils::Update(const std::string& focusedControl) {
    if (focusedControl == mLast)
        return;
    mLast = focusedControl;
    SelectionChanged.Raise(focusedControl);
}

void KeyboardHeightAdjustment::Update(bool keyboardVisible, Area area) {
    if (keyboardVisible == mVisible)
        return;
    mVisible = keyboardVisible;
    onKeyboardVisibilityChange.Raise(keyboardVisible, area);
    OnKeyboardStateChanged.Raise(keyboardVisible);
}

}  // namespace Lumaro::UI

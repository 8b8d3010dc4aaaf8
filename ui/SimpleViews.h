#pragma once
// The views with a rule of their own but no screen logic beyond it: the intro, the notification
// tutorial and the FAQ.
#include <functional>
#include <string>

#include "platform/Preferences.h"
#include "platform/Task.h"
#include "ui/ViewV2.h"

namespace Lumaro::UI {

// The first screen: skipped for a player who already has a nickname (a list name or a custom one,
// even one still waiting for the content filter); for a player without one, Next leads to the
// name screen (`GuestLogin`) before the tutorial.
class IntroView final : public ViewV2 {
public:
    IntroView(IElementSurface& surface, std::function<bool()> hasNickname)
        : ViewV2(Type::Intro, surface), mHasNickname(std::move(hasNickname)) {}
    void Enter() override;
    void Next();

private:
    bool HasNickname() const { return mHasNickname && mHasNickname(); }
    std::function<bool()> mHasNickname;
};

class TutorialView final : public ViewV2 {
public:
    static constexpr const char* KEY_SHOW_TUTORIAL = "showNotificationTutorial";

    // `showToggle` shows the show-again toggle's state; `openSettings` opens the system's
    // notification settings for the app. `displayNickname` (may be empty) is the name the big
    // screen would show: when it is "" on entering (a signed-in account without a name, or a typed
    // name still waiting for review with no list name beside it), the `Nickname` pop-up opens over
    // the tutorial (or over the channel list when the tutorial is skipped), so the player goes on
    // with a name.
    TutorialView(IElementSurface& surface, platform::IPreferences& preferences,
                 std::function<void(bool)> showToggle, std::function<void()> openSettings,
                 std::function<std::string()> displayNickname = nullptr);
    void Enter() override;
    // The show-again toggle changed to `value`.
    void ToggleChanged(bool value);
    void Next();
    void OpenSettings();

private:
    void AskForNameIfNone();
    platform::IPreferences& mPreferences;
    std::function<void(bool)> mShowToggle;
    std::function<void()> mOpenSettings;
    std::function<std::string()> mDisplayNickname;
};

// Recomputes its layout once, at the first frame after it is entered (`relayout` switches the
// layout group off and on).
class FAQView final : public ViewV2 {
public:
    FAQView(IElementSurface& surface, std::function<void()> relayout)
        : ViewV2(Type::FAQView, surface), mRelayout(std::move(relayout)) {}
    void Enter() override;

private:
    platform::Task RelayoutNextFrame();
    std::function<void()> mRelayout;
    std::unique_ptr<platform::TaskScope> mTasks;
};

}  // namespace Lumaro::UI

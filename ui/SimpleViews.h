#pragma once
// The views with a rule of their own but no screen logic beyond it: the intro, the notification
// tutorial and the FAQ.
#include <functional>
#include <string>

#include "platform/Preferences.h"
#include "platform/Task.h"
#include "ui/ViewV2.h"

namespace Lumaro::UI {

// Skipped for a player who already has a nickname.
class IntroView final : public ViewV2 {
public:
    IntroView(IElementSurface& surface, std::function<std::string()> currentNickname)
        : ViewV2(Type::Intro, surface), mNickname(std::move(currentNickname)) {}
    void Enter() override;

private:
    std::function<std::string()> mNickname;
};

class TutorialView final : public ViewV2 {
public:
    static constexpr const char* KEY_SHOW_TUTORIAL = "showNotificationTutorial";

    // `showToggle` shows the show-again toggle's state; `openSettings` opens the system's
    // notification settings for the app.
    TutorialView(IElementSurface& surface, platform::IPreferences& preferences,
                 std::function<void(bool)> showToggle, std::function<void()> openSettings);
    void Enter() override;
    // The show-again toggle changed to `value`.
    void ToggleChanged(bool value);
    void Next();
    void OpenSettings();

private:
    platform::IPreferences& mPreferences;
    std::function<void(bool)> mShowToggle;
    std::function<void()> mOpenSettings;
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

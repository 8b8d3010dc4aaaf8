/*
 * Decides, on entering a view or on Next, which view the manager selects. The intro and the
 * tutorial skip themselves by selecting a later view instead of running the base Enter, while the
 * FAQ enters normally and then schedules one relayout.
 */
#include "ui/SimpleViews.h"

#include <utility>

#include "ui/ViewManagerV2.h"

namespace Lumaro::UI {

void IntroView::Enter() {
    if (mManager && HasNickname()) {
        mManager->Select(Type::TutorialVideo);
        return;
    }
    ViewV2::Enter();
}

void IntroView::Next() {
    if (mManager)
        mManager->Select(HasNickname() ? Type::TutorialVideo : Type::GuestLogin);
}

TutorialView::TutorialView(IElementSurface& surface, platform::IPreferences& preferences,
                           std::function<void(bool)> showToggle, std::function<void()> openSettings,
                           std::function<std::string()> displayNickname)
    : ViewV2(Type::TutorialVideo, surface),
      mPreferences(preferences),
      mShowToggle(std::move(showToggle)),
      mOpenSettings(std::move(openSettings)),
      mDisplayNickname(std::move(displayNickname)) {}

void TutorialView::Enter() {
    const std::string show = mPreferences.GetString(KEY_SHOW_TUTORIAL, "True");
    if (show == "False") {
        if (mManager)
            mManager->Select(Type::ChannelSelect);
        // Asked after the channel list is selected, so the name view is the later of the two
        // selections.
        AskForNameIfNone();
        return;
    }
    ViewV2::Enter();
    // The toggle is the inverse of the preference: a stored "True" shows it off, and ToggleChanged
    // stores "False" when it is switched on.
    if (mShowToggle)
        mShowToggle(show != "True");
    AskForNameIfNone();
}

void TutorialView::AskForNameIfNone() {
    if (mManager && mDisplayNickname && mDisplayNickname().empty())
        mManager->Select(Type::Nickname);
}

void TutorialView::ToggleChanged(bool value) {
    mPreferences.SetString(KEY_SHOW_TUTORIAL, value ? "False" : "True");
    mPreferences.Save();
}

void TutorialView::Next() {
    if (mManager)
        mManager->Select(Type::ChannelSelect);
}

void TutorialView::OpenSettings() {
    if (mOpenSettings)
        mOpenSettings();
}

void FAQView::Enter() {
    ViewV2::Enter();
    if (!mLoop)
        return;
    if (!mTasks)
        mTasks = std::make_unique<platform::TaskScope>(mLoop->Tasks());
    // Entering again before the next frame drops the earlier relayout, so no more than one is
    // pending.
    mTasks->StopAll();
    mTasks->Start(RelayoutNextFrame());
}

platform::Task FAQView::RelayoutNextFrame() {
    co_await platform::NextFrame();
    if (mRelayout)
        mRelayout();
}

}  // namespace Lumaro::UI

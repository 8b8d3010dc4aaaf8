/*
 * Drives the avatar picker and the account header, both of which draw through an IView. The picker
 * adds a cell for each picture the avatar source delivers and moves the selection mark when the
 * user's avatar changes. The header redraws greeting and picture on nickname, avatar, login and
 * logout events. Picture answers arrive through lifetime guards. The picker flips the header's
 * back button on entering and again on leaving, so those two calls must stay paired.
 */
#include "accounts/AvatarViews.h"

#include <fmt/format.h>

#include "platform/Debug.h"
#include "ui/ViewManagerV2.h"

namespace Lumaro::Client::Screens {

// --- AvatarSelectView

AvatarSelectView::AvatarSelectView(UI::IElementSurface& surface, Collaborators collaborators)
    : ViewV2(UI::Type::AvatarSelect, surface), mC(std::move(collaborators)) {}

void AvatarSelectView::Initialize() {
    ViewV2::Initialize();
    mC.avatars.GetSpritesAsync(mLifetime.Bind([this](const Users::AvatarSprite* sprite, bool ok) {
        if (!ok || !sprite)
            return;
        // The source may deliver the same picture more than once, for instance when the catalogue
        // repeats an id; each id gets one cell.
        if (std::find(mCells.begin(), mCells.end(), sprite->id) != mCells.end())
            return;
        mCells.push_back(sprite->id);
        mC.view.AddCell(*sprite);
        // Pictures may arrive after Enter has set the marks, so every new cell gets its own mark
        // straight away.
        mC.view.SetCellActive(sprite->id, sprite->id == mC.users.CurrentUser().AvatarId());
    }),
                               nullptr);
    mAvatarChanged = mC.users.Events().AvatarChanged.Subscribe([this](int32_t) { RefreshMarks(); });
}

void AvatarSelectView::Enter() {
    // This flips the button instead of setting it: hidden becomes visible here, and Exit turns it
    // back.
    if (mC.header)
        mC.header->ToggleBackActive();
    RefreshMarks();
    ViewV2::Enter();
}

void AvatarSelectView::Exit() {
    if (mC.header)
        mC.header->ToggleBackActive();
    ViewV2::Exit();
}

void AvatarSelectView::RefreshMarks() {
    const int32_t current = mC.users.CurrentUser().AvatarId();
    for (int32_t id : mCells)
        mC.view.SetCellActive(id, id == current);
}

void AvatarSelectView::SelectAvatar(int32_t id) {
    // The local choice below does not wait for this answer. The callback captures nothing, so it
    // may run after the view is gone.
    mC.portal.SetAvatarIdAsync(id, [](const platform::HttpResponse*, bool ok) {
        if (!ok)
            platform::Debug::LogError("AvatarsView: failed to send avatar id to Portal.");
    });
    mC.users.CurrentUser().SetAvatarId(id);
    mC.analytics.LogEvent("avatar_selected", {{"AvatarId", std::to_string(id)}});
}

// --- UserWidget

UserWidget::UserWidget(UI::IElementSurface& surface, Collaborators collaborators)
    : WidgetV2(UI::Type::UserWidget, surface), mC(std::move(collaborators)) {
    mNickname = mC.users.Events().NicknameChanged.Subscribe([this](const std::string&) { Refresh(); });
    mAvatar = mC.users.Events().AvatarChanged.Subscribe([this](int32_t) { RefreshAvatar(); });
    mLoggedIn = mC.auth.OnLoggedIn.Subscribe([this] { Refresh(); });
    mLoggedOut = mC.auth.OnLoggedOut.Subscribe([this] { Refresh(); });
    Refresh();
}

std::string UserWidget::T(const std::string& key) const {
    // Without a translator the key itself is shown, which is why keys are the English texts.
    return mC.translate ? mC.translate(key) : key;
}

void UserWidget::Enter() {
    Refresh();
    WidgetV2::Enter();
}

void UserWidget::Refresh() {
    // The pattern comes from a translation at run time, so fmt cannot check it while compiling. A
    // translation must keep {0}: "Hey {0}!" with "Ana" gives "Hey Ana!".
    mC.view.SetNicknameText(fmt::format(fmt::runtime(T("Hey {0}!")), mC.users.Nickname()));
    RefreshAvatar();
}

void UserWidget::RefreshAvatar() {
    // Must come before the guest test: a picture requested before sign-out could otherwise arrive
    // late and replace the default one.
    mLifetime.Renew();  // an older picture answer must not replace this one
    if (!mC.users.IsLoggedIn()) {
        mC.view.SetAvatar(nullptr);
        return;
    }
    mC.avatars.GetSpriteAsync(mC.users.CurrentUser().AvatarId(),
                              mLifetime.Bind([this](const Users::AvatarSprite* sprite, bool ok) {
                                  if (ok && sprite) {
                                      mC.view.SetAvatar(sprite->sprite);
                                  } else {
                                      platform::Debug::LogError("UserAvatar: failed to load avatar sprite.");
                                      mC.view.SetAvatar(nullptr);
                                  }
                              }),
                              false);
}

// Unlike ToggleBackActive, this sets a fixed state, so repeated calls change nothing more.
void UserWidget::ToggleAvatarActive() {
    mC.view.SetAvatarVisible(true);
    mC.view.SetLogoutVisible(false);
}

void UserWidget::ToggleLogoutActive() {
    mC.view.SetAvatarVisible(false);
    mC.view.SetLogoutVisible(true);
}

void UserWidget::ToggleBackActive() {
    mBackVisible = !mBackVisible;
    mC.view.SetBackVisible(mBackVisible);
}

void UserWidget::LogoutButton() {
    mC.dialogs.DisplayDialog(
        "Log Out?", T("Are you sure you want to\nsign out?"),
        [this] {
            mC.analytics.LogButtonClick("Log Out");
            // Leaves the room before sign-out starts, while the player's own account is still
            // current.
            if (mC.disconnectRoom)
                mC.disconnectRoom();
            mC.auth.Logout();
            if (mManager)
                mManager->Select(UI::Type::ChannelSelect);
        },
        nullptr, "Confirm", "Cancel");
}

}  // namespace Lumaro::Client::Screens

/*
 * Declares the two account views and what each needs from outside. Each view gets its services as
 * a Collaborators bundle of references, which must outlive it, and draws through a nested IView,
 * so its logic does not depend on concrete widgets. The picker can hold a pointer to the header to
 * switch its back button. Subscriptions and lifetime guards are members, tying event handlers and
 * picture answers to the view that asked for them.
 */
#pragma once
// The avatar picker and the header above the account screens (greeting, avatar, sign-out).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "accounts/AuthController.h"
#include "accounts/AvatarsDataSource.h"
#include "accounts/Portal.h"
#include "accounts/UserManager.h"
#include "analytics/AnalyticsManager.h"
#include "foundation/Event.h"
#include "platform/Lifetime.h"
#include "ui/DialogController.h"
#include "ui/ViewV2.h"

namespace Lumaro::Client::Screens {

// Needed ahead of its definition because the picker's Collaborators hold a pointer to it.
class UserWidget;

class AvatarSelectView final : public UI::ViewV2 {
public:
    class IView {
    public:
        virtual ~IView() = default;
        virtual void AddCell(const Users::AvatarSprite& sprite) = 0;
        // In use: the selection mark and "in use"; otherwise "use".
        virtual void SetCellActive(int32_t id, bool active) = 0;
    };
    struct Collaborators {
        IView& view;
        Users::AvatarsDataSource& avatars;
        Users::UserManager& users;
        Networking::Portal& portal;
        IAnalyticsManager& analytics;
        // May be null; the picker then leaves the back button alone.
        UserWidget* header = nullptr;
    };
    AvatarSelectView(UI::IElementSurface& surface, Collaborators collaborators);

    void Initialize() override;
    void Enter() override;
    void Exit() override;
    void SelectAvatar(int32_t id);
    const std::vector<int32_t>& Cells() const { return mCells; }

private:
    void RefreshMarks();
    Collaborators mC;
    // Ids that already have a cell, in order of arrival. It filters out repeats and tells
    // RefreshMarks which cells to update.
    std::vector<int32_t> mCells;
    Subscription mAvatarChanged;
    platform::LifetimeGuard mLifetime;
};

// The header: "Hey {0}!" with the display nickname, the player's avatar (the default picture for a
// guest) and the sign-out button.
class UserWidget final : public UI::WidgetV2 {
public:
    class IView {
    public:
        virtual ~IView() = default;
        virtual void SetNicknameText(const std::string& text) = 0;
        virtual void SetDynamicText(const std::string& text) = 0;
        // null: the default picture
        virtual void SetAvatar(const ImageHandle& picture) = 0;
        virtual void SetAvatarVisible(bool visible) = 0;
        virtual void SetLogoutVisible(bool visible) = 0;
        virtual void SetBackVisible(bool visible) = 0;
    };
    struct Collaborators {
        IView& view;
        Users::UserManager& users;
        Authentication::AuthController& auth;
        Users::IAvatarsDataSource& avatars;
        UI::IDialogController& dialogs;
        IAnalyticsManager& analytics;
        // May be empty; keys are then shown untranslated.
        std::function<std::string(const std::string&)> translate;
        std::function<void()> disconnectRoom;  // may be empty
    };
    UserWidget(UI::IElementSurface& surface, Collaborators collaborators);

    void Enter() override;
    void Refresh();
    void SetDynamicText(const std::string& text) { mC.view.SetDynamicText(text); }
    void ToggleAvatarActive();
    void ToggleLogoutActive();
    void ToggleBackActive();
    void LogoutButton();

private:
    void RefreshAvatar();
    std::string T(const std::string& key) const;
    Collaborators mC;
    // Must match what the view shows, since ToggleBackActive works out the next state from it.
    bool mBackVisible = false;
    Subscription mNickname, mAvatar, mLoggedIn, mLoggedOut;
    // Renewed on each avatar refresh, so only the latest picture request can still reach the view.
    platform::LifetimeGuard mLifetime;
};

}  // namespace Lumaro::Client::Screens

/*
 * Declares three screens that talk to their widgets through nested abstract IView interfaces and
 * receive the services they work on from outside. What must outlast a screen, such as the user
 * manager, the form and the debug gate, is held by reference, so those objects have to live longer
 * than the view. Texts and callbacks are members of the view itself. Event subscriptions and the
 * lifetime guard are members too, so they end together with the view that made them.
 */
#pragma once
// The profile screens: the profile menu (extended profile form, the hidden debug entry), the
// profile editor and the partner loyalty card.
#include <functional>
#include <string>

#include "accounts/AvatarViews.h"
#include "accounts/Portal.h"
#include "accounts/RegistrationForm.h"
#include "accounts/UserManager.h"
#include "foundation/Event.h"
#include "platform/Lifetime.h"
#include "ui/DialogController.h"
#include "ui/ViewV2.h"

namespace Lumaro::Client::Screens {

class ProfileMenuView final : public UI::ViewV2 {
public:
    class IView {
    public:
        virtual ~IView() = default;
        virtual void SetVersionText(const std::string& text) = 0;
        virtual void SetPictureButtonEnabled(bool enabled) = 0;
        virtual void SetEditMarkVisible(bool visible) = 0;
        virtual void SetSignedIn(bool signedIn) = 0;  // guest-only and player-only controls
        virtual void FocusCodeInput() = 0;
        virtual void ClearCodeInput() = 0;
    };
    // The references make this bundle impossible to default-construct or assign again: a caller
    // fills it once and passes it to the constructor. Leaving out header gives null, so a menu can
    // be built without that widget.
    struct Collaborators {
        IView& view;
        Users::UserManager& users;
        RegistrationForm& form;
        // The gate's unlocked flag, failure count and pause live in the gate and not in this view.
        // Building the menu again therefore neither locks the entry nor ends a running pause.
        DebugAccessGate& debugGate;
        UserWidget* header = nullptr;
        std::function<void(const std::string&)> openUrl;  // the terms page
        std::string version;
        std::string termsUrl;
    };
    ProfileMenuView(UI::IElementSurface& surface, Collaborators collaborators);

    void Enter() override;
    void PictureButton();
    void EditProfileButton();
    void LoyaltyButton();
    void SignInButton();
    void RegisterButton();
    void TermsButton();
    // Asks to open the debug view: at once after a right code in this run, otherwise the code input.
    void DebugButton();
    void CodeInputFinished(const std::string& text);

private:
    void Show(UI::Type type);
    Collaborators mC;
    // Declared after mC and so destroyed before it, while the callbacks and texts in mC still
    // exist.
    Subscription mSynced;
};

class EditProfileView final : public UI::ViewV2 {
public:
    class IView {
    public:
        virtual ~IView() = default;
        virtual void SetVersionText(const std::string& text) = 0;
        virtual void SetDetails(const std::string& email, const std::string& nickname,
                                const std::string& postalCode) = 0;
    };
    EditProfileView(UI::IElementSurface& surface, IView& view, Users::UserManager& users, UserWidget* header,
                    std::string version);
    void Enter() override;
    void Exit() override;
    void AvatarButton();

private:
    IView& mView;
    Users::UserManager& mUsers;
    // A plain pointer that may be null. The class declares no destructor, so destroying the view
    // leaves the widget alone.
    UserWidget* mHeader;
    std::string mVersion;
    Subscription mNickname;
};

class OrbitAccountView final : public UI::ViewV2 {
public:
    class IView {
    public:
        virtual ~IView() = default;
        virtual std::string CardName() const = 0;
        virtual std::string CardNumber() const = 0;
        virtual void SetCard(const std::string& name, const std::string& number) = 0;
    };
    struct Collaborators {
        IView& view;
        Users::UserManager& users;
        Networking::Portal& portal;
        UI::IDialogController& dialogs;
        std::function<std::string(const std::string&)> translate;
        std::function<void(const std::string&)> openUrl;
        std::string enrolmentUrl;  // the partner's enrolment page (a setting)
    };
    OrbitAccountView(UI::IElementSurface& surface, Collaborators collaborators);
    void Enter() override;
    void SubmitButton();
    void JoinButton();
    void TermsButton();
    void Fill(const Users::Data::PlayerSummary* summary);

private:
    std::string T(const std::string& key) const;
    Collaborators mC;
    // Being the last member, the guard is destroyed first, before the callbacks and texts in mC.
    // Keep it last when adding members.
    platform::LifetimeGuard mLifetime;
};

}  // namespace Lumaro::Client::Screens

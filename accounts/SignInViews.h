#pragma once
// The sign-in screens: e-mail sign-in, registration, the forgotten password and its "check your
// mail" page, the guest's name screen and the registration pages of the introduction. They hand
// the typed text to the login bridge and clear the password field whenever they close.
#include <functional>
#include <string>

#include "accounts/LoginBridge.h"
#include "accounts/UserManager.h"
#include "foundation/Event.h"
#include "ui/ViewV2.h"

namespace Lumaro::Client::Screens {

// Text fields and the submit button of an e-mail form.
class ICredentialForm {
public:
    virtual ~ICredentialForm() = default;
    virtual std::string EmailText() const = 0;
    virtual std::string PasswordText() const = 0;
    // Empties the password field (and with `email` the e-mail field too).
    virtual void ClearInputs(bool email) = 0;
    virtual void SetSubmitEnabled(bool enabled) = 0;
    // Shows the password in clear text or masks it.
    virtual void SetPasswordRevealed(bool revealed) = 0;
};

// External sign-in entry points (Facebook, Apple); either may be empty (its button is hidden).
struct ExternalSignIn {
    std::function<void()> facebook;
    std::function<void()> apple;
};

class LoginView final : public UI::ViewV2 {
public:
    LoginView(UI::IElementSurface& surface, ICredentialForm& form, Authentication::LoginBridge& bridge,
              ExternalSignIn external);
    // A signed-in player is not shown the sign-in form: the profile (or the channel list) instead.
    void Enter() override;
    void Exit() override;

    void LoginButton();
    void RegisterButton();
    void ForgotPasswordButton();
    void FacebookButton();
    void AppleButton();
    void ShowPasswordToggle();
    bool HasFacebook() const { return static_cast<bool>(mExternal.facebook); }
    bool HasApple() const { return static_cast<bool>(mExternal.apple); }

private:
    ICredentialForm& mForm;
    Authentication::LoginBridge& mBridge;
    ExternalSignIn mExternal;
    bool mRevealed = false;
    platform::LifetimeGuard mLifetime;
};

class RegisterView final : public UI::ViewV2 {
public:
    RegisterView(UI::IElementSurface& surface, ICredentialForm& form, Authentication::LoginBridge& bridge,
                 Users::UserManager& users);
    void Exit() override;
    void RegisterButton();
    void LoginButton();
    void ShowPasswordToggle();

private:
    ICredentialForm& mForm;
    Authentication::LoginBridge& mBridge;
    Users::UserManager& mUsers;
    bool mRevealed = false;
    platform::LifetimeGuard mLifetime;
};

class ForgotPasswordView final : public UI::ViewV2 {
public:
    class IView {
    public:
        virtual ~IView() = default;
        virtual std::string EmailText() const = 0;
        virtual void SetSubmitEnabled(bool enabled) = 0;
    };
    ForgotPasswordView(UI::IElementSurface& surface, IView& view, Authentication::LoginBridge& bridge);
    // After a sent mail the recovery page follows.
    void SubmitButton();

private:
    IView& mView;
    Authentication::LoginBridge& mBridge;
    platform::LifetimeGuard mLifetime;
};

// The page after a reset mail went out: where it went, and the way back to sign in.
class RecoveryEmailView final : public UI::ViewV2 {
public:
    class IView {
    public:
        virtual ~IView() = default;
        virtual void SetEmailText(const std::string& text) = 0;
    };
    RecoveryEmailView(UI::IElementSurface& surface, IView& view, Authentication::LoginBridge& bridge);
    void Enter() override;
    void SignInButton();

private:
    IView& mView;
    Authentication::LoginBridge& mBridge;
};

// A label that shows the current display nickname and follows its changes while the owner lives.
class NicknameLabel {
public:
    NicknameLabel(Users::UserManager& users, std::function<void(const std::string&)> show);
    void Refresh();

private:
    Users::UserManager& mUsers;
    std::function<void(const std::string&)> mShow;
    Subscription mChanged;
};

// The guest's name screen: a random list name to start with.
class GuestLoginView final : public UI::ViewV2 {
public:
    GuestLoginView(UI::IElementSurface& surface, Users::UserManager& users,
                   std::function<void(const std::string&)> showNickname);
    void Enter() override;
    // Leaving with back leaves the player without a name.
    void Back() override;
    void RandomNameButton();
    void ChooseNameButton();
    void ConfirmButton();

private:
    Users::UserManager& mUsers;
    NicknameLabel mLabel;
};

// The four registration pages of the introduction.
class RegisterInfoView final : public UI::ViewV2 {
public:
    static constexpr int PAGE_COUNT = 4;
    class IView {
    public:
        virtual ~IView() = default;
        virtual void ShowPage(int page) = 0;  // 1..4
    };
    RegisterInfoView(UI::IElementSurface& surface, IView& view, Users::UserManager& users,
                     std::function<void(const std::string&)> showNickname, std::function<void()> submitForm);
    void Enter() override;
    void Back() override;
    void ClearNickOnBack(bool clear) { mClearNickOnBack = clear; }
    int Page() const { return mPage; }

    void SwipeLeft() { Back(); }
    void SwipeRight();
    void UseNameButton();
    void RandomNameButton();
    void ChooseNameButton();

private:
    IView& mView;
    Users::UserManager& mUsers;
    NicknameLabel mLabel;
    std::function<void()> mSubmitForm;
    int mPage = 1;
    bool mClearNickOnBack = false;
};

}  // namespace Lumaro::Client::Screens

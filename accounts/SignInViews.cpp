/*
 * Runs the sign-in, registration, password recovery and nickname screens between their forms and
 * the login bridge or user model. A submit button disables itself, reads the form and starts a
 * bridge call; the callback, bound to mLifetime, enables it again and on success clears the form
 * or picks the next screen. Navigation goes through the view manager, and without one the screen
 * stays. Enter, Exit and Back do their own work first and then call the ViewV2 version, which an
 * early return skips on purpose when the screen should not open or close.
 */
#include "accounts/SignInViews.h"

#include "platform/Debug.h"
#include "ui/ViewManagerV2.h"

namespace Lumaro::Client::Screens {

namespace {

void Show(UI::ViewManagerV2* manager, UI::Type type) {
    if (manager)
        manager->Select(type);
}

}  // namespace

// --- LoginView

LoginView::LoginView(UI::IElementSurface& surface, ICredentialForm& form, Authentication::LoginBridge& bridge,
                     ExternalSignIn external)
    : ViewV2(UI::Type::Login, surface), mForm(form), mBridge(bridge), mExternal(std::move(external)) {}

// A user who is already logged in is sent on, to the profile if that view exists and otherwise to
// the channel selection. The return skips ViewV2::Enter, so the login screen itself is not
// entered.
void LoginView::Enter() {
    if (mBridge.IsLoggedIn()) {
        if (mManager)
            mManager->Select(mManager->Find(UI::Type::Profile) ? UI::Type::Profile : UI::Type::ChannelSelect);
        return;
    }
    ViewV2::Enter();
}

// Leaving drops the password in both places, the form's inputs and the bridge, whether or not the
// login succeeded.
void LoginView::Exit() {
    mForm.ClearInputs(false);
    mBridge.ForgetPassword();
    ViewV2::Exit();
}

void LoginView::LoginButton() {
    // Disabled before the call, not after it: a callback that ran before LoginAsync returned would
    // otherwise have its re-enabling undone.
    mForm.SetSubmitEnabled(false);
    std::string password = mForm.PasswordText();
    mBridge.LoginAsync(mForm.EmailText(), password, mLifetime.Bind([this](bool success) {
        mForm.SetSubmitEnabled(true);
        if (success)
            mForm.ClearInputs(true);
    }));
    // The local copy is overwritten once the call has returned. The callback captures just this,
    // so it does not depend on the text.
    std::fill(password.begin(), password.end(), '\0');
}

void LoginView::RegisterButton() {
    Show(mManager, UI::Type::Register);
}

void LoginView::ForgotPasswordButton() {
    Show(mManager, UI::Type::ForgotPassword);
}

// An unset callback means this kind of sign-in is not offered here, and the button does nothing.
void LoginView::FacebookButton() {
    if (mExternal.facebook)
        mExternal.facebook();
}

void LoginView::AppleButton() {
    if (mExternal.apple)
        mExternal.apple();
}

void LoginView::ShowPasswordToggle() {
    mRevealed = !mRevealed;
    mForm.SetPasswordRevealed(mRevealed);
}

// --- RegisterView

RegisterView::RegisterView(UI::IElementSurface& surface, ICredentialForm& form,
                           Authentication::LoginBridge& bridge, Users::UserManager& users)
    : ViewV2(UI::Type::Register, surface), mForm(form), mBridge(bridge), mUsers(users) {}

void RegisterView::Exit() {
    mForm.ClearInputs(false);
    mBridge.ForgetPassword();
    ViewV2::Exit();
}

void RegisterView::RegisterButton() {
    mForm.SetSubmitEnabled(false);
    std::string password = mForm.PasswordText();
    mBridge.RegisterUserAsync(mForm.EmailText(), password, mLifetime.Bind([this](bool success) {
        mForm.SetSubmitEnabled(true);
        // A new account without a nickname goes on to choose one. In the other cases this callback
        // does not navigate.
        if (success && !mUsers.CurrentUser().HasNickname())
            Show(mManager, UI::Type::Nickname);
    }));
    std::fill(password.begin(), password.end(), '\0');
}

void RegisterView::LoginButton() {
    Show(mManager, UI::Type::Login);
}

void RegisterView::ShowPasswordToggle() {
    mRevealed = !mRevealed;
    mForm.SetPasswordRevealed(mRevealed);
}

// --- ForgotPasswordView

ForgotPasswordView::ForgotPasswordView(UI::IElementSurface& surface, IView& view,
                                       Authentication::LoginBridge& bridge)
    : ViewV2(UI::Type::ForgotPassword, surface), mView(view), mBridge(bridge) {}

// Moves on after success just when the recovery screen is registered with the manager; otherwise
// this screen stays with its button enabled again.
void ForgotPasswordView::SubmitButton() {
    mView.SetSubmitEnabled(false);
    mBridge.ForgotPasswordAsync(mView.EmailText(), mLifetime.Bind([this](bool success) {
        mView.SetSubmitEnabled(true);
        if (success && mManager && mManager->Find(UI::Type::RecoveryEmail))
            mManager->Select(UI::Type::RecoveryEmail);
    }));
}

// --- RecoveryEmailView

RecoveryEmailView::RecoveryEmailView(UI::IElementSurface& surface, IView& view,
                                     Authentication::LoginBridge& bridge)
    : ViewV2(UI::Type::RecoveryEmail, surface), mView(view), mBridge(bridge) {}

// The address comes from the bridge, which both recovery screens share, and is set before the base
// class enters the view.
void RecoveryEmailView::Enter() {
    mView.SetEmailText(mBridge.Email());
    ViewV2::Enter();
}

void RecoveryEmailView::SignInButton() {
    Show(mManager, UI::Type::Login);
}

// --- NicknameLabel

NicknameLabel::NicknameLabel(Users::UserManager& users, std::function<void(const std::string&)> show)
    : mUsers(users), mShow(std::move(show)) {
    // The handler captures this, so the label must stay at its address while the subscription
    // lives; it is kept in mChanged.
    mChanged = users.Events().NicknameChanged.Subscribe([this](const std::string& name) {
        if (mShow)
            mShow(name);
    });
}

// Pushes the current name by hand, for moments when the label must be right without waiting for a
// change event.
void NicknameLabel::Refresh() {
    if (mShow)
        mShow(mUsers.Nickname());
}

// --- GuestLoginView

GuestLoginView::GuestLoginView(UI::IElementSurface& surface, Users::UserManager& users,
                               std::function<void(const std::string&)> showNickname)
    : ViewV2(UI::Type::GuestLogin, surface), mUsers(users), mLabel(users, std::move(showNickname)) {}

// Every entry draws a new random name and replaces the current one, unlike RegisterInfoView, which
// keeps a name that is already there.
void GuestLoginView::Enter() {
    mUsers.CurrentUser().SetRandomNickname();
    mLabel.Refresh();
    ViewV2::Enter();
}

// Going back gives up the guest name, so the user model does not keep a name from an abandoned
// guest login.
void GuestLoginView::Back() {
    mUsers.CurrentUser().ClearNickname();
    ViewV2::Back();
}

void GuestLoginView::RandomNameButton() {
    mUsers.CurrentUser().SetRandomNickname();
    mLabel.Refresh();
}

void GuestLoginView::ChooseNameButton() {
    Show(mManager, UI::Type::EnterNickname);
}

void GuestLoginView::ConfirmButton() {
    Show(mManager, UI::Type::TutorialVideo);
}

// --- RegisterInfoView

RegisterInfoView::RegisterInfoView(UI::IElementSurface& surface, IView& view, Users::UserManager& users,
                                   std::function<void(const std::string&)> showNickname,
                                   std::function<void()> submitForm)
    : ViewV2(UI::Type::RegisterInfo, surface),
      mView(view),
      mUsers(users),
      mLabel(users, std::move(showNickname)),
      mSubmitForm(std::move(submitForm)) {}

// The page goes back to 1 on each entry, so a user who left on a later page starts over, while an
// existing nickname is kept.
void RegisterInfoView::Enter() {
    if (mUsers.Nickname().empty())
        mUsers.CurrentUser().SetRandomNickname();
    mLabel.Refresh();
    mPage = 1;
    mView.ShowPage(mPage);
    ViewV2::Enter();
}

// Steps back one page at a time and leaves the screen just from page 1: from page 3, two calls
// show pages 2 and 1 and the third leaves.
void RegisterInfoView::Back() {
    if (mPage > 1) {
        mView.ShowPage(--mPage);
        return;
    }
    // The flag is reset after use, so one request clears the nickname once.
    if (mClearNickOnBack) {
        mUsers.CurrentUser().ClearNickname();
        mClearNickOnBack = false;
    }
    ViewV2::Back();
}

// On the last page a swipe counts as accepting the name and submits the form, which also keeps
// mPage from passing PAGE_COUNT.
void RegisterInfoView::SwipeRight() {
    if (mPage == PAGE_COUNT) {
        UseNameButton();
        return;
    }
    mView.ShowPage(++mPage);
}

void RegisterInfoView::UseNameButton() {
    if (mSubmitForm)
        mSubmitForm();
}

void RegisterInfoView::RandomNameButton() {
    mUsers.CurrentUser().SetRandomNickname();
    mLabel.Refresh();
}

void RegisterInfoView::ChooseNameButton() {
    Show(mManager, UI::Type::EnterNickname);
}

}  // namespace Lumaro::Client::Screens

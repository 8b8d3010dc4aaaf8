#pragma once
// Where the sign-in screens start e-mail sign-in, registration and password reset, and where every
// successful sign-in (e-mail, Facebook, Apple) is finished: the first profile sync, the player
// summary, OnLoggedIn and the view shown afterwards. Every failure ends in a dialog and hides the
// spinner. Main thread only.
//
// The typed password is held only while its request runs; it never reaches a log or analytics.
#include <functional>
#include <string>

#include "accounts/AuthController.h"
#include "accounts/Portal.h"
#include "accounts/UserManager.h"
#include "analytics/AnalyticsManager.h"
#include "foundation/Component.h"
#include "foundation/Event.h"
#include "platform/Lifetime.h"
#include "platform/Preferences.h"
#include "platform/Reachability.h"
#include "ui/DialogController.h"
#include "ui/UITypes.h"

namespace Lumaro::Client::Authentication {

class LoginBridge final : public Lumaro::Component {
public:
    enum class State { Unauthenticated = 0, EmailPassword = 1, Facebook = 2, WeChat = 3 };
    using Callback = std::function<void(bool success)>;

    static constexpr const char* mNotVerifiedMessageOld = "account is not fully set up";
    static constexpr const char* mNotVerifiedMessage = "account disabled";
    static constexpr const char* mNoAccountOrInvalidCred = "invalid user credentials";
    static constexpr const char* KEY_AD_ID = "ad_id";

    struct Collaborators {
        AuthController& auth;
        Networking::Portal& portal;
        Users::UserManager& users;
        UI::IDialogController& dialogs;
        const platform::IReachability& reachability;
        IAnalyticsManager& analytics;
        platform::IPreferences& preferences;
        std::function<std::string(const std::string&)> translate;  // the key itself when untranslated
        std::function<bool()> connectedToRoomBus;                  // status at or past ConnectedToRMB
        std::function<void(UI::Type)> showView;
    };

    explicit LoginBridge(Collaborators collaborators);
    ~LoginBridge() override;
    LoginBridge(const LoginBridge&) = delete;
    LoginBridge& operator=(const LoginBridge&) = delete;

    static constexpr bool SINGLE_INSTANCE = true;
    void Start() override;
    static LoginBridge* Instance();

    // The busy indicator shown while a request runs (may stay empty).
    std::function<void(bool active)> spinner;
    // Shown after the next successful sign-in; None: the default choice.
    UI::Type ViewPostLogin = UI::Type::None;

    void LoginAsync(const std::string& username, const std::string& password, Callback callback);
    void RegisterUserAsync(const std::string& username, const std::string& password, Callback callback);
    void ForgotPasswordAsync(const std::string& email, Callback callback);

    void FinishLogin();
    void SubmitAdvertisingID();
    void ToggleSpinner(bool isActive);
    void OnLoginFailed();
    void OnLoginFailed(const std::string& message);
    void EmailSent(const std::string& message);
    void EmailNotSent();
    void EmailNotRegistered(const std::string& message);

    bool IsLoggedIn() const;
    const std::string& Email() const { return mEmail; }
    // Forgets the typed password (the screens call it when they close).
    void ForgetPassword();

    // The local checks on typed sign-in input: an empty text when they pass, otherwise the
    // (untranslated) reason.
    static std::string CheckLoginInput(const std::string& email, const std::string& password);
    static bool IsValidEmail(const std::string& email);
    // "Email/Password", "Facebook", "WeChat (Obsolete)" or "Unauthenticated".
    static std::string AccountTypeName(Users::UserAccountType type);
    // The view after a sign-in: ViewPostLogin, else TutorialVideo before a room bus is connected and
    // ChannelConnect after.
    UI::Type PostLoginView() const;

    // Raised when a sign-in finished (after the sync).
    Event<> SignInFinished;

private:
    bool isValidLoginInput(const std::string& email, const std::string& password);
    void OnRegisterFailed(const std::string& message);
    void ShowFailure(const std::string& title, const std::string& message);
    std::string T(const std::string& key) const;
    void onUserLoggedIn();
    void onUserLoggedOut();
    void LogLoginState(const char* stateChanged);

    Collaborators mC;
    std::string mEmail;
    std::string mPassword;
    Subscription mLoggedIn, mLoggedOut;
    bool mRegistered = false;
    platform::LifetimeGuard mLifetime;
};

}  // namespace Lumaro::Client::Authentication

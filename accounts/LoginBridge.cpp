/*
 * Runs e-mail sign-in, registration and password reset for the screens: input is checked locally,
 * the spinner goes up, and the answer from the authentication controller or the portal becomes
 * dialogs, analytics and the caller's callback. A successful sign-in stores the token record and
 * enters FinishLogin, whose sync answer raises OnLoggedIn and then SignInFinished. The
 * constructor's own subscription to OnLoggedIn leads back here, to the analytics event and the
 * device remapping. Request callbacks that use the object are bound to mLifetime, which the
 * destructor closes first.
 */
#include "accounts/LoginBridge.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/Debug.h"
#include "platform/Regex.h"
#include "platform/Text.h"

namespace Lumaro::Client::Authentication {

namespace {

LoginBridge* sInstance = nullptr;

constexpr const char* kConfirm = "Confirm";
constexpr const char* kCancel = "Cancel";

const platform::Regex& EmailPattern() {
    static const platform::Regex pattern(
        R"(^(?!\.)("([^"\r\\]|\\["\r\\])*"|([-a-z0-9!#$%&'*+/=?^_`{|}~]|(?<!\.)\.)*)(?<!\.)@[a-z0-9][\w\.-]*[a-z0-9]\.[a-z][a-z\.]*[a-z]$)",
        platform::RegexOptions{.ignoreCase = true});
    return pattern;
}

// Length as the player typed it: UTF-16 units, as the phone's text fields count them.
size_t TypedLength(const std::string& text) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and add nothing; a lead byte from 0xF0
    // up starts a character that UTF-16 stores as a surrogate pair. Three emoji such as U+1F600
    // are 12 bytes but 6 units, just enough for the password minimum.
    size_t units = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) != 0x80)
            units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

bool IsBlank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

// Overwrites before releasing, so the typed password does not linger in freed memory.
void Wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

std::string StatusLine(const platform::HttpResponse* response) {
    return Networking::Portal::GetWebRequestResponseHeader(response, "status");
}

}  // namespace

// While one instance is registered, a later one does not subscribe, so OnLoggedIn is not handled
// twice with a doubled analytics event and remapping. Its mRegistered stays false, so its
// destructor leaves sInstance alone.
LoginBridge::LoginBridge(Collaborators collaborators) : mC(std::move(collaborators)) {
    if (sInstance) {
        platform::Debug::LogWarning("LoginBridge: a second instance stays inert.");
        return;
    }
    sInstance = this;
    mRegistered = true;
    mLoggedIn = mC.auth.OnLoggedIn.Subscribe([this] { onUserLoggedIn(); });
    mLoggedOut = mC.auth.OnLoggedOut.Subscribe([this] { onUserLoggedOut(); });
}

LoginBridge::~LoginBridge() {
    // Closed before the members go, because the request callbacks bound to it use this object.
    mLifetime.Close();
    Wipe(mPassword);
    if (mRegistered && sInstance == this)
        sInstance = nullptr;
}

LoginBridge* LoginBridge::Instance() {
    return sInstance;
}

void LoginBridge::Start() {
    mC.analytics.LogEvent("login_state",
                          {{"AccountType", AccountTypeName(mC.users.CurrentUser().AccountType())}});
}

std::string LoginBridge::T(const std::string& key) const {
    return mC.translate ? mC.translate(key) : key;
}

std::string LoginBridge::AccountTypeName(Users::UserAccountType type) {
    switch (type) {
        case Users::UserAccountType::EmailPassword:
            return "Email/Password";
        case Users::UserAccountType::Facebook:
            return "Facebook";
        case Users::UserAccountType::WeChat:
            return "WeChat (Obsolete)";
        default:
            return "Unauthenticated";
    }
}

bool LoginBridge::IsValidEmail(const std::string& email) {
    return EmailPattern().IsMatch(email);
}

// The order of the checks decides which reason the player sees. Blank comes before length, so with
// a valid e-mail a password of six spaces gives "The password is empty." although its length of 6
// would pass. The text returned is also the key that isValidLoginInput translates.
std::string LoginBridge::CheckLoginInput(const std::string& email, const std::string& password) {
    if (IsBlank(email) && IsBlank(password))
        return "Email and password should not be empty";
    if (IsBlank(email))
        return "The email address is empty";
    if (!IsValidEmail(email))
        return "Please enter a valid email.";
    if (IsBlank(password))
        return "The password is empty.";
    if (TypedLength(password) < 6)
        return "Password length should be a least 6 characters.";
    return {};
}

// Shared by sign-in and registration. A failed check has already shown its dialog through
// OnLoginFailed, so callers only wipe the password and report false.
bool LoginBridge::isValidLoginInput(const std::string& email, const std::string& password) {
    const std::string problem = CheckLoginInput(email, password);
    if (problem.empty())
        return true;
    OnLoginFailed(T(problem));
    return false;
}

bool LoginBridge::IsLoggedIn() const {
    return mC.users.CurrentUser().IsLoggedIn();
}

void LoginBridge::ForgetPassword() {
    Wipe(mPassword);
}

void LoginBridge::ToggleSpinner(bool isActive) {
    if (spinner)
        spinner(isActive);
}

// On refused input the callback gets false before this method returns, and no request is sent.
// mEmail survives a failed attempt, so Email() still returns it, and is cleared on success.
void LoginBridge::LoginAsync(const std::string& username, const std::string& password, Callback callback) {
    mEmail = username;
    mPassword = password;
    if (!isValidLoginInput(username, password)) {
        ForgetPassword();
        if (callback)
            callback(false);
        return;
    }
    platform::Debug::Log("LoginBridge: requesting login for: " + platform::EscapeForLog(username));
    ToggleSpinner(true);
    mC.auth.LoginWithEmail(
        username, mPassword,
        mLifetime.Bind([this, callback](const platform::HttpResponse* response, bool success) {
            // Comes first so that the password is wiped on every outcome, before the dialogs,
            // events and callbacks below run.
            ForgetPassword();
            if (success) {
                mEmail.clear();
                // The token answer made the named user current; save its record under its uid.
                if (const OAuthCredentials* c = mC.users.Credentials())
                    mC.users.StoreCredentials(mC.users.Uid(), *c);
                // The callback further down does not wait for the profile sync started here;
                // SignInFinished marks that point. SubmitAdvertisingID reads Uid(), so it relies
                // on the signed-in user being current by now.
                FinishLogin();
                SubmitAdvertisingID();
                ToggleSpinner(false);
                if (callback)
                    callback(true);
                return;
            }
            // With exceptions off, an empty or malformed body parses to a discarded value, which
            // is not an object, so it ends in the generic failure dialog instead of a throw.
            const auto body =
                nlohmann::json::parse(response ? response->body : std::string(), nullptr, false);
            const nlohmann::json* description = nullptr;
            if (body.is_object()) {
                auto it = body.find("error_description");
                if (it != body.end() && it->is_string())
                    description = &*it;
            }
            if (description) {
                const std::string original = description->get<std::string>();
                // Lower case serves the comparisons and the log; the dialog keeps the server's own
                // wording. "Invalid user credentials" matches mNoAccountOrInvalidCred whatever the
                // status, while an unknown text with status 503 is shown with "Please try again
                // later." under it.
                const std::string lower = platform::ToLowerAscii(original);
                const int64_t status = response ? response->statusCode : 0;
                platform::Debug::LogError(fmt::format(
                    "LoginBridge - Failed to login with status: {0} with error: {1}", status, lower));
                if (lower == mNotVerifiedMessageOld || lower == mNotVerifiedMessage)
                    OnLoginFailed(T("Account email is not confirmed."));
                else if (lower == mNoAccountOrInvalidCred)
                    OnLoginFailed(T("Credentials are incorrect or account is not registered."));
                else if (status > 499)
                    OnLoginFailed(original + "\n" + T("Please try again later."));
                else
                    OnLoginFailed(original);
            } else {
                OnLoginFailed();
            }
            ToggleSpinner(false);
            if (callback)
                callback(false);
        }));
}

// The sync answer shows the view first, then raises OnLoggedIn, then SignInFinished. When the sync
// fails, no view is shown but both events are still raised, so listeners must not take them as
// proof of a fresh profile. The player summary is requested without waiting for the sync answer.
void LoginBridge::FinishLogin() {
    platform::Debug::Log("LoginBridge: login successful.");
    mC.users.CurrentUser().SyncWithPortal(mLifetime.Bind([this](bool success) {
        if (success)
            mC.showView(PostLoginView());
        else
            platform::Debug::LogError("LoginBridge: An error occured syncing data with Portal..");
        mC.auth.OnLoggedIn();
        SignInFinished();
    }),
                                          true);
    mC.users.CurrentUser().GetPlayerSummaryAsync([](const Users::Data::PlayerSummary*) {
        platform::Debug::Log("LoginBridge: player profile summary loaded.");
    });
    platform::Debug::Log("LoginBridge: login successful and proceed.");
}

// An explicit ViewPostLogin wins over the connection state. A missing connectedToRoomBus function
// counts as not connected, which gives TutorialVideo.
UI::Type LoginBridge::PostLoginView() const {
    if (ViewPostLogin != UI::Type::None)
        return ViewPostLogin;
    const bool connected = mC.connectedToRoomBus && mC.connectedToRoomBus();
    return connected ? UI::Type::ChannelConnect : UI::Type::TutorialVideo;
}

// FinishLogin raises the event behind this once the sync has answered. The remapping result is
// only logged; its callback captures nothing and so needs no binding to mLifetime.
void LoginBridge::onUserLoggedIn() {
    mC.analytics.LogEvent("login_state",
                          {{"AccountType", AccountTypeName(mC.users.CurrentUser().AccountType())},
                           {"StateChanged", "Logged In"}});
    mC.portal.RemapDevice([](const platform::HttpResponse*, bool ok) {
        platform::Debug::Log(std::string("Remap device success: ") + (ok ? "True" : "False"));
    });
}

void LoginBridge::onUserLoggedOut() {
    LogLoginState("Logged Out");
}

void LoginBridge::LogLoginState(const char* stateChanged) {
    mC.analytics.LogEvent("login_state",
                          {{"AccountType", AccountTypeName(mC.users.CurrentUser().AccountType())},
                           {"StateChanged", stateChanged}});
}

// Sends nothing while the preferences hold no ad id. The user is read at the moment of the call,
// and the result is only logged.
void LoginBridge::SubmitAdvertisingID() {
    if (!mC.preferences.HasKey(KEY_AD_ID))
        return;
    mC.portal.SendDeviceIdInfoAsync(
        mC.users.DeviceId(), mC.users.Uid(), mC.preferences.GetString(KEY_AD_ID, ""), "ADID", std::nullopt,
        [](const platform::HttpResponse* r, bool ok) {
            if (ok)
                platform::Debug::Log("LoginBridge: successfully sent device info");
            else
                platform::Debug::LogError("LoginBridge: error sending device info: " +
                                          (r ? r->error : std::string()));
        });
}

// Input refused locally logs no register_fail event; that event comes from OnRegisterFailed, after
// a portal answer.
void LoginBridge::RegisterUserAsync(const std::string& username, const std::string& password,
                                    Callback callback) {
    mEmail = username;
    mPassword = password;
    platform::Debug::Log("LoginBridge: requesting register user for: " + platform::EscapeForLog(username));
    if (!isValidLoginInput(username, password)) {
        ForgetPassword();
        if (callback)
            callback(false);
        return;
    }
    ToggleSpinner(true);
    mC.portal.RequestRegisterAsync(
        username, mPassword,
        mLifetime.Bind([this, callback](const platform::HttpResponse* response, bool ok) {
            ForgetPassword();
            if (ok) {
                // Success reaches the caller only when this dialog's handler runs, whereas a
                // failure is reported at once. The handler captures the callback but not this, so
                // it does not depend on the bridge still existing.
                mC.dialogs.DisplayDialog(
                    T("Confirmation email sent"),
                    T("A confirmation email has been sent. Please follow the instruction in the email to "
                      "complete the registration."),
                    [callback] {
                        if (callback)
                            callback(true);
                    },
                    nullptr, kConfirm, kCancel);
                ToggleSpinner(false);
                platform::Debug::Log("LoginBridge: successfully registered.");
                mC.analytics.LogEvent("register_success", {});
                return;
            }
            const std::string status = StatusLine(response);
            std::string message;
            if (status.find("409") != std::string::npos)
                message = T("Email has already been registered. Go to Sign in.");
            else if (status.find("422") != std::string::npos)
                message = T("You must type a valid email Id and password with length atleast 6");
            else
                platform::Debug::Log("LoginBridge: request to register failed. Error: " + status);
            OnRegisterFailed(message);
            if (callback)
                callback(false);
        }));
}

// Checks the connection, then for a blank address, then the format; each refusal shows a dialog
// and calls back with false without a request. The spinner goes up only after these checks, and
// each branch of the answer takes it down through EmailSent, EmailNotRegistered or EmailNotSent.
void LoginBridge::ForgotPasswordAsync(const std::string& email, Callback callback) {
    if (!mC.reachability.IsInternetAvailable()) {
        mC.dialogs.DisplayDialog(T("No Internet"), T("The Internet connection appears to be offline."),
                                 nullptr, nullptr, kConfirm, kCancel);
        ToggleSpinner(false);
        if (callback)
            callback(false);
        return;
    }
    if (IsBlank(email)) {
        mC.dialogs.DisplayDialog(
            "Error", T("The email address is empty"),
            [this] {
                ToggleSpinner(false);
                platform::Debug::Log("LoginBridge: register login failed.");
            },
            nullptr, kConfirm, kCancel);
        if (callback)
            callback(false);
        return;
    }
    if (!IsValidEmail(email)) {
        mC.dialogs.DisplayDialog("Email Missing", T("Please enter a valid email."), nullptr, nullptr,
                                 kConfirm, kCancel);
        if (callback)
            callback(false);
        return;
    }
    platform::Debug::Log("LoginBridge: requesting password reset for: " + platform::EscapeForLog(email));
    ToggleSpinner(true);
    mC.portal.RequestForgotPasswordAsync(
        email, mLifetime.Bind([this, callback](const platform::HttpResponse* response, bool ok) {
            if (ok) {
                const std::string text =
                    T("Please check your email and follow the instructions on resetting your password.");
                platform::Debug::Log("LoginBridge: forgot password email sent, message is: " + text);
                EmailSent(text);
                mC.analytics.LogButtonClick("Forgot Password");
                if (callback)
                    callback(true);
                return;
            }
            // A status header containing 410 is taken to mean that no account has this address;
            // other failures get the general error text.
            if (StatusLine(response).find("410") != std::string::npos) {
                const std::string text = T("Cannot find the account registered with this email.");
                platform::Debug::Log("LoginBridge: forgot password email sent, message is: " + text);
                EmailNotRegistered(text);
                mC.dialogs.DisplayDialog("Email Not Found", text, nullptr, nullptr, kConfirm, kCancel);
                if (callback)
                    callback(false);
                return;
            }
            platform::Debug::Log("LoginBridge: on forgot password failed.");
            EmailNotSent();
            mC.dialogs.DisplayDialog("Error", T("Some Error Occured, Please Try Later"), nullptr, nullptr,
                                     kConfirm, kCancel);
            if (callback)
                callback(false);
        }));
}

void LoginBridge::EmailSent(const std::string& message) {
    ToggleSpinner(false);
    mC.dialogs.DisplayDialog("Email Sent", message, nullptr, nullptr, kConfirm, kCancel);
}

// Hides only the spinner; the caller shows the failure dialog, unlike EmailSent, which shows its
// own.
void LoginBridge::EmailNotSent() {
    ToggleSpinner(false);
}

void LoginBridge::EmailNotRegistered(const std::string&) {
    ToggleSpinner(false);
}

// Offline, the given title and message are dropped in favour of the connection dialog. The spinner
// is hidden right after the dialog call, without waiting for its handler.
void LoginBridge::ShowFailure(const std::string& title, const std::string& message) {
    if (mC.reachability.IsInternetAvailable()) {
        mC.dialogs.DisplayDialog(
            title, message,
            [this] {
                ToggleSpinner(false);
                platform::Debug::Log("LoginBridge: register login failed.");
            },
            nullptr, kConfirm, kCancel);
    } else {
        mC.dialogs.DisplayDialog(T("No Internet"), T("The Internet connection appears to be offline."),
                                 nullptr, nullptr, kConfirm, kCancel);
    }
    ToggleSpinner(false);
}

void LoginBridge::OnLoginFailed(const std::string& message) {
    ShowFailure("Login Failed", message);
    platform::Debug::Log("LoginBridge: login failed with message: " + message);
}

// Used when the answer carries no readable reason. Reachability is not asked here, so the same
// text appears offline.
void LoginBridge::OnLoginFailed() {
    ToggleSpinner(false);
    mC.dialogs.DisplayDialog("Login Failed", T("We could not log you in at this time. Please try later."),
                             nullptr, nullptr, kConfirm, kCancel);
    platform::Debug::Log("LoginBridge: login failed with no message.");
}

void LoginBridge::OnRegisterFailed(const std::string& message) {
    ShowFailure("Register Failed", message);
    platform::Debug::Log("LoginBridge: login failed with message: " + message);
    mC.analytics.LogEvent("register_fail", {{"error", message}});
}

}  // namespace Lumaro::Client::Authentication

/*
 * Runs the Facebook and Apple sign-ins as chains of callbacks that end in a portal login. Facebook
 * needs an extra step between the two: once signed in, the account's email and first name are
 * fetched with a graph request, while Apple's answer already carries email and name. When the
 * portal accepts, both bridges store the account data with the current user and then let the
 * shared login bridge finish. Callbacks from the identity services and the portal are bound to
 * each bridge's mLifetime, which its destructor closes.
 */
#include "accounts/ExternalSignIn.h"

#include <fmt/format.h>
#include <algorithm>

#include "platform/Debug.h"
#include "platform/Text.h"

namespace Lumaro::Client::Authentication {

namespace {

// Cuts spaces, tabs and line ends from both sides; a text of nothing else gives an empty one. For
// "  hi \n" the first kept index is 2 and the last 3, so 3 - 2 + 1 = 2 characters remain.
std::string Trim(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return {};
    return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

// A missing key and a value that is not a string, such as null or a number, both give an empty
// text; the type test matters because get<std::string> throws on other types.
std::string Text(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// --- Facebook

FBLoginBridge::FBLoginBridge(IExternalIdentityService& facebook, LoginBridge& bridge,
                             Networking::Portal& portal, Users::UserManager& users,
                             UI::IDialogController& dialogs, AuthController& auth,
                             std::function<std::string(const std::string&)> translate)
    : mFacebook(facebook),
      mBridge(bridge),
      mPortal(portal),
      mUsers(users),
      mDialogs(dialogs),
      mTranslate(std::move(translate)) {
    MakeReady();
    mHasStarted = true;
    // Logging out of the app also ends the Facebook session, so the next player does not inherit
    // it. The subscription is kept in mLoggedOut for as long as the bridge holds it.
    mLoggedOut = auth.OnLoggedOut.Subscribe([this] {
        if (mFacebook.IsInitialized())
            mFacebook.SignOut();
    });
}

FBLoginBridge::~FBLoginBridge() {
    mLifetime.Close();
}

std::string FBLoginBridge::T(const std::string& key) const {
    return mTranslate ? mTranslate(key) : key;
}

// Called at construction and again by Login when the service is still not ready. The ready
// callback only logs, so no login resumes from it.
void FBLoginBridge::MakeReady() {
    if (mFacebook.IsInitialized()) {
        platform::Debug::Log("FBLoginBridge: activated app.");
        return;
    }
    mFacebook.Initialize([] { platform::Debug::Log("FBLoginBridge: initialized and activated app."); });
}

void FBLoginBridge::Login() {
    // An existing session is dropped first, so each login starts from a fresh sign-in and not from
    // the account used before.
    if (mFacebook.IsSignedIn()) {
        platform::Debug::LogWarning("FBLoginBride: logging out of existing session.");
        mFacebook.SignOut();
    }
    // Initialization is started again, but this attempt fails at once; the player has to press the
    // login button again when the service is ready.
    if (!mFacebook.IsInitialized()) {
        platform::Debug::LogWarning("FBLoginBridge: cannot login: not initialized");
        MakeReady();
        mBridge.OnLoginFailed();
        return;
    }
    mFacebook.SignIn({"public_profile", "email"},
                     mLifetime.Bind([this](const ExternalSignInResult& result) { OnSignIn(result); }));
}

void FBLoginBridge::OnSignIn(const ExternalSignInResult& result) {
    // Tested before the error and the token, so giving up is not reported to the login bridge as a
    // failure.
    if (result.cancelled) {
        platform::Debug::LogWarning("FBLoginBridge: user cancelled login.");
        return;
    }
    if (!result.error.empty()) {
        platform::Debug::LogError("FBLoginBridge: login error: " + platform::EscapeForLog(result.error));
        mBridge.OnLoginFailed();
        return;
    }
    if (!result.token) {
        platform::Debug::LogError("FBLoginBridge: empty login callback result.");
        mBridge.OnLoginFailed();
        return;
    }
    // The answer's token only shows that the sign-in succeeded; the permissions are read from the
    // service's current token, which must therefore exist as well.
    const ExternalToken* token = mFacebook.CurrentToken();
    if (!mFacebook.IsSignedIn() || !token) {
        platform::Debug::LogError("FBLoginBridge: FB authentication failed.");
        mBridge.OnLoginFailed();
        return;
    }
    // A player can sign in to Facebook and still decline to share the email, so success alone does
    // not prove the permission. Confirming the dialog calls Login again, which signs out of this
    // session before asking anew; cancelling leaves things as they are.
    if (std::find(token->permissions.begin(), token->permissions.end(), "email") ==
        token->permissions.end()) {
        mDialogs.DisplayDialog(
            "Login Failed",
            T("We were unable to obtain your email. Please authorize email access in Facebook."),
            [this] {
                platform::Debug::Log(
                    "FBLoginBridge: user agreed to grant email permission, redirecting to FB login.");
                Login();
            },
            nullptr, "Confirm", "Cancel");
        return;
    }
    platform::Debug::Log("FBLoginBridge: requesting user email...");
    mFacebook.GraphRequest("me?fields=email,first_name",
                           mLifetime.Bind([this](const std::optional<nlohmann::json>& r,
                                                 const std::string& error) { OnGraph(r, error); }));
}

void FBLoginBridge::OnGraph(const std::optional<nlohmann::json>& result, const std::string& error) {
    // The object test comes before any member is read, so an answer that is an array or a plain
    // value counts as a failed request.
    if (!error.empty() || !result || !result->is_object()) {
        platform::Debug::LogError("FBLoginBridge: graph request failed: " + platform::EscapeForLog(error));
        mBridge.OnLoginFailed();
        return;
    }
    const std::string email = Trim(Text(*result, "email"));
    // An account can grant the permission and still have no email to give. The player gets an
    // explanation here, and OnLoginFailed is not called.
    if (email.empty()) {
        platform::Debug::LogError("FBLoginBridge: no email in the graph answer.");
        mDialogs.DisplayDialog(
            "Email not found",
            T("We were unable to obtain your email. Please verify your email in Facebook."), nullptr, nullptr,
            "Confirm", "Cancel");
        return;
    }
    // Fetched anew instead of kept from OnSignIn: the graph request is asynchronous, and a logout
    // in between signs out of Facebook.
    const ExternalToken* token = mFacebook.CurrentToken();
    if (!token) {
        platform::Debug::LogError("FBLoginBridge: access token is unexpectedly NULL.");
        mBridge.OnLoginFailed();
        return;
    }
    platform::Debug::Log("FBLoginBridge: obtained user email: " + platform::EscapeForLog(email));
    // Only the lifetime is logged, never the token itself; the cast drops fractions, so 3599.9 is
    // shown as 3599.
    platform::Debug::Log(
        fmt::format("FBLoginBridge: token expires in: {0} s", static_cast<long long>(token->expiresIn)));
    Users::Data::FacebookData data;
    data.AccessToken = token->token;
    data.UserId = token->userId;
    data.Email = platform::PercentDecode(email);
    data.FirstName = Text(*result, "first_name");
    // Turned on just before the request and off as the first step of its callback, so both
    // outcomes clear it. An early return added between the two would leave it spinning.
    mBridge.ToggleSpinner(true);
    platform::Debug::Log("FBLoginBridge: requesting Portal login...");
    mPortal.RequestFacebookLoginAsync(
        std::move(data), mLifetime.Bind([this](const Users::Data::FacebookData& fb,
                                               const platform::HttpResponse* response, bool ok) {
            mBridge.ToggleSpinner(false);
            if (ok) {
                // The callback's data is const, so a copy takes the uid. The uid is read now and
                // not when the request was sent, so the record names the user who is current once
                // the portal has answered.
                Users::Data::FacebookData stored = fb;
                stored.Uid = mUsers.Uid();
                mUsers.CurrentUser().StoreData(std::move(stored));
                mBridge.FinishLogin();
                mBridge.SubmitAdvertisingID();
                return;
            }
            mDialogs.DisplayDialog(T("Oops! Your Facebook login isn’t working."),
                                   T("An error occured logging you into Facebook. Please try again later."),
                                   nullptr, nullptr, "Confirm", "Cancel");
            // The response can be null, so its error text is read only when there is one.
            platform::Debug::LogError("FBLoginBridge: Portal login failed, error: " +
                                      (response ? response->error : std::string()));
            Networking::Portal::PrintWebRequestResponseHeaders(response);
        }));
}

// --- Apple

AppleLoginBridge::AppleLoginBridge(IExternalIdentityService& apple, LoginBridge& bridge,
                                   Networking::Portal& portal, Users::UserManager& users,
                                   UI::IDialogController& dialogs,
                                   std::function<std::string(const std::string&)> translate)
    : mApple(apple),
      mBridge(bridge),
      mPortal(portal),
      mUsers(users),
      mDialogs(dialogs),
      mTranslate(std::move(translate)) {
    // No ready callback is passed because nothing in this bridge waits for the initialization.
    if (!mApple.IsInitialized())
        mApple.Initialize(nullptr);
}

AppleLoginBridge::~AppleLoginBridge() {
    mLifetime.Close();
}

void AppleLoginBridge::Login() {
    platform::Debug::Log("AppleLoginBridge: Login");
    // The token answer already holds all that the portal needs, so no second request follows as
    // with Facebook. The portal callback is bound separately, since it runs later than this one.
    mApple.SignIn({"name", "email"}, mLifetime.Bind([this](const ExternalSignInResult& result) {
        if (result.cancelled)
            return;
        // A missing token counts as a failure even without an error text; beyond this test
        // result.token can be dereferenced.
        if (!result.error.empty() || !result.token) {
            platform::Debug::LogError("AppleLoginBridge: " + platform::EscapeForLog(result.error));
            return;
        }
        mBridge.ToggleSpinner(true);
        Users::Data::AppleData data;
        data.AccessToken = result.token->token;
        data.UserId = result.token->userId;
        data.DisplayName = result.token->name;
        data.Email = result.token->email;
        mPortal.RequestAppleLoginAsync(
            std::move(data), mLifetime.Bind([this](const Users::Data::AppleData& apple,
                                                   const platform::HttpResponse* response, bool ok) {
                mBridge.ToggleSpinner(false);
                if (ok) {
                    // Same order as for Facebook: the record gets the current uid and is stored
                    // before FinishLogin runs, so the login is completed with the account data
                    // already in place.
                    Users::Data::AppleData stored = apple;
                    stored.Uid = mUsers.Uid();
                    mUsers.CurrentUser().StoreData(std::move(stored));
                    mBridge.FinishLogin();
                    mBridge.SubmitAdvertisingID();
                    return;
                }
                // Without a translator the key itself is shown, so the keys are written as full
                // English sentences.
                auto T = [this](const std::string& k) { return mTranslate ? mTranslate(k) : k; };
                mDialogs.DisplayDialog(T("Oops! Your Apple login isn’t working."),
                                       T("An error occured logging you into Apple. Please try again later."),
                                       nullptr, nullptr, "Confirm", "Cancel");
                platform::Debug::LogError("AppleLoginBridge: Portal login failed, error: " +
                                          (response ? response->error : std::string()));
                Networking::Portal::PrintWebRequestResponseHeaders(response);
            }));
    }));
}

}  // namespace Lumaro::Client::Authentication

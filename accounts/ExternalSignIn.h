#pragma once
// Facebook and Apple sign-in: the identity service each bridge talks to, and the bridges that turn
// its answer into a portal sign-in through the login bridge. The raw answers carry tokens and are
// never logged.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/LoginBridge.h"
#include "accounts/Portal.h"
#include "accounts/UserManager.h"
#include "foundation/Event.h"
#include "platform/Lifetime.h"
#include "platform/SecretStore.h"
#include "ui/DialogController.h"

namespace Lumaro::Client::Authentication {

// What an identity service answers for a signed-in account.
struct ExternalToken {
    std::string token;  // Facebook access token or Apple identity token
    std::string userId;
    double expiresIn = 0;  // seconds from when it was issued
    std::vector<std::string> permissions;
    std::string email;  // Apple answers it with the token
    std::string name;
};

struct ExternalSignInResult {
    std::optional<ExternalToken> token;  // set on success
    std::string error;                   // set on failure
    bool cancelled = false;              // the player gave up: nothing to say
};

// An identity service (Facebook's or Apple's sign-in). Main thread.
class IExternalIdentityService {
public:
    using SignInCallback = std::function<void(const ExternalSignInResult& result)>;
    // (the answer's members, or none with the error text)
    using GraphCallback =
        std::function<void(const std::optional<nlohmann::json>& result, const std::string& error)>;

    virtual ~IExternalIdentityService() = default;
    virtual bool IsInitialized() const = 0;
    virtual void Initialize(std::function<void()> onReady) = 0;
    virtual void SignIn(const std::vector<std::string>& permissions, SignInCallback callback) = 0;
    virtual void SignOut() = 0;
    virtual bool IsSignedIn() const = 0;
    virtual const ExternalToken* CurrentToken() const = 0;
    // A read of the signed-in account's details, e.g. "me?fields=email,first_name".
    virtual void GraphRequest(const std::string& query, GraphCallback callback) = 0;
};

class FBLoginBridge {
public:
    FBLoginBridge(IExternalIdentityService& facebook, LoginBridge& bridge, Networking::Portal& portal,
                  Users::UserManager& users, UI::IDialogController& dialogs, AuthController& auth,
                  std::function<std::string(const std::string&)> translate);
    ~FBLoginBridge();
    void Login();
    bool IsAuthenticated() const { return mFacebook.IsSignedIn(); }

private:
    void MakeReady();
    void OnSignIn(const ExternalSignInResult& result);
    void OnGraph(const std::optional<nlohmann::json>& result, const std::string& error);
    std::string T(const std::string& key) const;

    IExternalIdentityService& mFacebook;
    LoginBridge& mBridge;
    Networking::Portal& mPortal;
    Users::UserManager& mUsers;
    UI::IDialogController& mDialogs;
    std::function<std::string(const std::string&)> mTranslate;
    bool mHasStarted = false;
    Subscription mLoggedOut;
    platform::LifetimeGuard mLifetime;
};

class AppleLoginBridge {
public:
    AppleLoginBridge(IExternalIdentityService& apple, LoginBridge& bridge, Networking::Portal& portal,
                     Users::UserManager& users, UI::IDialogController& dialogs,
                     std::function<std::string(const std::string&)> translate);
    ~AppleLoginBridge();
    void Login();

private:
    IExternalIdentityService& mApple;
    LoginBridge& mBridge;
    Networking::Portal& mPortal;
    Users::UserManager& mUsers;
    UI::IDialogController& mDialogs;
    std::function<std::string(const std::string&)> mTranslate;
    platform::LifetimeGuard mLifetime;
};

}  // namespace Lumaro::Client::Authentication

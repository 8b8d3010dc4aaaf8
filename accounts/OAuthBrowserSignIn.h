#pragma once
// An identity service signed in to in the system browser: OAuth 2.0 authorization code with PKCE
// (S256) and a redirect to a one-shot HTTP listener on the loopback address, as native apps do
// (RFC 8252). The token answer is kept in memory only and never logged.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "accounts/ExternalSignIn.h"
#include "platform/HttpClient.h"
#include "platform/HttpServer.h"
#include "platform/Lifetime.h"
#include "platform/Task.h"

namespace Lumaro::Client::Authentication {

class OAuthBrowserSignIn final : public IExternalIdentityService {
public:
    struct Options {
        std::string baseUrl;          // the provider's base: baseUrl + "/authorize", "/token", "/me"
        std::string clientId;         // a public identifier, not a secret
        bool hasGraph = true;         // Facebook's "me" reads; Apple sends the details with the token
        double timeoutSeconds = 300;  // how long the browser may take
    };
    using ServerFactory = std::function<std::unique_ptr<platform::IHttpServer>()>;
    using OpenUrl = std::function<bool(const std::string& url)>;

    OAuthBrowserSignIn(Options options, platform::IHttpClient& http, platform::Scheduler& scheduler,
                       ServerFactory servers, OpenUrl openUrl);
    ~OAuthBrowserSignIn() override;

    bool IsInitialized() const override { return true; }
    void Initialize(std::function<void()> onReady) override;
    void SignIn(const std::vector<std::string>& permissions, SignInCallback callback) override;
    void SignOut() override;
    bool IsSignedIn() const override { return mToken.has_value(); }
    const ExternalToken* CurrentToken() const override { return mToken ? &*mToken : nullptr; }
    void GraphRequest(const std::string& query, GraphCallback callback) override;

    // The redirect listener's port while a sign-in waits for the browser (0 otherwise).
    uint16_t ListeningPort() const;

    // The PKCE pair: a 43-character verifier and its S256 challenge.
    static std::pair<std::string, std::string> MakePkce();

private:
    struct Redirect {
        std::mutex lock;
        bool arrived = false;
        std::string code, state, error;
    };
    platform::Task WaitForRedirect(std::shared_ptr<Redirect> redirect, std::string state,
                                   std::string verifier, std::string redirectUri, SignInCallback callback);
    void Exchange(const std::string& code, const std::string& verifier, const std::string& redirectUri,
                  SignInCallback callback);
    void StopListening();

    Options mOptions;
    platform::IHttpClient& mHttp;
    ServerFactory mServers;
    OpenUrl mOpenUrl;
    std::unique_ptr<platform::IHttpServer> mServer;
    std::optional<ExternalToken> mToken;
    platform::TaskScope mTasks;
    platform::LifetimeGuard mLifetime;
};

}  // namespace Lumaro::Client::Authentication

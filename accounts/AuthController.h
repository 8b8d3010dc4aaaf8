#pragma once
// Obtains, renews and discards the player's OAuth tokens at the token service and announces the
// outcomes. The request pipeline (Portal) decides when a renewal is needed and holds requests back
// meanwhile; this controller performs it.
//
// Token requests go straight to the HTTP client, outside the pipeline. Their answers carry tokens
// and are never logged.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/IUserContext.h"
#include "accounts/OAuthCredentials.h"
#include "accounts/WebRequest.h"
#include "foundation/Component.h"
#include "foundation/Config.h"
#include "foundation/Event.h"
#include "platform/Clock.h"
#include "platform/HttpClient.h"
#include "platform/Lifetime.h"

namespace Lumaro::Client::Networking {
class Portal;
}

namespace Lumaro::Client::Authentication {

class AuthController final : public Lumaro::Component {
public:
    // (success, HTTP status code of the token answer; 0 when none arrived)
    using TokenRefreshed = Event<bool, int64_t>;

    static constexpr const char* GUEST_CLIENT_FORMAT = "lumaro-guest:{0}";
    static constexpr const char* CLIENT_ID = "lumaro";

    // The stores, the user context and the clock must outlive the controller.
    // `requestTimeoutSeconds` bounds every token request, so a silent token service cannot hold the
    // pipeline's queue for good.
    AuthController(platform::IHttpClient& http, Users::IUserContext& users, const platform::IClock& clock,
                   double requestTimeoutSeconds = Config::RequestTimeout);
    ~AuthController() override;
    AuthController(const AuthController&) = delete;
    AuthController& operator=(const AuthController&) = delete;

    static constexpr bool SINGLE_INSTANCE = true;
    // Makes sure a credential exists: readies the pipeline with a valid stored one, renews an
    // expired one, or asks for a guest token.
    void Start() override;
    void OnDestroy() override;

    // A guest-credential request is in flight.
    bool AuthenticationPending() const { return mAuthenticationPending; }

    TokenRefreshed OnTokenRefresh;       // outcome of a refresh-token renewal
    TokenRefreshed OnGuestTokenRefresh;  // outcome of a guest-credential request
    Event<> OnLoggedIn;                  // raised by the sign-in flows once a sign-in is complete
    Event<> OnLoggedOut;                 // a sign-out finished and the device is back on a guest token

    // Client-credentials grant for the device; `onComplete` (may be empty) runs after the outcome
    // is announced.
    void RequestGuestCredential(std::function<void()> onComplete);
    // Password grant. On success the token's "sub" user becomes current and holds the token.
    void LoginWithEmail(const std::string& username, const std::string& password,
                        Networking::WebRequestCallBack callback);
    // Refresh-token grant for the current user.
    void RefreshToken();
    // Signs out at the token service (whatever it answers), returns to the device's default user
    // and gets it a new guest token.
    void Logout();

    // The pipeline this controller renews tokens for; the pipeline attaches itself.
    void SetPortal(Networking::Portal* portal) { mPortal = portal; }

    // The JSON payload of a JWT access token (with or without its "Bearer " scheme word); absent
    // when it does not decode. Holds claims: never log it whole.
    static std::optional<nlohmann::json> DecodeTokenPayload(std::string_view accessToken);

private:
    using Completion = std::function<void(const platform::HttpResponse&)>;
    void sendRequest(platform::HttpRequest request, Completion completion);
    std::optional<OAuthCredentials> createCredential(const std::string& json);
    std::string TokenUrl() const;

    platform::IHttpClient& mHttp;
    Users::IUserContext& mUsers;
    const platform::IClock& mClock;
    double mRequestTimeout;
    Networking::Portal* mPortal = nullptr;
    bool mAuthenticationPending = false;
    Subscription mSyncSubscription;
    // Completions of requests in flight check it, so none runs after the controller is gone.
    platform::LifetimeGuard mLifetime;
};

}  // namespace Lumaro::Client::Authentication

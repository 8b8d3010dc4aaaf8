#pragma once
// The stand-in player portal: its own "/oauth/token" for the Facebook and Apple token exchanges
// (checking the portal's client credential) and the "/api/v2" operations, with state per user.
//
// Every "/api/v2" route checks the bearer token at the token service (401 when it is missing,
// forged or expired) and needs "public" in its scope; the player's own routes also need a
// signed-in user ("user" in the scope, 403 otherwise). Every request is recorded under
// RecordKind "portal" without any secret value. Faults are applied by whoever mounts the handler,
// as for the other stand-ins.
//
// Threads: handlers run on the HTTP workers; mLock guards all state below.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <memory>

#include "devstack/ContentFilterStandIn.h"
#include "devstack/ExternalAuthStandIn.h"
#include "devstack/Faults.h"
#include "devstack/Records.h"
#include "devstack/TokenService.h"
#include "platform/HttpServer.h"

namespace Lumaro::DevStack {

namespace Routes {
inline constexpr const char* Portal = "/portal";      // api/v2/..., oauth/token
inline constexpr const char* Facebook = "/facebook";  // the stand-in Facebook sign-in
inline constexpr const char* Apple = "/apple";        // the stand-in Apple sign-in
}  // namespace Routes

namespace RecordKind {
// method, path, query, fields (secret values masked), locale, ifNoneMatch, authorization ("bearer",
// "basic", "*", "" or "other"; never the value), contentType, sub, status
inline constexpr const char* Portal = "portal";
}  // namespace RecordKind

struct PortalServiceOptions {
    // The "Authorization" value the token exchanges must carry ("Basic " and the client credential).
    std::string clientAuthorization;
    int64_t exchangeTokenLifetime = 3600;  // seconds
};

class PortalService {
public:
    // `tokens` checks and issues the access tokens; both must outlive the service.
    PortalService(PortalServiceOptions options, TokenService& tokens, Records& records);

    // A request whose path starts with `prefix` (the mount point, e.g. "/portal").
    // A request to the stand-in sign-in service mounted at `route` (Routes::Facebook or Apple).
    platform::HttpServerResponse HandleExternal(const platform::HttpServerRequest& request,
                                                std::string_view route) const {
        ExternalAuthStandIn* service = route == Routes::Facebook ? mFacebook.get() : mApple.get();
        return service->Handle(request, platform::HttpRouter::Below(request.path, route));
    }
    platform::HttpServerResponse Handle(const platform::HttpServerRequest& request,
                                        std::string_view prefix) const;
    // Adds the handler under `prefix`; the service must outlive the router.
    void Mount(platform::HttpRouter& router, const std::string& prefix = Routes::Portal) const;

    // --- Content the tests and the demo set (all thread-safe) ---
    // A translation document for a locale; its entity tag changes with every call.
    void SetTranslation(const std::string& locale, const nlohmann::ordered_json& document);
    void SetClientConfiguration(const std::string& group, const std::map<std::string, std::string>& values);
    void SetAppVersion(const nlohmann::ordered_json& upgradeInfo);
    void SetAvatarCatalogue(
        const nlohmann::ordered_json& catalogue);  // image URLs relative to the mount point
    void SetNicknames(const std::vector<std::pair<int, std::string>>& names);
    void SetCountry(const std::string& country);
    void SetOffers(const std::string& uid, const nlohmann::ordered_json& offers);
    // An external identity: an exchange whose token (Facebook access token or Apple identity token)
    // equals `externalToken` signs in the portal user `uid` (created when new).
    void AddExternalIdentity(const std::string& origin, const std::string& externalToken,
                             const std::string& uid, const std::string& email);

    // The portal's copy of a player's profile (LumaroUserData keys); null when unknown.
    nlohmann::ordered_json Profile(const std::string& uid) const;
    // A player's remapped device ids, in order.
    std::vector<std::string> RemappedDevices(const std::string& uid) const;
    std::string AvatarEtag() const;

    // The mails sent through the e-mail operation, oldest first, with their attachments.
    struct Mail {
        std::string to, cc, subject, body;
        std::vector<std::pair<std::string, std::string>> attachments;  // (file name, content)
    };
    std::vector<Mail> Mails() const;
    std::string TranslationEtag(const std::string& locale) const;

private:
    struct Player {
        std::string uid;
        nlohmann::ordered_json profile;
        nlohmann::ordered_json offers = nlohmann::ordered_json::object();
        std::vector<std::string> devices;
    };
    struct Translation {
        nlohmann::ordered_json document;
        std::string etag;
    };
    struct Identity {
        std::string uid;
        std::string email;
    };
    using Form = std::vector<std::pair<std::string, std::string>>;

    platform::HttpServerResponse Exchange(const platform::HttpServerRequest& request, const Form& form,
                                          nlohmann::ordered_json& record) const;
    platform::HttpServerResponse Api(const platform::HttpServerRequest& request, std::string_view path,
                                     const Form& form, nlohmann::ordered_json& record) const;
    platform::HttpServerResponse PlayerRoute(const platform::HttpServerRequest& request,
                                             const std::vector<std::string>& segments, const Form& form,
                                             const std::string& sub) const;
    platform::HttpServerResponse OfferRoute(const platform::HttpServerRequest& request,
                                            const std::vector<std::string>& segments, const Form& form,
                                            const std::string& sub) const;
    platform::HttpServerResponse AvatarImage(std::string_view name) const;
    // The offer pages the app shows in its web view ("/offers/ID/redeem/2" and the page's links)
    // and the offer pictures.
    platform::HttpServerResponse OfferPage(const platform::HttpServerRequest& request, std::string_view path,
                                           std::string_view prefix, nlohmann::ordered_json& record) const;
    // Under mLock.
    Player& PlayerLocked(const std::string& uid) const;
    std::string NowText() const;

    PortalServiceOptions mOptions;
    TokenService& mTokens;
    Records& mRecords;

    mutable std::mutex mLock;  // guards everything below
    mutable std::map<std::string, Player> mPlayers;
    std::map<std::string, Translation> mTranslations;
    nlohmann::ordered_json mClientConfigurations = nlohmann::ordered_json::object();
    nlohmann::ordered_json mAppVersion;
    nlohmann::ordered_json mAvatarCatalogue;
    std::string mAvatarEtag;
    // The stand-in sign-in services whose tokens the exchange accepts; mounted beside the portal.
    std::unique_ptr<ExternalAuthStandIn> mFacebook, mApple;
    std::vector<std::pair<int, std::string>> mNicknames;
    std::string mCountry = "US";
    std::map<std::pair<std::string, std::string>, Identity> mIdentities;  // (origin, token digest)
    mutable std::map<std::string, std::string> mResetRequests;            // lower-case username -> locale
    mutable uint64_t mEtagCounter = 0;
    mutable std::vector<Mail> mMails;
    mutable std::map<std::string, std::string> mPageSessions;  // offer-page cookie -> uid
};

class Devstack;

// For DevstackOptions::extraRoutes: creates the portal on the devstack's token service and records,
// accepting the devstack's portal credential, and mounts it under Routes::Portal behind the
// devstack's faults. `holder` receives the portal and must outlive the devstack's HTTP service.
std::function<void(platform::HttpRouter&, Devstack&)> MountPortal(std::unique_ptr<PortalService>& holder);
// The same with the portal kept inside the returned function, which the devstack's options hold
// for the devstack's whole life: `options.extraRoutes = MountPortal();`.
std::function<void(platform::HttpRouter&, Devstack&)> MountPortal();

// The token service and the portal on one loopback port chosen at run time, with scripted faults
// applied to every route: what the account tests run against. The token service answers under
// Routes::Auth, the portal under Routes::Portal.
struct PortalStackOptions {
    TokenServiceOptions tokens;
    PortalServiceOptions portal;
    // The content filter under Routes::ContentFilter: its bearer value and refused words.
    std::string contentFilterAuthorization;
    std::vector<std::string> contentFilterWords;
};

class PortalStack {
public:
    explicit PortalStack(PortalStackOptions options);
    ~PortalStack();
    PortalStack(const PortalStack&) = delete;
    PortalStack& operator=(const PortalStack&) = delete;

    bool Start(std::string* error = nullptr);
    void Stop();

    std::string BaseUrl() const;    // "http://127.0.0.1:PORT"
    std::string PortalUrl() const;  // the portal's base address (no trailing "/")
    std::string AuthUrl() const;    // the token service's base address (ends with "/")

    TokenService& Tokens() { return mTokens; }
    PortalService& Portal() { return mPortal; }
    ContentFilterStandIn& ContentFilter() { return mContentFilter; }
    Records& GetRecords() { return mRecords; }
    Faults& GetFaults() { return mFaults; }

    // Every access and refresh token the token routes have answered so far, for checks that
    // none of them leaks anywhere.
    std::vector<std::string> IssuedSecrets() const;

private:
    platform::HttpServerResponse Serve(const platform::HttpServerRequest& request);
    platform::HttpServerResponse NoteSecrets(platform::HttpServerResponse response);

    Records mRecords;
    Faults mFaults;
    TokenService mTokens;
    PortalService mPortal;
    ContentFilterStandIn mContentFilter;
    platform::HttpRouter mRouter;
    std::unique_ptr<platform::IHttpServer> mServer;
    mutable std::mutex mSecretsLock;  // guards mSecrets
    std::vector<std::string> mSecrets;
};

}  // namespace Lumaro::DevStack

#pragma once
// The app's client of the player portal: the request pipeline every portal operation goes
// through, and the operations themselves.
//
// Pipeline: every request carries a "locale" header; without network it fails at once; a request
// made while the token has less than 10 s left waits for a renewal; scoped requests wait until a
// valid token is known; a request that takes longer than 20 s reports failure; a 401 answer queues
// the request for one re-send after a renewal. Main thread only.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/AuthController.h"
#include "accounts/IUserContext.h"
#include "accounts/SignInRecords.h"
#include "accounts/WebRequest.h"
#include "foundation/Component.h"
#include "foundation/Event.h"
#include "platform/Clock.h"
#include "platform/HttpClient.h"
#include "platform/Lifetime.h"
#include "platform/Preferences.h"
#include "platform/Reachability.h"
#include "platform/Task.h"
#include "ui/DialogController.h"

namespace Lumaro::Client::Networking {

// The platforms the portal distinguishes.
enum class RuntimePlatform { Android, IPhonePlayer, LinuxDesktop, WindowsDesktop, MacDesktop, Other };

class Portal final : public Lumaro::Component {
public:
    // OAuth scopes of the operations; an empty scope sends without waiting for a ready token.
    static constexpr const char* API_PUBLIC = "public";
    static constexpr const char* API_USERREAD = "user_read";
    static constexpr const char* API_USERWRITE = "user_write";
    static constexpr const char* API_LUMARO = "lumaro";

    static constexpr const char* HEADER_LOCALE = "locale";
    static constexpr const char* HEADER_CONTENT_TYPE = "Content-Type";
    static constexpr const char* HEADER_IF_NONE_MATCH = "if-none-match";
    static constexpr const char* SIGN_IN_SCOPE = "public user_read user_write";
    static constexpr const char* DEFAULT_LOYALTY_SCHEME = "ORBIT";

    // Renewals that fail without an answer (or with 500) are retried after a delay that starts
    // here and doubles up to the limit; requests queued for longer than the wait limit meanwhile
    // report failure.
    static constexpr double RENEWAL_RETRY_FIRST_DELAY = 1.0;
    static constexpr double RENEWAL_RETRY_MAX_DELAY = 30.0;
    static constexpr double QUEUED_REQUEST_WAIT_LIMIT = 60.0;

    using LocaleSource = std::function<std::string()>;
    using FacebookLoginCallback =
        std::function<void(const Users::Data::FacebookData&, const platform::HttpResponse*, bool)>;
    using AppleLoginCallback =
        std::function<void(const Users::Data::AppleData&, const platform::HttpResponse*, bool)>;

    // Every collaborator must outlive the portal. `currentLocale` gives the localization's current
    // locale code; `platform` is the platform the app runs on (the composition root knows it). The
    // first instance registers itself as Instance() and with `auth`.
    Portal(platform::IHttpClient& http, platform::Scheduler& scheduler, const platform::IClock& clock,
           Authentication::AuthController& auth, Users::IUserContext& users, UI::IDialogController& dialogs,
           const platform::IReachability& reachability, platform::IPreferences& preferences,
           LocaleSource currentLocale, RuntimePlatform platform);
    ~Portal() override;
    Portal(const Portal&) = delete;
    Portal& operator=(const Portal&) = delete;

    static constexpr bool SINGLE_INSTANCE = true;
    void OnDestroy() override;
    static Portal* Instance();

    // --- Senders: all return at once; the callback runs later on the main thread ---
    void sendWebRequest(std::string url, std::optional<HeaderMap> headers,
                        std::optional<std::string> postData, WebRequestCallBack callback,
                        std::string apiScope);
    void sendGetRequestWithUrl(std::string url, std::optional<HeaderMap> headers, WebRequestCallBack callback,
                               std::string apiScope);
    void sendGetRequestWithUrl(std::string url, WebRequestCallBack callback, std::string apiScope);
    // Fields none: a GET; no fields: the single field "dummy" = "dummy"; otherwise a form body.
    void sendPostRequestWithUrl(std::string url, std::optional<FormFields> postData,
                                std::optional<HeaderMap> header, WebRequestCallBack callback,
                                std::string apiScope = {});
    void sendPostRequestWithForm(std::string url, const platform::MultipartForm& form,
                                 std::optional<HeaderMap> header, WebRequestCallBack callback,
                                 std::string apiScope);
    static void SendPostRequestAsync(std::string url, std::optional<FormFields> postData,
                                     std::optional<HeaderMap> header, WebRequestCallBack callback);
    static void SendPostRequestAsync(std::string url, std::optional<FormFields> postData,
                                     std::optional<HeaderMap> header, std::string apiScope,
                                     WebRequestCallBack callback);
    static void SendPostRequestAsync(std::string url, const platform::MultipartForm& form,
                                     std::optional<HeaderMap> header, std::string apiScope,
                                     WebRequestCallBack callback);

    // --- Readiness and tokens ---
    static void ReadyForRequests(bool isReady);
    // Ready also sends what waits in the queue.
    void readyForRequests(bool status);
    static void RefreshToken();
    void refreshToken();
    void AuthTokenRefreshed(bool success, int64_t responseCode);
    void GuestTokenRefreshed(bool success, int64_t responseCode);
    // Stores a token answer obtained through the pipeline on the user `uid`; false when it does not
    // parse (the old record then stays).
    bool storeNewCredentials(const std::string& json, const std::string& uid);
    bool isPermittedForRequestScope(std::string_view scope) const;
    bool IsReadyToSendRequests() const { return mIsReadyToSendRequests; }
    size_t QueuedRequests() const { return mRequestQueue.size(); }

    // --- Response utilities ---
    // The first response header called `field` (ignoring case); "status" gives the status line.
    static std::string GetWebRequestResponseHeader(const platform::HttpResponse* request,
                                                   std::string_view field);
    // Logs the response headers, numbered; cookie and credential values are left out.
    static void PrintWebRequestResponseHeaders(const platform::HttpResponse* request);
    static bool IsInternetAvailable();
    // The name the portal knows a platform by.
    static std::string GetPlatform(RuntimePlatform platform);
    RuntimePlatform Platform() const { return mPlatform; }
    // A new map with "Authorization" = the current access-token value, or "*" without one.
    static HeaderMap DefaultHeader();

    // The API base (portal URL + "/api/v2") and the token URL (portal URL + "/oauth/token").
    static std::string ApiUrl();
    static std::string OauthUrl();

    // --- Sign-in token exchanges (no scope) ---
    void RequestFacebookLoginAsync(Users::Data::FacebookData fb, FacebookLoginCallback callback);
    void RequestAppleLoginAsync(Users::Data::AppleData data, AppleLoginCallback callback);

    // --- Account operations ---
    void RequestRegisterAsync(const std::string& username, const std::string& password,
                              WebRequestCallBack callback);
    void RequestForgotPasswordAsync(const std::string& username, WebRequestCallBack callback);
    void RemapDevice(WebRequestCallBack callback);
    void GetProfileDataAsync(WebRequestCallBack callback);
    // `profile`: the profile's field map; empty values are left out, and with none left nothing
    // is sent and the callback receives (null, false).
    void SetProfileDataAsync(const FormFields& profile, WebRequestCallBack callback);
    void GetPlayerSummaryAsync(WebRequestCallBack callback);
    void GetMyRankingsAsync(WebRequestCallBack callback);
    void SetAvatarIdAsync(int id, WebRequestCallBack callback);
    void GetAvatarsJsonAsync(const std::string& etag, WebRequestCallBack callback);
    void GetIPLocationAsync(WebRequestCallBack callback);
    void SendDeviceIdInfoAsync(const std::string& deviceId, const std::string& userId,
                               const std::string& ad_id, const std::string& type,
                               const std::optional<FormFields>& conversionTrackDict,
                               WebRequestCallBack callback);

    // --- Content and configuration operations ---
    void GetMyOffersAsync(WebRequestCallBack callback);
    void GetRemoteConfiguration(const std::string& configKey, WebRequestCallBack callback);
    void GetUpgradeInfoAsync(WebRequestCallBack callback);
    void GetLanguageUpgradeAsync(const std::string& locale, WebRequestCallBack callback);
    void GetImageAsync(const std::string& url, WebRequestCallBack callback);
    // `to` none fails at once. Attachments (file paths) make it a multipart form.
    void SendEmailAsync(const std::optional<std::vector<std::string>>& to,
                        const std::optional<std::vector<std::string>>& cc, const std::string& subject,
                        const std::string& body, const std::vector<std::string>& attachments,
                        WebRequestCallBack callback);

    // --- Operations no other part of the app calls yet ---
    void SetNicknameIdAsync(int id, WebRequestCallBack callback);
    void RequestResendConfirmationEmailAsync(const std::string& email, WebRequestCallBack callback);
    void RegisterForPushNotificationAsync(const std::string& platform, const std::string& token,
                                          WebRequestCallBack callback);
    void RequestNicknameListAsync(int highestId, WebRequestCallBack callback);
    void SendSuggestNameAsync(const std::string& name, WebRequestCallBack callback);
    void GetMyScoresAsync(WebRequestCallBack callback);
    void requestLegacyCredentialsAsync(WebRequestCallBack callback);
    void GetOfferDetails(const std::string& offerId, WebRequestCallBack callback);
    void ModifyOfferDetail(const std::string& offerId, const std::string& deletionAction,
                           WebRequestCallBack callback);
    void RedeemOffer(const std::string& offerId, const FormFields& data, WebRequestCallBack callback);
    void SendLoyaltyAsync(const std::string& loyalty, const FormFields& data, WebRequestCallBack callback);
    void SendLoyaltyAsync(const std::string& name, const std::string& number, const std::string& loyalty,
                          WebRequestCallBack callback);
    void SendLoyaltyAsync(const std::string& name, const std::string& number, WebRequestCallBack callback);
    void RequestLoyaltyAssetBundleManifestAsync(const std::string& version, const std::string& venueId,
                                                WebRequestCallBack callback);
    void GetVenueLogoInfoAsync(const std::string& venueId, WebRequestCallBack callback);
    void GetVenueLogoImageAsync(const std::string& url, WebRequestCallBack callback);
    // `args` in insertion order as the query; none or empty adds nothing.
    void GetLeaderboardRankingsAsync(const std::optional<FormFields>& args, const std::string& scope,
                                     WebRequestCallBack callback);
    void GetLeaderboardFiltersAsync(WebRequestCallBack callback);
    void GetLeaderboardVenuesAsync(WebRequestCallBack callback);

private:
    void Send(WebRequest request);
    void OnFinished(const std::shared_ptr<RequestState>& state, WebRequest& request,
                    const platform::HttpResponse& response);
    platform::Task monitorRequestTime(std::shared_ptr<RequestState> state, WebRequestCallBack callback,
                                      std::string url);
    void addToRequestQueue(WebRequest request);
    void processRequestQueue();
    void OnRenewalOutcome(bool success, int64_t responseCode, bool guest);
    void ScheduleRenewalRetry();
    platform::Task RetryRenewal(double delay);
    void FailLongQueuedRequests();
    void Fail(const WebRequest& request, const std::string& error);
    double Now() const;

    // Operation helpers: the API base + path, the default header, the pipeline.
    void ApiGet(const std::string& path, const char* scope, WebRequestCallBack callback,
                std::optional<HeaderMap> extraHeaders = std::nullopt);
    void ApiPost(const std::string& path, FormFields fields, const char* scope, WebRequestCallBack callback);
    void GetImage(const std::string& url, WebRequestCallBack callback);
    std::string ShortLocale() const;
    std::string NicknameIdText() const;

    platform::IHttpClient& mHttp;
    platform::Scheduler& mScheduler;
    const platform::IClock& mClock;
    Authentication::AuthController& mAuthController;
    Users::IUserContext& mUsers;
    UI::IDialogController& mDialogController;
    const platform::IReachability& mReachability;
    platform::IPreferences& mPreferences;
    LocaleSource mCurrentLocale;
    const RuntimePlatform mPlatform;

    bool mIsReadyToSendRequests = false;
    bool mIsTokenRefreshPending = false;
    bool mIsAuthenticationPending = false;
    std::deque<WebRequest> mRequestQueue;
    double mRenewalRetryDelay = 0;  // 0: the last renewal did not fail

    platform::TaskScope mTasks;
    Subscription mTokenRefreshSubscription;
    Subscription mGuestTokenRefreshSubscription;
    Subscription mResetSubscription;
    std::vector<std::shared_ptr<RequestState>> mInFlight;
    platform::LifetimeGuard mLifetime;
    bool mRegistered = false;
};

}  // namespace Lumaro::Client::Networking

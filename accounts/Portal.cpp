/*
 * Sends the portal's web requests and keeps them supplied with a valid token. The public senders
 * all build a WebRequest and pass it to Send, which fails it, queues it or hands it to the HTTP
 * client. A queued request waits for a token renewal, whose result arrives through the auth
 * controller's events in OnRenewalOutcome. Success drains the queue back through Send, while a
 * server fault or a missing answer leads to a paced retry. The flags mIsReadyToSendRequests and
 * mIsTokenRefreshPending steer this, so the order in which they change matters.
 */
#include "accounts/Portal.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "foundation/Config.h"
#include "platform/Debug.h"
#include "platform/Text.h"

namespace Lumaro::Client::Networking {

namespace {

// Set by the first portal constructed and cleared when that one is destroyed. The static functions
// go through it and must cope with null.
Portal* sInstance = nullptr;

// Response headers whose values are credentials or session state.
bool IsSecretHeader(std::string_view name) {
    // The names are compared without regard to case, as HTTP header names are.
    for (std::string_view secret :
         {"set-cookie", "cookie", "authorization", "proxy-authorization", "set-cookie2"}) {
        if (platform::EqualsIgnoreCase(name, secret))
            return true;
    }
    return false;
}

// The exchange handed to a callback for a request that was never sent (or never answered).
platform::HttpResponse Unsent(const std::string& url, std::string error) {
    platform::HttpResponse response;
    response.url = url;
    response.error = std::move(error);
    return response;
}

}  // namespace

Portal::Portal(platform::IHttpClient& http, platform::Scheduler& scheduler, const platform::IClock& clock,
               Authentication::AuthController& auth, Users::IUserContext& users,
               UI::IDialogController& dialogs, const platform::IReachability& reachability,
               platform::IPreferences& preferences, LocaleSource currentLocale, RuntimePlatform platform)
    : mHttp(http),
      mScheduler(scheduler),
      mClock(clock),
      mAuthController(auth),
      mUsers(users),
      mDialogController(dialogs),
      mReachability(reachability),
      mPreferences(preferences),
      mCurrentLocale(std::move(currentLocale)),
      mPlatform(platform),
      mTasks(scheduler) {
    if (sInstance) {
        // A second portal stays inert; the component registry drops it at once.
        platform::Debug::LogWarning("Portal: an instance exists already, this one stays unused.");
        return;
    }
    // Only the portal that gets here subscribes to events. mRegistered records this, so destroying
    // an inert second portal does not clear the first one's registration.
    sInstance = this;
    mRegistered = true;
    mAuthController.SetPortal(this);
    // Both events end in OnRenewalOutcome and differ only in the guest flag.
    mTokenRefreshSubscription = mAuthController.OnTokenRefresh.Subscribe(
        [this](bool success, int64_t code) { AuthTokenRefreshed(success, code); });
    mGuestTokenRefreshSubscription = mAuthController.OnGuestTokenRefresh.Subscribe(
        [this](bool success, int64_t code) { GuestTokenRefreshed(success, code); });
    mResetSubscription =
        Config::OnResetConnection(Config::ResetStep::RefreshPortalToken, [this] { refreshToken(); });
}

Portal::~Portal() {
    OnDestroy();
}

void Portal::OnDestroy() {
    // The tasks stop first, so no time-out monitor or delayed renewal wakes up while the rest is
    // taken down.
    mTasks.StopAll();
    for (auto& state : mInFlight)
        state->Request.Abort();
    mInFlight.clear();
    mLifetime.Renew();  // answers still on their way no longer reach us
    mTokenRefreshSubscription.Reset();
    mGuestTokenRefreshSubscription.Reset();
    mResetSubscription.Reset();
    // May run twice, once directly and once from the destructor: the flag makes the second pass
    // skip this part.
    if (mRegistered) {
        mAuthController.SetPortal(nullptr);
        sInstance = nullptr;
        mRegistered = false;
    }
}

Portal* Portal::Instance() {
    return sInstance;
}

std::string Portal::ApiUrl() {
    return Config::PORTAL_V2_COMPLETE_API_URL();
}

std::string Portal::OauthUrl() {
    return Config::PORTAL_V2_RELATIVE_URL() + Config::PORTAL_V2_OAUTH_ACCESS_TOKEN;
}

// Scheduler time in seconds, so 2500000 microseconds give 2.5. Queue times are taken and compared
// on this same clock.
double Portal::Now() const {
    return static_cast<double>(mScheduler.NowMicros()) / 1e6;
}

// --- Senders ---

void Portal::sendWebRequest(std::string url, std::optional<HeaderMap> headers,
                            std::optional<std::string> postData, WebRequestCallBack callback,
                            std::string apiScope) {
    WebRequest request;
    request.Url = std::move(url);
    request.Header = headers ? std::move(*headers) : HeaderMap{};
    // Whether a body is present, not whether it is empty, decides later between POST and GET.
    request.PostData = std::move(postData);
    request.Callback = std::move(callback);
    request.ApiScope = std::move(apiScope);
    Send(std::move(request));
}

void Portal::sendGetRequestWithUrl(std::string url, std::optional<HeaderMap> headers,
                                   WebRequestCallBack callback, std::string apiScope) {
    sendWebRequest(std::move(url), std::move(headers), std::nullopt, std::move(callback),
                   std::move(apiScope));
}

void Portal::sendGetRequestWithUrl(std::string url, WebRequestCallBack callback, std::string apiScope) {
    sendWebRequest(std::move(url), std::nullopt, std::nullopt, std::move(callback), std::move(apiScope));
}

void Portal::sendPostRequestWithUrl(std::string url, std::optional<FormFields> postData,
                                    std::optional<HeaderMap> header, WebRequestCallBack callback,
                                    std::string apiScope) {
    // Without postData the body stays absent, and Send then issues a GET.
    std::optional<std::string> body;
    if (postData) {
        platform::UrlEncodedForm form;
        // An empty field list still yields a body, "dummy=dummy", so the request goes out as a
        // POST with content.
        if (postData->empty())
            form.Add("dummy", "dummy");
        for (auto& [name, value] : *postData)
            form.Add(name, value);
        body = form.Encode();
    }
    sendWebRequest(std::move(url), std::move(header), std::move(body), std::move(callback),
                   std::move(apiScope));
}

void Portal::sendPostRequestWithForm(std::string url, const platform::MultipartForm& form,
                                     std::optional<HeaderMap> header, WebRequestCallBack callback,
                                     std::string apiScope) {
    HeaderMap headers = header ? std::move(*header) : HeaderMap{};
    // The multipart type has to be set here, because it names the boundary used in the body. Send
    // would otherwise add the URL-encoded type. A type given by the caller is kept.
    if (!platform::HasHeader(headers, HEADER_CONTENT_TYPE))
        headers.emplace_back(HEADER_CONTENT_TYPE, form.ContentType());
    sendWebRequest(std::move(url), std::move(headers), form.Encode(), std::move(callback),
                   std::move(apiScope));
}

void Portal::SendPostRequestAsync(std::string url, std::optional<FormFields> postData,
                                  std::optional<HeaderMap> header, WebRequestCallBack callback) {
    // The empty scope makes Send skip the readiness gate and the permission check.
    SendPostRequestAsync(std::move(url), std::move(postData), std::move(header), std::string{},
                         std::move(callback));
}

void Portal::SendPostRequestAsync(std::string url, std::optional<FormFields> postData,
                                  std::optional<HeaderMap> header, std::string apiScope,
                                  WebRequestCallBack callback) {
    // The arguments are moved only in the branch that returns, so url and callback are still
    // intact for the failure path below.
    if (Portal* portal = Instance()) {
        portal->sendPostRequestWithUrl(std::move(url), std::move(postData), std::move(header),
                                       std::move(callback), std::move(apiScope));
        return;
    }
    platform::Debug::LogError("Portal: no instance to send " + url);
    auto unsent = Unsent(url, "Portal: no instance");
    if (callback)
        callback(&unsent, false);
}

// The form is encoded before this returns, so the caller's object need not outlive the call.
void Portal::SendPostRequestAsync(std::string url, const platform::MultipartForm& form,
                                  std::optional<HeaderMap> header, std::string apiScope,
                                  WebRequestCallBack callback) {
    if (Portal* portal = Instance()) {
        portal->sendPostRequestWithForm(std::move(url), form, std::move(header), std::move(callback),
                                        std::move(apiScope));
        return;
    }
    platform::Debug::LogError("Portal: no instance to send " + url);
    auto unsent = Unsent(url, "Portal: no instance");
    if (callback)
        callback(&unsent, false);
}

// --- The send routine ---

void Portal::Send(WebRequest request) {
    // The callback may be called twice (a 401 reports at once and again after the re-send); an
    // empty one keeps the routine simple.
    if (!request.Callback)
        request.Callback = [](const platform::HttpResponse*, bool) {};

    // Set again on a re-send too, so a request that waited in the queue carries the locale in use
    // when it leaves.
    platform::SetHeader(request.Header, HEADER_LOCALE, mCurrentLocale ? mCurrentLocale() : std::string{});
    if (request.PostData && !platform::HasHeader(request.Header, HEADER_CONTENT_TYPE))
        request.Header.emplace_back(HEADER_CONTENT_TYPE, platform::UrlEncodedForm::CONTENT_TYPE);

    // Checked before any queueing, so an offline caller hears of the failure at once.
    if (!mReachability.IsInternetAvailable()) {
        platform::Debug::Log("Portal: cannot complete web request as there's no internet.");
        Fail(request, "No internet connection");
        return;
    }

    // The token address is exempt from the expiry check below. A renewal request held back until
    // the token is renewed would wait for itself.
    const std::string oauthUrl = OauthUrl();
    const Authentication::OAuthCredentials* credentials = mUsers.Credentials();
    // A request already sent again after a renewal goes out as it is: a token that is short-lived
    // from the start must not keep it waiting for ever.
    if (credentials && request.Renewals == 0 && credentials->IsExpiringSoon() && request.Url != oauthUrl) {
        platform::Debug::Log("Portal: token is expiring soon, queuing request to " + request.Url);
        // Queued before the renewal starts, so the request is already in place if the outcome
        // arrives during that call.
        addToRequestQueue(std::move(request));
        refreshToken();
        return;
    }

    if (!request.ApiScope.empty()) {
        // A scoped request waits until a token is ready. Requests without a scope pass this gate.
        if (!mIsReadyToSendRequests) {
            if (mReachability.IsInternetAvailable()) {
                // Asks for a guest token only when there are no credentials and no authentication
                // is under way, so a burst of early requests does not start one each. The request
                // is queued in either case.
                if (!mUsers.Credentials()) {
                    if (mIsAuthenticationPending || mAuthController.AuthenticationPending())
                        platform::Debug::LogWarning(
                            "Portal: credentials are null, but authentication is already pending.");
                    else
                        mAuthController.RequestGuestCredential(nullptr);
                }
                addToRequestQueue(std::move(request));
            } else {
                platform::Debug::LogWarning("Portal: internet is unavailable.");
                Fail(request, "No internet connection");
            }
            return;
        }
        // Every scoped operation needs a token that carries "public", whatever its own scope.
        if (!isPermittedForRequestScope(API_PUBLIC)) {
            platform::Debug::LogError("Current token is not permitted to make API request for scope: " +
                                      request.ApiScope);
            Fail(request,
                 "Current token is not permitted to make API request for scope: " + request.ApiScope);
            return;
        }
    }

    platform::HttpRequest http = request.PostData
                                     ? platform::HttpRequest::Post(request.Url, *request.PostData, {})
                                     : platform::HttpRequest::Get(request.Url);
    // Drops whatever the factory functions put in, so the headers sent are exactly those in
    // request.Header.
    http.headers.clear();
    for (const auto& [name, value] : request.Header)
        http.headers.emplace_back(name, value);

    // Shared by the in-flight list, the time-out monitor and the completion handler. Its two flags
    // decide which of the last two reports the result.
    auto state = std::make_shared<RequestState>();
    mInFlight.push_back(state);
    // Must come before the send below, which moves request away. The monitor gets its own copies
    // of the callback and the address.
    mTasks.Start(monitorRequestTime(state, request.Callback, request.Url));
    // The handler owns the whole request, because a refused one has to go back into the queue with
    // its headers and body.
    state->Request =
        mHttp.Send(std::move(http), mLifetime.Bind([this, state, request = std::move(request)](
                                                       const platform::HttpResponse& response) mutable {
            OnFinished(state, request, response);
        }));
}

void Portal::OnFinished(const std::shared_ptr<RequestState>& state, WebRequest& request,
                        const platform::HttpResponse& response) {
    std::erase(mInFlight, state);
    // The monitor has already told the caller, so a late answer is only logged.
    if (state->IsTimedOut) {
        platform::Debug::LogWarning("Portal: request to '" + request.Url + "' timed out");
        return;
    }
    // Tells the monitor that the result is in, so it stays silent when its wait ends.
    state->IsFinished = true;

    const bool isSuccess = response.error.empty();
    // The refusal is recognised by the text of the "status" header: a value such as "401
    // Unauthorized" matches.
    if (!isSuccess && GetWebRequestResponseHeader(&response, "status").find("401") != std::string::npos) {
        platform::Debug::Log(std::string("Portal: ") + "web request to " + request.Url + " failed" +
                             " with error: " + response.error + ". Headers are following.");
        PrintWebRequestResponseHeaders(&response);
        // A refused token request is not sent again, since renewing the token is the very thing
        // that failed.
        if (request.Url != OauthUrl()) {
            if (!request.RenewedAfterRefusal) {
                // Allows one repeat per request. Without the mark, a server that refuses every
                // token would keep the request going round between queue and renewal.
                request.RenewedAfterRefusal = true;
                // Queues a copy, because the original is still needed for the callback below.
                addToRequestQueue(request);
                if (!mIsTokenRefreshPending)
                    refreshToken();
            } else {
                platform::Debug::LogWarning("Portal: request to " + request.Url +
                                            " refused again after a token renewal, giving up.");
            }
        }
    }
    WebRequestCallBack callback = request.Callback;
    callback(&response, isSuccess);
}

// The parameters are taken by value because the coroutine outlives the call that starts it, and
// references would dangle after the first wait.
platform::Task Portal::monitorRequestTime(std::shared_ptr<RequestState> state, WebRequestCallBack callback,
                                          std::string url) {
    co_await platform::WaitForSeconds(Config::RequestTimeout);
    if (!state->IsFinished && !state->IsTimedOut) {
        // Set before the callback and the abort, so a completion caused by either one sees the
        // flag and does not report a second result.
        state->IsTimedOut = true;
        platform::HttpResponse timedOut = Unsent(url, "Request timed out");
        timedOut.timedOut = true;
        callback(&timedOut, false);
    }
    // Releasing aborts a request still running; its completion then only logs.
    state->Request.Abort();
}

// Needs a callback that is not empty, which Send ensures before it first calls this. The response
// is a local, so its pointer is valid only during the call.
void Portal::Fail(const WebRequest& request, const std::string& error) {
    platform::HttpResponse unsent = Unsent(request.Url, error);
    request.Callback(&unsent, false);
}

// --- Queue and renewal ---

void Portal::addToRequestQueue(WebRequest request) {
    platform::Debug::Log("Portal: queued web request to " + request.Url);
    // The waiting time starts anew whenever a request is queued again.
    request.QueuedAt = Now();
    mRequestQueue.push_back(std::move(request));
}

void Portal::processRequestQueue() {
    // With 3 requests queued, 3 are taken even if the first is queued again during the loop.
    // Looping until the queue is empty might never end.
    const size_t n = mRequestQueue.size();
    if (n == 0)
        return;
    platform::Debug::Log(fmt::format("Portal: processing {0} queued requests.", n));
    // Exactly the n queued now: requests queued again meanwhile wait for the next drain.
    for (size_t i = 0; i < n && !mRequestQueue.empty(); ++i) {
        WebRequest request = std::move(mRequestQueue.front());
        // Removed before sending, since Send may append to the same queue.
        mRequestQueue.pop_front();
        // The header was built with the old token, so it is replaced. Requests that had no such
        // header do not gain one, and "*" stands in when there are no credentials.
        if (platform::HasHeader(request.Header, Config::KEY_AUTHORIZATION)) {
            const auto* credentials = mUsers.Credentials();
            platform::SetHeader(request.Header, Config::KEY_AUTHORIZATION,
                                credentials ? credentials->AccessToken : std::string("*"));
        }
        // Raised before Send, where a count above zero skips the expiry check. A token that lives
        // 10 seconds or less would otherwise send the request straight back to the queue.
        ++request.Renewals;
        Send(std::move(request));
    }
}

void Portal::ReadyForRequests(bool isReady) {
    if (Portal* portal = Instance())
        portal->readyForRequests(isReady);
}

void Portal::readyForRequests(bool status) {
    // Set before the drain, because Send would put scoped requests back into the queue while it is
    // false.
    mIsReadyToSendRequests = status;
    if (status)
        processRequestQueue();
}

void Portal::RefreshToken() {
    if (Portal* portal = Instance())
        portal->refreshToken();
}

void Portal::refreshToken() {
    // One renewal at a time: further callers rely on the one under way, and their queued requests
    // leave with its success.
    if (mIsTokenRefreshPending)
        return;
    // Closes the gate, so scoped requests wait for the new token.
    mIsReadyToSendRequests = false;
    mIsTokenRefreshPending = true;
    if (mUsers.IsLoggedIn()) {
        platform::Debug::Log("Portal: refreshToken logged in");
        mAuthController.RefreshToken();
    } else {
        platform::Debug::Log("Portal: refreshToken guest");
        mAuthController.RequestGuestCredential(nullptr);
    }
}

void Portal::AuthTokenRefreshed(bool success, int64_t responseCode) {
    OnRenewalOutcome(success, responseCode, false);
}

void Portal::GuestTokenRefreshed(bool success, int64_t responseCode) {
    OnRenewalOutcome(success, responseCode, true);
}

// Success reopens the gate and drains the queue. Codes 500 and 0 lead to a retry, 400 for a
// logged-in user opens the logout dialog, and other codes just end the renewal. In those last
// cases the queue is left as it is until a later drain.
void Portal::OnRenewalOutcome(bool success, int64_t responseCode, bool guest) {
    if (success) {
        platform::Debug::Log(guest ? "Portal: Guest token refresh success"
                                   : "Portal: Auth token refresh success");
        // The next series of failures starts again from the shortest delay.
        mRenewalRetryDelay = 0;
        // Cleared before the drain, so a re-sent request can start the next renewal itself.
        mIsTokenRefreshPending = false;
        mIsReadyToSendRequests = true;
        processRequestQueue();
        return;
    }
    platform::Debug::Log(fmt::format(
        "{0}{1}", guest ? "Portal: Guest token refresh fail - " : "Portal: Auth token refresh fail - ",
        responseCode));
    mIsReadyToSendRequests = false;
    // No answer at all (no network, time-out) or a server fault: try again, paced.
    if (responseCode == 500 || responseCode == 0) {
        ScheduleRenewalRetry();
        return;
    }
    if (responseCode == 400 && !guest) {
        // The logout happens only when the user confirms the dialog.
        mDialogController.DisplayDialog(
            "Login Required", "You have been logged out.", [this] { mAuthController.Logout(); }, nullptr,
            "Confirm", "Cancel");
    }
    mIsTokenRefreshPending = false;
}

void Portal::ScheduleRenewalRetry() {
    // The delay doubles up to the limit: a first delay of 2 and a limit of 10 would give 2, 4, 8,
    // 10, 10.
    mRenewalRetryDelay = mRenewalRetryDelay <= 0 ? RENEWAL_RETRY_FIRST_DELAY
                                                 : std::min(mRenewalRetryDelay * 2, RENEWAL_RETRY_MAX_DELAY);
    FailLongQueuedRequests();
    // The renewal counts as pending while it waits, so other triggers do not start one early.
    mIsTokenRefreshPending = true;
    platform::Debug::Log(fmt::format("Portal: renewing the token again in {0} s", mRenewalRetryDelay));
    mTasks.Start(RetryRenewal(mRenewalRetryDelay));
}

platform::Task Portal::RetryRenewal(double delay) {
    co_await platform::WaitForSeconds(delay);
    // Must be cleared first, because refreshToken returns at once while a renewal counts as
    // pending.
    mIsTokenRefreshPending = false;
    refreshToken();
}

// Runs when a renewal failed and is about to be retried, so waiting alone does not fail a request.
// A request that has waited exactly the limit counts as expired.
void Portal::FailLongQueuedRequests() {
    const double now = Now();
    std::deque<WebRequest> kept;
    std::vector<WebRequest> expired;
    for (auto& request : mRequestQueue) {
        if (now - request.QueuedAt >= QUEUED_REQUEST_WAIT_LIMIT)
            expired.push_back(std::move(request));
        else
            kept.push_back(std::move(request));
    }
    // The queue is put back in its old order before any callback runs, since a callback may send a
    // request that is queued again.
    mRequestQueue = std::move(kept);
    if (expired.empty())
        return;
    platform::Debug::LogWarning(
        fmt::format("Portal: token renewal keeps failing, {0} queued requests fail.", expired.size()));
    for (const auto& request : expired)
        Fail(request, "Token renewal failed");
}

bool Portal::storeNewCredentials(const std::string& json, const std::string& uid) {
    std::string error;
    auto record = Authentication::OAuthCredentials::FromTokenAnswer(json, mClock, &error);
    // Cleared for good and bad answers alike, so a failed parse does not block the next guest
    // request in Send.
    mIsAuthenticationPending = false;
    if (!record) {
        platform::Debug::LogException("Portal: storeNewCredentials: the token answer does not parse: " +
                                      error);
        return false;
    }
    platform::Debug::Log(
        fmt::format("Portal: obtained new credentials. type: {0}, scope: {1}, expires in {2} seconds",
                    record->TokenType, record->Scope, record->TimeRemaining()));
    // Stored before the gate opens and the queue drains, because the drain reads the new token
    // from the user context.
    mUsers.StoreCredentials(uid, std::move(*record));
    mIsReadyToSendRequests = true;
    processRequestQueue();
    return true;
}

// False without credentials, so a scoped request is refused and not sent without a token.
bool Portal::isPermittedForRequestScope(std::string_view scope) const {
    const auto* credentials = mUsers.Credentials();
    return credentials && credentials->HasScope(scope);
}

// --- Response utilities ---

std::string Portal::GetWebRequestResponseHeader(const platform::HttpResponse* request,
                                                std::string_view field) {
    try {
        // Null is turned into an exception here, so it ends in the same log line and empty text as
        // a failing lookup.
        if (!request)
            throw std::invalid_argument("no exchange");
        return request->Header(field);
    } catch (const std::exception& e) {
        platform::Debug::Log(std::string("Portal: GetWWWResponseHeader threw exception: ") + e.what());
        return {};
    }
}

void Portal::PrintWebRequestResponseHeaders(const platform::HttpResponse* request) {
    try {
        if (!request)
            throw std::invalid_argument("no exchange");
        std::string text = "Portal: response headers for: " + request->url + "\n";
        int number = 1;
        // Names are listed in full, but the values of credential headers are masked to keep tokens
        // and cookies out of the log.
        for (const auto& [name, value] : request->headers) {
            text += fmt::format("{0}. [{1}, {2}]\n", number++, name,
                                IsSecretHeader(name) ? "(not shown)" : value);
        }
        platform::Debug::Log(text);
    } catch (const std::exception& e) {
        platform::Debug::Log(std::string("Portal: PrintWWWResponseHeaders threw exception: ") + e.what());
    }
}

// Without a portal the answer is false.
bool Portal::IsInternetAvailable() {
    Portal* portal = Instance();
    return portal && portal->mReachability.IsInternetAvailable();
}

std::string Portal::GetPlatform(RuntimePlatform platform) {
    switch (platform) {
        case RuntimePlatform::Android:
        // The desktop builds report themselves as "Android" too, so the result does not identify
        // the actual system.
        case RuntimePlatform::LinuxDesktop:
        case RuntimePlatform::WindowsDesktop:
        case RuntimePlatform::MacDesktop:
            return "Android";
        case RuntimePlatform::IPhonePlayer:
            return "iPhone OS";
        case RuntimePlatform::Other:
            break;
    }
    return "not-supported";
}

HeaderMap Portal::DefaultHeader() {
    Portal* portal = Instance();
    const auto* credentials = portal ? portal->mUsers.Credentials() : nullptr;
    return HeaderMap{{Config::KEY_AUTHORIZATION, credentials ? credentials->AccessToken : std::string("*")}};
}

}  // namespace Lumaro::Client::Networking

/*
 * Talks to the token service on the player's behalf: it requests guest, password and refresh-token
 * grants, stores the credentials that come back and signs the player out. The public methods build
 * a request and pass it to sendRequest, which adds the time limit and ties the completion to the
 * controller's lifetime; createCredential then parses a grant's answer. Start chooses the first
 * step from the stored credential. Guest and renewal outcomes are announced as events, while a
 * password login reports to its callback. The portal pointer may be null, so it is tested before
 * each use.
 */
#include "accounts/AuthController.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "accounts/Portal.h"
#include "foundation/Config.h"
#include "foundation/CustomConstants.h"
#include "platform/Crypto.h"
#include "platform/Debug.h"
#include "platform/Json.h"

namespace Lumaro::Client::Authentication {

namespace {

using CC = CustomConstants;

// The grants differ only in their form fields and headers, so method, address and body are set in
// one place.
platform::HttpRequest FormPost(const std::string& url, const platform::UrlEncodedForm& form) {
    platform::HttpRequest request;
    request.method = platform::HttpMethod::Post;
    request.url = url;
    request.SetForm(form);
    return request;
}

}  // namespace

AuthController::AuthController(platform::IHttpClient& http, Users::IUserContext& users,
                               const platform::IClock& clock, double requestTimeoutSeconds)
    : mHttp(http), mUsers(users), mClock(clock), mRequestTimeout(requestTimeoutSeconds) {}

// Covers an owner that never called OnDestroy. The class is final, so this virtual call cannot
// miss an override further down.
AuthController::~AuthController() {
    OnDestroy();
}

void AuthController::OnDestroy() {
    // Ends the subscription made in Start, whose handler holds a bare pointer to the controller.
    mSyncSubscription.Reset();
    mLifetime.Renew();  // completions of earlier requests no longer reach us
}

std::string AuthController::TokenUrl() const {
    return Config::AuthUrl() + "token";
}

void AuthController::Start() {
    // The event's flag is ignored: whatever it says, the end of a sync asks the portal for a token
    // refresh.
    mSyncSubscription = mUsers.SyncWithPortalComplete().Subscribe([this](bool) {
        platform::Debug::Log("AuthController: onUserDataSyncComplete, refreshing token...");
        if (mPortal)
            mPortal->refreshToken();
    });

    if (const OAuthCredentials* credentials = mUsers.Credentials()) {
        // An expired token is renewed through the portal rather than by calling RefreshToken
        // directly, because the pipeline has to hold its requests back until the renewal is done.
        if (credentials->IsExpired()) {
            platform::Debug::Log("AuthController: credential expired, refreshing...");
            if (mPortal)
                mPortal->refreshToken();
        } else {
            platform::Debug::Log("AuthController: credential is valid.");
            if (mPortal)
                mPortal->readyForRequests(true);
        }
    } else {
        platform::Debug::Log("AuthController: No credential, requesting guest...");
        RequestGuestCredential(nullptr);
    }
    if (!mPortal)
        platform::Debug::LogWarning("AuthController: no portal pipeline is attached.");
}

void AuthController::sendRequest(platform::HttpRequest request, Completion completion) {
    platform::Debug::Log("AuthController: sendRequest - " + request.url);
    // Outside the pipeline's timer: without a limit a silent token service would hold every
    // queued portal request for good.
    request.timeoutSeconds = mRequestTimeout;
    mHttp.Send(std::move(request),
               mLifetime.Bind([completion = std::move(completion)](const platform::HttpResponse& response) {
                   if (!response.error.empty())
                       platform::Debug::LogError("AuthController: sendRequest Error - " + response.error);
                   if (completion)
                       completion(response);
               }));
}

// Returns nothing when the answer does not parse, leaving the caller to report the failure in its
// own way. The log line names type, scope and remaining time but not the tokens.
std::optional<OAuthCredentials> AuthController::createCredential(const std::string& json) {
    std::string error;
    auto record = OAuthCredentials::FromTokenAnswer(json, mClock, &error);
    if (!record) {
        platform::Debug::LogException("AuthController: the token answer does not parse: " + error);
        return std::nullopt;
    }
    platform::Debug::Log(
        fmt::format("Portal: obtained new credentials. type: {0}, scope: {1}, expires in {2} seconds",
                    record->TokenType, record->Scope, record->TimeRemaining()));
    return record;
}

void AuthController::RequestGuestCredential(std::function<void()> onComplete) {
    // Stays true until the answer arrives. The completion clears it before raising the event, so a
    // listener that asks AuthenticationPending() already sees false.
    mAuthenticationPending = true;
    platform::UrlEncodedForm form;
    form.Add(CC::KEY_GRANT_TYPE, "client_credentials")
        .Add(CC::KEY_DEVICE_ID, mUsers.DeviceId())
        .Add(CC::KEY_NICK_NAME, mUsers.Nickname());
    platform::HttpRequest request = FormPost(TokenUrl(), form);
    // HTTP Basic authentication takes name and password joined by a colon, in Base64. With the
    // password "pw" the text to encode is "lumaro-guest:pw".
    request.headers.emplace_back(
        Config::KEY_AUTHORIZATION,
        "Basic " + platform::Base64Encode(fmt::format(GUEST_CLIENT_FORMAT, Config::GuestPassword())));
    // The answer belongs to the user who asked, even if another one is current by then.
    std::string uid = mUsers.Uid();
    sendRequest(
        std::move(request), [this, uid, onComplete = std::move(onComplete)](const platform::HttpResponse& r) {
            mAuthenticationPending = false;
            bool success = false;
            if (r.error.empty()) {
                platform::Debug::Log("AuthController: Received guest credential");
                if (auto record = createCredential(r.body)) {
                    mUsers.StoreCredentials(uid, std::move(*record));
                    success = true;
                } else {
                    platform::Debug::LogError(
                        "AuthController: RequestGuestCredential - Failed to create credentials");
                }
            } else {
                platform::Debug::LogError(
                    "AuthController: RequestGuestCredential - Failed to obtain credentials: " + r.error);
            }
            // Raised for success and failure alike, and after the credential is stored, so
            // listeners can already read it from the user context. The caller's onComplete follows
            // and receives no outcome.
            OnGuestTokenRefresh.Raise(success, r.statusCode);
            if (onComplete)
                onComplete();
        });
}

// Takes the part between the first and second dot. For "Bearer aaa.bbbb.cc" that is "bbbb": the
// scheme word lies before the first dot and needs no separate removal. Without a second dot,
// everything after the first one is taken.
std::optional<nlohmann::json> AuthController::DecodeTokenPayload(std::string_view accessToken) {
    auto first = accessToken.find('.');
    if (first == std::string_view::npos)
        return std::nullopt;
    auto rest = accessToken.substr(first + 1);
    std::string payload(rest.substr(0, rest.find('.')));
    // JWTs drop the Base64 padding, so it is put back up to a multiple of four: a payload of 6
    // characters gets two '=' and becomes 8 long.
    while (payload.size() % 4 != 0)
        payload.push_back('=');
    auto bytes = platform::Base64UrlDecode(payload);
    if (!bytes)
        return std::nullopt;
    try {
        auto json = platform::Json::ParseText(*bytes);
        // Callers look claims up by name, which works only on an object; an array or a plain value
        // counts as undecodable.
        if (!json.is_object())
            return std::nullopt;
        return json;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void AuthController::LoginWithEmail(const std::string& username, const std::string& password,
                                    Networking::WebRequestCallBack callback) {
    platform::UrlEncodedForm form;
    form.Add(CC::KEY_GRANT_TYPE, "password")
        .Add("client_id", CLIENT_ID)
        .Add(CC::KEY_USERNAME, username)
        .Add(CC::KEY_PASSWORD, password)
        .Add(CC::KEY_SCOPE, "offline_access")
        .Add(CC::KEY_DEVICE_ID, mUsers.DeviceId());
    sendRequest(FormPost(TokenUrl(), form), [this, callback =
                                                       std::move(callback)](const platform::HttpResponse& r) {
        // Captures the response and the callback by reference, so it may be used only while this
        // completion runs.
        auto report = [&](bool success) {
            if (callback)
                callback(&r, success);
        };
        if (!r.error.empty()) {
            report(false);
            return;
        }
        try {
            auto record = createCredential(r.body);
            if (!record) {
                platform::Debug::LogError("AuthController: LoginWithEmail - Failed to create credentials");
                report(false);
                return;
            }
            auto payload = DecodeTokenPayload(record->AccessToken);
            // Indexing a non-const JSON object with a missing key inserts null, so a token without
            // "sub" fails the is_string test below just like one with a numeric "sub".
            const nlohmann::json* sub = payload ? &(*payload)["sub"] : nullptr;
            if (!sub || !sub->is_string() || sub->get<std::string>().empty()) {
                platform::Debug::LogError("AuthController: LoginWithEmail - the token names no user");
                report(false);
                return;
            }
            const std::string uid = sub->get<std::string>();
            // Serves the log line only: the payload's own scope is preferred, and the one from the
            // token answer is the fallback.
            std::string scope = record->Scope;
            if (auto it = payload->find("scope"); it != payload->end() && it->is_string())
                scope = it->get<std::string>();
            // The payload holds more claims than the app needs to show; only these two are logged.
            platform::Debug::Log("AuthController: LoginWithEmail - sub: " + uid + ", scope: " + scope);
            // Here the user is known only from the answer, so the uid comes from the token and not
            // from the context as in the other grants. It is made current before its credential is
            // stored.
            mUsers.LoadUser(uid);
            mUsers.StoreCredentials(uid, std::move(*record));
        } catch (const std::exception& e) {
            platform::Debug::LogException(std::string("AuthController: LoginWithEmail - ") + e.what());
            report(false);
            return;
        }
        // Kept outside the try block, so an exception thrown by the callback is not caught above
        // and reported a second time as a failed login.
        report(true);
        if (mPortal)
            mPortal->readyForRequests(true);
    });
}

void AuthController::RefreshToken() {
    const OAuthCredentials* current = mUsers.Credentials();
    platform::UrlEncodedForm form;
    form.Add(CC::KEY_GRANT_TYPE, "refresh_token")
        .Add("client_id", CLIENT_ID)
        .Add("refresh_token", current ? current->RefreshToken : std::string{})
        .Add(CC::KEY_DEVICE_ID, mUsers.DeviceId())
        .Add(CC::KEY_NICK_NAME, mUsers.Nickname());
    // Read now rather than in the completion, so the renewed token is filed under the user it was
    // requested for even if another one becomes current meanwhile.
    std::string uid = mUsers.Uid();
    sendRequest(FormPost(TokenUrl(), form), [this, uid](const platform::HttpResponse& r) {
        bool success = false;
        if (r.error.empty()) {
            if (auto record = createCredential(r.body)) {
                mUsers.StoreCredentials(uid, std::move(*record));
                success = true;
            } else {
                platform::Debug::LogError("AuthController: RefreshToken - Failed to create credentials");
            }
        } else {
            platform::Debug::LogError("AuthController: RefreshToken - Failed to refresh token: " + r.error);
        }
        OnTokenRefresh.Raise(success, r.statusCode);
    });
}

void AuthController::Logout() {
    platform::HttpRequest request = platform::HttpRequest::Get(Config::AuthUrl() + "logout");
    // The token must be read before sending, because the completion switches to the default user.
    if (const OAuthCredentials* credentials = mUsers.Credentials())
        request.headers.emplace_back(Config::KEY_AUTHORIZATION, credentials->AccessToken);
    sendRequest(std::move(request), [this](const platform::HttpResponse&) {
        platform::Debug::Log("AuthController: onLogout response - ");
        mUsers.OnLogout();
        // RequestGuestCredential reads uid, nickname and device id as soon as it is called. The
        // default user and the new nickname therefore have to be in place first, or the guest
        // token would be requested for the user who just left.
        mUsers.LoadDefaultUser();
        mUsers.SetRandomNickname();
        RequestGuestCredential([this] { OnLoggedOut.Raise(); });
    });
}

}  // namespace Lumaro::Client::Authentication

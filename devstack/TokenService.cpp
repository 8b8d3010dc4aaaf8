/*
 * Answers OAuth token requests for guests and user accounts, and checks the bearer tokens it has
 * signed. Token picks Guest, Password or Refresh by grant type; each records its outcome and, on
 * success, ends in Grant, which builds the answer. Access tokens are not stored, so Authenticate
 * relies on the signature and the expiry alone. Accounts and refresh grants are kept under mLock,
 * with passwords and refresh tokens held as MACs made by the same signer that signs the tokens.
 */
#include "devstack/TokenService.h"

#include <openssl/crypto.h>

#include <array>
#include <chrono>

#include "devstack/ServiceSupport.h"
#include "platform/Crypto.h"
#include "platform/Text.h"

namespace Lumaro::DevStack {

namespace {

using Form = std::vector<std::pair<std::string, std::string>>;

// The first match wins when a name is repeated. An absent field and an empty one look the same to
// the callers, which refuse both where a value is required.
std::string FormValue(const Form& form, std::string_view name) {
    for (const auto& [key, value] : form) {
        if (key == name)
            return value;
    }
    return {};
}

// CRYPTO_memcmp takes the same time wherever the bytes differ, but it needs equal lengths, so the
// sizes are compared first.
bool SameSecret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The OAuth error body of RFC 6749.
platform::HttpServerResponse OAuthError(int status, std::string_view error, std::string_view description) {
    return JsonAnswer(status, {{"error", error}, {"error_description", description}});
}

// Whole seconds since the Unix epoch, the unit of the iat and exp claims and of the lifetimes
// added to them.
int64_t SystemNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Gives a view into the caller's text, which must outlive it. With the scheme "Bearer", the value
// " bearer abc " yields "abc"; another scheme or a missing token yields an empty view.
std::string_view StripScheme(std::string_view value, std::string_view scheme) {
    while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    // The size test also keeps value[scheme.size()] in range: "Bearer" alone has 6 characters and
    // stops here, and "Bearerabc" fails on the missing space.
    if (value.size() <= scheme.size() ||
        !platform::EqualsIgnoreCase(value.substr(0, scheme.size()), scheme) || value[scheme.size()] != ' ') {
        return {};
    }
    value.remove_prefix(scheme.size() + 1);
    while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ')
        value.remove_suffix(1);
    return value;
}

}  // namespace

// The signer is built from mOptions, so mOptions must be initialised before it. Without a
// configured key a random one is used, and tokens then verify only as long as this signer exists.
TokenService::TokenService(TokenServiceOptions options, Records& records, std::function<int64_t()> now)
    : mOptions(std::move(options)),
      mRecords(records),
      mNow(now ? std::move(now) : std::function<int64_t()>(SystemNow)),
      mSigner(mOptions.signingKey.empty() ? JwtSigner::WithRandomKey() : JwtSigner(mOptions.signingKey)) {}

void TokenService::AddUser(UserAccount user) {
    // Password reads an empty uid as a failed login, so an account must have one.
    if (user.uid.empty())
        user.uid = platform::NewGuid();
    std::lock_guard guard(mLock);
    // The lower-case name is the key, so adding "Ann" after "ann" replaces the first account.
    mUsers[platform::ToLowerAscii(user.username)] = {user.uid, mSigner.Mac("password:" + user.password)};
}

std::string TokenService::IssueAccessToken(const std::string& sub, const std::string& scope,
                                           int64_t lifetimeSeconds) const {
    // The clock is read once, so exp minus iat is exactly the lifetime.
    const int64_t now = mNow();
    // Twelve random bytes become 16 Base64url characters and tell apart tokens issued to the same
    // subject within one second.
    std::array<std::uint8_t, 12> id{};
    platform::RandomBytes(id);
    return mSigner.Sign({{"iss", mOptions.issuer},
                         {"sub", sub},
                         {"azp", mOptions.clientId},
                         {"scope", scope},
                         {"iat", now},
                         {"exp", now + lifetimeSeconds},
                         {"jti", platform::Base64UrlEncode(std::string(id.begin(), id.end()))}});
}

TokenService::Caller TokenService::Authenticate(std::string_view authorization) const {
    Caller caller;
    const std::string_view token = StripScheme(authorization, "Bearer");
    // No usable Bearer value leaves the Caller as it was constructed.
    if (token.empty())
        return caller;
    const JwtSigner::Result checked = mSigner.Verify(token, mNow());
    switch (checked.check) {
        case JwtSigner::Check::Valid:
            caller.result = AuthResult::Ok;
            break;
        // An expired token still passes its claims on below, so callers must look at the result
        // before they act on sub or scope.
        case JwtSigner::Check::Expired:
            caller.result = AuthResult::Expired;
            break;
        // Any other outcome returns before the payload is read, so claims that failed the check do
        // not reach the caller.
        default:
            caller.result = AuthResult::Forged;
            return caller;
    }
    caller.sub = checked.payload.value("sub", "");
    caller.scope = checked.payload.value("scope", "");
    return caller;
}

platform::HttpServerResponse TokenService::Unauthorized(AuthResult result) {
    const char* description = result == AuthResult::Missing   ? "Bearer token missing"
                              : result == AuthResult::Expired ? "Token expired"
                                                              : "Token invalid";
    platform::HttpServerResponse response = OAuthError(401, "invalid_token", description);
    // A request without a token gets a plain challenge; the error code is named only when a token
    // was presented and refused.
    response.headers.emplace_back("WWW-Authenticate", result == AuthResult::Missing
                                                          ? std::string("Bearer realm=\"Users\"")
                                                          : "Bearer error=\"invalid_token\"");
    return response;
}

platform::HttpServerResponse TokenService::Token(const platform::HttpServerRequest& request) {
    if (request.method != "POST")
        return MethodNotAllowed("POST");
    const Form form = platform::ParseQuery(request.body);
    const std::string grant = FormValue(form, "grant_type");
    if (grant == "client_credentials")
        return Guest(request, form);
    if (grant == "password")
        return Password(form);
    if (grant == "refresh_token")
        return Refresh(form);
    // The grant name is recorded as the client sent it.
    Record(grant, "", 400, form);
    return OAuthError(400, "unsupported_grant_type", "Unsupported grant type");
}

platform::HttpServerResponse TokenService::Guest(const platform::HttpServerRequest& request,
                                                 const Form& form) {
    const auto credential = platform::Base64Decode(StripScheme(request.Header("Authorization"), "Basic"));
    // Text that does not decode and text without a colon both end up as npos, which the condition
    // below tests before it dereferences the credential. The first colon splits, so "app:a:b" is
    // the client "app" with the password "a:b".
    const size_t colon = credential ? credential->find(':') : std::string::npos;
    // An empty configured password turns guest access off instead of matching an empty one.
    if (mOptions.guestPassword.empty() || colon == std::string::npos ||
        credential->substr(0, colon) != mOptions.guestClientId ||
        !SameSecret(std::string_view(*credential).substr(colon + 1), mOptions.guestPassword)) {
        Record("client_credentials", "", 401, form);
        platform::HttpServerResponse response =
            OAuthError(401, "invalid_client", "Invalid client credentials");
        response.headers.emplace_back("WWW-Authenticate", "Basic realm=\"Users\"");
        return response;
    }
    // A guest is its device: the default user's id is the device id.
    const std::string deviceId = FormValue(form, "device_id");
    if (deviceId.empty()) {
        Record("client_credentials", "", 400, form);
        return OAuthError(400, "invalid_request", "Missing device_id");
    }
    Record("client_credentials", deviceId, 200, form);
    // Guests get no refresh token; asking again with the same device_id gives a token for the same
    // subject.
    return Grant(deviceId, "public", mOptions.guestTokenLifetime, false);
}

platform::HttpServerResponse TokenService::Password(const Form& form) {
    if (FormValue(form, "client_id") != mOptions.clientId) {
        Record("password", "", 401, form);
        return OAuthError(401, "invalid_client", "Unknown client");
    }
    // The "password:" prefix must match the one in AddUser, and it keeps these digests distinct
    // from the "refresh:" ones.
    const std::string digest = mSigner.Mac("password:" + FormValue(form, "password"));
    std::string uid;
    {
        // The lock ends with this block because Grant leads to IssueRefreshToken, which takes
        // mLock itself.
        std::lock_guard guard(mLock);
        auto it = mUsers.find(platform::ToLowerAscii(FormValue(form, "username")));
        if (it != mUsers.end() && SameSecret(it->second.passwordDigest, digest))
            uid = it->second.uid;
    }
    // An unknown user and a wrong password both arrive here and get the same answer.
    if (uid.empty()) {
        Record("password", "", 400, form);
        return OAuthError(400, "invalid_grant", "Invalid user credentials");
    }
    std::string scope = "public user";
    // This changes the scope alone; the refresh token is issued either way.
    if (platform::ContainsIgnoreCase(FormValue(form, "scope"), "offline_access"))
        scope += " offline_access";
    Record("password", uid, 200, form);
    return Grant(uid, scope, mOptions.userTokenLifetime, true);
}

platform::HttpServerResponse TokenService::Refresh(const Form& form) {
    if (FormValue(form, "client_id") != mOptions.clientId) {
        Record("refresh_token", "", 401, form);
        return OAuthError(401, "invalid_client", "Unknown client");
    }
    const std::string key = mSigner.Mac("refresh:" + FormValue(form, "refresh_token"));
    RefreshGrant grant;
    bool found = false;
    {
        // Lookup and removal share one lock, so of two requests carrying the same token only one
        // finds the grant.
        std::lock_guard guard(mLock);
        auto it = mRefreshGrants.find(key);
        // Each refresh token is good for one use: the answer carries its successor.
        if (it != mRefreshGrants.end()) {
            grant = it->second;
            // Removed before the expiry is judged, so an expired grant is cleared as well. One
            // that expires at 1000 is already refused at 1000.
            mRefreshGrants.erase(it);
            found = grant.expires > mNow();
        }
    }
    if (!found) {
        Record("refresh_token", "", 400, form);
        return OAuthError(400, "invalid_grant", "Invalid refresh token");
    }
    Record("refresh_token", grant.sub, 200, form);
    // The scope carries over from the old grant, while the refresh lifetime starts afresh with
    // each use.
    return Grant(grant.sub, grant.scope, mOptions.userTokenLifetime, true);
}

std::string TokenService::IssueRefreshToken(const std::string& sub, const std::string& scope) {
    std::array<std::uint8_t, 32> bytes{};
    platform::RandomBytes(bytes);
    std::string refreshToken = platform::Base64UrlEncode(std::string(bytes.begin(), bytes.end()));
    std::lock_guard guard(mLock);
    // Only the MAC is kept as the key, so the returned string is the sole copy of the token
    // itself.
    mRefreshGrants[mSigner.Mac("refresh:" + refreshToken)] = {sub, scope,
                                                              mNow() + mOptions.refreshTokenLifetime};
    return refreshToken;
}

platform::HttpServerResponse TokenService::Grant(const std::string& sub, const std::string& scope,
                                                 int64_t lifetime, bool withRefreshToken) {
    nlohmann::ordered_json answer = {{"access_token", IssueAccessToken(sub, scope, lifetime)},
                                     {"expires_in", lifetime},
                                     {"token_type", "Bearer"},
                                     {"scope", scope}};
    if (withRefreshToken) {
        answer["refresh_token"] = IssueRefreshToken(sub, scope);
        answer["refresh_expires_in"] = mOptions.refreshTokenLifetime;
    }
    platform::HttpServerResponse response = JsonAnswer(200, answer);
    // The body carries tokens, so caches must not keep it.
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

platform::HttpServerResponse TokenService::Logout(const platform::HttpServerRequest& request) {
    const Caller caller = Authenticate(request.Header("Authorization"));
    if (caller.result != AuthResult::Ok)
        return Unauthorized(caller.result);
    {
        std::lock_guard guard(mLock);
        // Ends every refresh grant of this subject, not just that of the calling session. Access
        // tokens are not stored, so those already issued run until their exp.
        std::erase_if(mRefreshGrants, [&](const auto& entry) { return entry.second.sub == caller.sub; });
    }
    mRecords.Add(RecordKind::Logout, {{"sub", caller.sub}});
    return platform::HttpServerResponse::Status(204);
}

// Each grant path calls this once before it answers. A refused request has an empty sub, and form
// fields the client left out are recorded as empty strings.
void TokenService::Record(std::string_view grant, std::string_view sub, int status, const Form& form) {
    // Never the password or the refresh token.
    mRecords.Add(RecordKind::Token, {{"grant", grant},
                                     {"sub", sub},
                                     {"status", status},
                                     {"deviceId", FormValue(form, "device_id")},
                                     {"nickname", FormValue(form, "nickname")},
                                     {"username", FormValue(form, "username")}});
}

}  // namespace Lumaro::DevStack

/*
 * Plays an OAuth 2.0 provider in memory, from the sign-in page to the token. Handle routes by path
 * and method: AuthorizePage checks the query and copies it into a form, Decide turns that form
 * into a stored Grant under a random code, and Token trades the code once for a token. Token also
 * registers the token with the portal and keeps an Identity that Me reads back. mCodes and mTokens
 * are shared between requests and touched only under mLock. Refusals within these steps go through
 * Fail, which records them and answers in JSON.
 */
#include "devstack/ExternalAuthStandIn.h"

#include <openssl/crypto.h>

#include "devstack/PortalService.h"
#include "devstack/ServiceSupport.h"
#include "platform/Crypto.h"
#include "platform/Text.h"

namespace Lumaro::DevStack {

namespace {

using Form = std::vector<std::pair<std::string, std::string>>;

// The first pair with the name wins; a missing field reads the same as an empty one.
std::string Field(const Form& form, std::string_view name) {
    for (const auto& [k, v] : form) {
        if (k == name)
            return v;
    }
    return {};
}

std::string RandomToken() {
    std::string bytes(32, '\0');
    platform::RandomBytes(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
    return platform::Base64UrlEncode(bytes);
}

// The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
// sides. Its running time does not depend on where the bytes differ.
bool Same(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool IsLoopbackRedirect(std::string_view uri) {
    for (std::string_view host : {"http://127.0.0.1:", "http://[::1]:", "http://localhost:"}) {
        if (uri.starts_with(host)) {
            const std::string_view rest = uri.substr(host.size());
            const size_t slash = rest.find('/');
            // The port is the text up to the first slash, or all the rest without one: "5000/cb"
            // gives "5000". Requiring digits only refuses "80@host/".
            const std::string_view port = rest.substr(0, slash);
            return !port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos;
        }
    }
    return false;
}

ExternalAuthStandIn::ExternalAuthStandIn(std::string origin, PortalService& portal, Records& records)
    : mOrigin(std::move(origin)), mPortal(portal), mRecords(records) {}

// Token and Me call this while holding mLock, so it must not take that lock itself.
platform::HttpServerResponse ExternalAuthStandIn::Fail(std::string_view step, int status,
                                                       std::string_view error) {
    mRecords.Add(RecordKind::ExternalAuth,
                 {{"origin", mOrigin}, {"step", step}, {"status", status}, {"error", error}});
    return JsonAnswer(status, {{"error", error}});
}

// Paths match exactly, and a known path with another method also ends in the 404.
platform::HttpServerResponse ExternalAuthStandIn::Handle(const platform::HttpServerRequest& request,
                                                         std::string_view path) {
    if (path == "/authorize" && request.method == "GET")
        return AuthorizePage(request);
    if (path == "/authorize" && request.method == "POST")
        return Decide(request);
    if (path == "/token" && request.method == "POST")
        return Token(request);
    if (path == "/me" && request.method == "GET" && mOrigin == "facebook")
        return Me(request);
    return ErrorAnswer(404, "Not found");
}

platform::HttpServerResponse ExternalAuthStandIn::AuthorizePage(const platform::HttpServerRequest& request) {
    const std::string redirect = request.QueryValue("redirect_uri");
    if (request.QueryValue("response_type") != "code" || request.QueryValue("client_id") != CLIENT_ID)
        return Fail("authorize", 400, "invalid_request");
    // A bad redirect address is answered here directly; the browser is not sent to it.
    if (!IsLoopbackRedirect(redirect))
        return Fail("authorize", 400, "invalid_redirect_uri");
    // A SHA-256 digest of 32 bytes takes 43 Base64url characters without padding, so a shorter
    // challenge cannot match in Token.
    if (request.QueryValue("code_challenge_method") != "S256" ||
        request.QueryValue("code_challenge").size() < 43)
        return Fail("authorize", 400, "invalid_request");
    std::string hidden;
    // Nothing is stored between the page and its submission: the hidden fields carry the request
    // over to Decide. The values come from the query, so they are escaped for the attribute.
    for (const char* key : {"redirect_uri", "state", "code_challenge", "scope"})
        hidden += "<input type=\"hidden\" name=\"" + std::string(key) + "\" value=\"" +
                  platform::EscapeHtml(request.QueryValue(key)) + "\">\n";
    const std::string title = mOrigin == "facebook" ? "Facebook (stand-in)" : "Apple (stand-in)";
    std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
                       "</title></head><body><h1>" + title +
                       "</h1><p>Lumaro asks for: " + platform::EscapeHtml(request.QueryValue("scope")) +
                       "</p><form method=\"post\" action=\"authorize\">\n" + hidden +
                       "<label>E-mail <input name=\"email\" value=\"demo.player@lumaro.example\"></label>\n"
                       "<button name=\"decision\" value=\"allow\">Continue</button>\n"
                       "<button name=\"decision\" value=\"deny\">Cancel</button></form></body></html>";
    mRecords.Add(RecordKind::ExternalAuth, {{"origin", mOrigin}, {"step", "authorize"}, {"status", 200}});
    return platform::HttpServerResponse::Text(200, std::move(page), "text/html; charset=utf-8");
}

platform::HttpServerResponse ExternalAuthStandIn::Decide(const platform::HttpServerRequest& request) {
    const Form form = platform::ParseQuery(request.body);
    const std::string redirect = Field(form, "redirect_uri");
    // The address has been through the browser's form since AuthorizePage checked it, so it is
    // checked again before redirecting.
    if (!IsLoopbackRedirect(redirect))
        return Fail("decide", 400, "invalid_redirect_uri");
    const std::string state = platform::PercentEncode(Field(form, "state"));
    const char* join = redirect.find('?') == std::string::npos ? "?" : "&";
    platform::HttpServerResponse response = platform::HttpServerResponse::Status(302);
    // Anything but "allow", a missing decision included, counts as a refusal and creates no code.
    if (Field(form, "decision") != "allow") {
        response.headers.emplace_back("Location", redirect + join + "error=access_denied&state=" + state);
        mRecords.Add(RecordKind::ExternalAuth,
                     {{"origin", mOrigin}, {"step", "decide"}, {"status", 302}, {"allowed", false}});
        return response;
    }
    const std::string code = RandomToken();
    {
        std::lock_guard guard(mLock);
        // Grant is filled by position, so these values must follow the order of its fields. The
        // steady clock keeps the lifetime independent of changes to the system time.
        mCodes[code] =
            Grant{redirect, Field(form, "code_challenge"), Field(form, "scope"), Field(form, "email"),
                  std::chrono::steady_clock::now() + std::chrono::seconds(60)};
    }
    response.headers.emplace_back("Location", redirect + join + "code=" + code + "&state=" + state);
    mRecords.Add(RecordKind::ExternalAuth,
                 {{"origin", mOrigin}, {"step", "decide"}, {"status", 302}, {"allowed", true}});
    return response;
}

platform::HttpServerResponse ExternalAuthStandIn::Token(const platform::HttpServerRequest& request) {
    const Form form = platform::ParseQuery(request.body);
    if (Field(form, "grant_type") != "authorization_code" || Field(form, "client_id") != CLIENT_ID)
        return Fail("token", 400, "invalid_request");
    Grant grant;
    {
        std::lock_guard guard(mLock);
        auto it = mCodes.find(Field(form, "code"));
        if (it == mCodes.end())
            return Fail("token", 400, "invalid_grant");
        // Copied before the erase, which destroys the map's entry; the checks below then run
        // without the lock. A wrong verifier or redirect address still uses up the code.
        grant = it->second;
        mCodes.erase(it);  // single use, whatever follows
    }
    // The redirect address must be the same text that was given to Decide.
    if (std::chrono::steady_clock::now() > grant.expires || grant.redirectUri != Field(form, "redirect_uri"))
        return Fail("token", 400, "invalid_grant");
    // PKCE's S256 check: the Base64url form of the verifier's SHA-256 must equal the challenge
    // kept with the code.
    const auto digest = platform::Sha256(Field(form, "code_verifier"));
    const std::string challenge = platform::Base64UrlEncode(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    if (!Same(challenge, grant.challenge))
        return Fail("token", 400, "invalid_grant");

    // Both ids come from this digest, so an e-mail address keeps them across sign-ins and
    // restarts, whatever its letter case. The origin in front gives the two providers different
    // ids.
    const auto idDigest = platform::Sha256(mOrigin + ":" + platform::ToLowerAscii(grant.email));
    std::string userId;
    // Eight digits, one from each of the first bytes: a byte of 237 gives "7". The GUID below uses
    // bytes 8 to 23 instead.
    for (size_t i = 0; i < 8; ++i)
        userId += std::to_string(idDigest[i] % 10);
    const std::string token = RandomToken();
    const std::string uid = platform::FormatGuid([&] {
        std::array<std::uint8_t, 16> b{};
        std::copy(idDigest.begin() + 8, idDigest.begin() + 24, b.begin());
        return b;
    }());
    const std::string firstName = grant.email.substr(0, grant.email.find_first_of(".@"));
    // Registered before the answer is built, so the portal knows the token by the time the client
    // has it.
    mPortal.AddExternalIdentity(mOrigin, token, uid, grant.email);
    {
        std::lock_guard guard(mLock);
        mTokens[token] = Identity{userId, grant.email, firstName};
    }
    mRecords.Add(RecordKind::ExternalAuth,
                 {{"origin", mOrigin}, {"step", "token"}, {"status", 200}, {"uid", uid}});
    nlohmann::ordered_json answer;
    if (mOrigin == "facebook") {
        answer = {{"access_token", token},
                  {"token_type", "bearer"},
                  {"expires_in", 3600},
                  {"user_id", userId},
                  {"granted_scopes", grant.scope}};
    } else {
        answer = {{"id_token", token}, {"token_type", "bearer"}, {"expires_in", 600},
                  {"user_id", userId}, {"email", grant.email},   {"name", firstName}};
    }
    platform::HttpServerResponse response = JsonAnswer(200, answer);
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

platform::HttpServerResponse ExternalAuthStandIn::Me(const platform::HttpServerRequest& request) {
    const std::string authorization = request.Header("Authorization");
    constexpr std::string_view scheme = "Bearer ";
    if (!authorization.starts_with(scheme))
        return Fail("me", 401, "invalid_token");
    // Held until the answer is built, because the iterator points into mTokens.
    std::lock_guard guard(mLock);
    auto it = mTokens.find(authorization.substr(scheme.size()));
    if (it == mTokens.end())
        return Fail("me", 401, "invalid_token");
    return JsonAnswer(
        200, {{"id", it->second.userId}, {"email", it->second.email}, {"first_name", it->second.firstName}});
}

}  // namespace Lumaro::DevStack

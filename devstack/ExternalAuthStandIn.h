#pragma once
// Stand-in Facebook and Apple authorization servers for the desktop's browser sign-in: OAuth 2.0
// authorization code with PKCE (S256) and a loopback redirect only.
//
//   GET  authorize?response_type=code&client_id&redirect_uri&state&code_challenge&
//        code_challenge_method=S256&scope   -> an HTML page with the player's e-mail and Allow/Deny
//   POST authorize (that form)              -> 302 to redirect_uri?code=..&state=.. (or error=access_denied)
//   POST token (grant_type=authorization_code, code, redirect_uri, client_id, code_verifier)
//   GET  me?fields=email,first_name         -> the player's details (Facebook only; bearer token)
//
// Every token it issues is registered with the portal stand-in as an external identity, so the
// portal's exchange accepts it. Codes are single-use and live 60 s. Nothing secret is recorded.
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "devstack/Records.h"
#include "platform/HttpServer.h"

namespace Lumaro::DevStack {

class PortalService;

namespace RecordKind {
inline constexpr const char* ExternalAuth = "externalAuth";  // origin, step, status (never a code or token)
}

class ExternalAuthStandIn {
public:
    static constexpr const char* CLIENT_ID = "lumaro-desktop";

    // `origin`: "facebook" or "apple".
    ExternalAuthStandIn(std::string origin, PortalService& portal, Records& records);

    platform::HttpServerResponse Handle(const platform::HttpServerRequest& request, std::string_view path);

private:
    struct Grant {
        std::string redirectUri, challenge, scope, email;
        std::chrono::steady_clock::time_point expires;
    };
    struct Identity {
        std::string userId, email, firstName;
    };
    platform::HttpServerResponse AuthorizePage(const platform::HttpServerRequest& request);
    platform::HttpServerResponse Decide(const platform::HttpServerRequest& request);
    platform::HttpServerResponse Token(const platform::HttpServerRequest& request);
    platform::HttpServerResponse Me(const platform::HttpServerRequest& request);
    platform::HttpServerResponse Fail(std::string_view step, int status, std::string_view error);

    std::string mOrigin;
    PortalService& mPortal;
    Records& mRecords;
    std::mutex mLock;
    std::map<std::string, Grant> mCodes;
    std::map<std::string, Identity> mTokens;
};

// Whether a redirect address is a loopback one (http to 127.0.0.1, [::1] or localhost).
bool IsLoopbackRedirect(std::string_view uri);

}  // namespace Lumaro::DevStack

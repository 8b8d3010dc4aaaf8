#pragma once
// The stand-in OAuth token service: the guest client-credentials grant, the password grant
// against its own user table, the refresh grant and the sign-out GET. Access tokens are HS256
// JWTs signed with a key generated at start; every other stand-in checks its bearer token here.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "devstack/Jwt.h"
#include "devstack/Records.h"
#include "platform/HttpServer.h"

namespace Lumaro::DevStack {

struct UserAccount {
    std::string username;  // compared ignoring ASCII case
    std::string password;
    std::string uid;  // the token's "sub"; a GUID is made up when empty
};

struct TokenServiceOptions {
    std::string guestClientId = "lumaro-guest";
    std::string guestPassword;  // empty: the guest grant is refused
    std::string clientId = "lumaro";
    int64_t guestTokenLifetime = 3600;  // seconds
    int64_t userTokenLifetime = 3600;
    int64_t refreshTokenLifetime = 86400;
    std::string issuer = "lumaro-devstack";
    std::string signingKey;  // raw HMAC key bytes; empty: 32 random bytes at start
};

class TokenService {
public:
    // `now` gives the wall-clock time in seconds (default: the system clock).
    TokenService(TokenServiceOptions options, Records& records, std::function<int64_t()> now = {});

    // Thread-safe. The password is kept only as a keyed digest.
    void AddUser(UserAccount user);

    // POST "token" (form body) and GET "logout"; called on the HTTP workers.
    platform::HttpServerResponse Token(const platform::HttpServerRequest& request);
    platform::HttpServerResponse Logout(const platform::HttpServerRequest& request);

    enum class AuthResult { Ok, Missing, Forged, Expired };
    struct Caller {
        AuthResult result = AuthResult::Missing;
        std::string sub;
        std::string scope;
    };
    // Checks an "Authorization" header value of the form "Bearer <token>".
    Caller Authenticate(std::string_view authorization) const;
    // The 401 answer of a protected route for a failed check.
    static platform::HttpServerResponse Unauthorized(AuthResult result);

    // A token as the grants issue it; a lifetime of 0 or less gives one that has already expired.
    std::string IssueAccessToken(const std::string& sub, const std::string& scope,
                                 int64_t lifetimeSeconds) const;

    // A refresh token the refresh grant accepts once, for grants made outside this service (the
    // portal's sign-in exchanges).
    std::string IssueRefreshToken(const std::string& sub, const std::string& scope);

    const TokenServiceOptions& Options() const { return mOptions; }
    // The key tokens are signed with; kept across restarts, it keeps issued tokens valid.
    const std::string& SigningKey() const { return mSigner.Key(); }
    int64_t Now() const { return mNow(); }

private:
    struct RefreshGrant {
        std::string sub;
        std::string scope;
        int64_t expires = 0;
    };

    platform::HttpServerResponse Guest(const platform::HttpServerRequest& request,
                                       const std::vector<std::pair<std::string, std::string>>& form);
    platform::HttpServerResponse Password(const std::vector<std::pair<std::string, std::string>>& form);
    platform::HttpServerResponse Refresh(const std::vector<std::pair<std::string, std::string>>& form);
    platform::HttpServerResponse Grant(const std::string& sub, const std::string& scope, int64_t lifetime,
                                       bool withRefreshToken);
    void Record(std::string_view grant, std::string_view sub, int status,
                const std::vector<std::pair<std::string, std::string>>& form);

    TokenServiceOptions mOptions;
    Records& mRecords;
    std::function<int64_t()> mNow;
    JwtSigner mSigner;

    struct StoredUser {
        std::string uid;
        std::string passwordDigest;
    };
    mutable std::mutex mLock;                            // guards mUsers and mRefreshGrants
    std::map<std::string, StoredUser> mUsers;            // lower-cased username -> user
    std::map<std::string, RefreshGrant> mRefreshGrants;  // digest of the refresh token -> grant
};

}  // namespace Lumaro::DevStack

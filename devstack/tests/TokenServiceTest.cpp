/*
 * Exercises the token service in process: the fixture builds url-encoded forms, passes them
 * straight to Token, and reads the JSON replies, with no server or socket between. Time is the
 * fixture's now field, which the service reads through a lambda, so a test expires a token by
 * adding seconds to it. The tests follow tokens from the guest, password and refresh grants
 * through Authenticate and Logout, and finally search the records for secrets.
 */
#include "devstack/TokenService.h"

#include <gtest/gtest.h>

#include "platform/Crypto.h"
#include "platform/HttpClient.h"

namespace Lumaro::DevStack {
namespace {

using platform::HttpServerRequest;
using platform::HttpServerResponse;

constexpr const char* GUEST_PASSWORD = "0b7f5c1e-6a52-4d6e-9f0a-2b1d3c4e5f60";

class TokenServiceTest : public ::testing::Test {
protected:
    // The clock lambda captures this and reads now at the time of the call, so a later change to
    // now takes effect at once. The user name is stored in mixed case to let the sign-in test show
    // that case does not matter.
    TokenServiceTest() : tokens(Options(), records, [this] { return now; }) {
        tokens.AddUser({"Player@Example.test", "correct horse", "user-42"});
    }

    static TokenServiceOptions Options() {
        TokenServiceOptions options;
        options.guestPassword = GUEST_PASSWORD;
        // Three different lifetimes, so an expires_in of 300 or 600 shows which kind of token was
        // issued.
        options.guestTokenLifetime = 300;
        options.userTokenLifetime = 600;
        options.refreshTokenLifetime = 1000;
        return options;
    }

    static std::string Basic(const std::string& credential) {
        return "Basic " + platform::Base64Encode(credential);
    }

    // An empty authorization leaves the header out altogether, which is how the tests send a
    // request without a credential.
    HttpServerResponse Post(const platform::UrlEncodedForm& form, const std::string& authorization = {}) {
        HttpServerRequest request;
        request.method = "POST";
        request.path = "/token";
        request.body = form.Encode();
        if (!authorization.empty())
            request.headers.emplace_back("Authorization", authorization);
        return tokens.Token(request);
    }

    // Parsing throws on a body that is not JSON, which fails the test, so error replies have to be
    // JSON too.
    static nlohmann::json Body(const HttpServerResponse& response) {
        return nlohmann::json::parse(response.body);
    }

    HttpServerResponse Guest(const std::string& authorization, const std::string& deviceId = "device-1") {
        platform::UrlEncodedForm form;
        form.Add("grant_type", "client_credentials").Add("device_id", deviceId).Add("nickname", "Ann");
        return Post(form, authorization);
    }

    // Asks for the offline_access scope; the tests rely on the reply then carrying a refresh
    // token. The client id is a parameter so that a test can send a wrong one.
    HttpServerResponse Password(const std::string& username, const std::string& password,
                                const std::string& clientId = "lumaro") {
        platform::UrlEncodedForm form;
        form.Add("grant_type", "password").Add("client_id", clientId).Add("username", username);
        form.Add("password", password).Add("scope", "offline_access").Add("device_id", "device-1");
        return Post(form);
    }

    HttpServerResponse Refresh(const std::string& refreshToken) {
        platform::UrlEncodedForm form;
        form.Add("grant_type", "refresh_token").Add("client_id", "lumaro").Add("refresh_token", refreshToken);
        form.Add("device_id", "device-1").Add("nickname", "Ann");
        return Post(form);
    }

    // In seconds, and moved by hand. Declared before tokens, whose clock reads it, as is records,
    // which is passed to the constructor of tokens.
    int64_t now = 1'700'000'000;
    Records records;
    TokenService tokens;
};

TEST_F(TokenServiceTest, GuestGrantGivesAPublicTokenForTheDevice) {
    const auto response = Guest(Basic(std::string("lumaro-guest:") + GUEST_PASSWORD));
    ASSERT_EQ(response.status, 200) << response.body;
    const auto body = Body(response);
    EXPECT_EQ(body["token_type"], "Bearer");
    EXPECT_EQ(body["expires_in"], 300);
    EXPECT_EQ(body["scope"], "public");
    EXPECT_FALSE(body.contains("refresh_token"));

    // The subject of a guest token is the device id sent in the form, as there is no user.
    const auto caller = tokens.Authenticate("Bearer " + body["access_token"].get<std::string>());
    EXPECT_EQ(caller.result, TokenService::AuthResult::Ok);
    EXPECT_EQ(caller.sub, "device-1");
    // Exactly the lifetime: a token issued at T with 300 seconds must already count as expired at
    // T + 300, not one second later.
    now += 300;
    EXPECT_EQ(tokens.Authenticate("Bearer " + body["access_token"].get<std::string>()).result,
              TokenService::AuthResult::Expired);
}

TEST_F(TokenServiceTest, GuestGrantRefusesAWrongClientCredential) {
    struct Case {
        const char* name;
        std::string authorization;
        std::string deviceId;
        int status;
    };
    // A bad client credential gives 401, while a correct credential with an empty device id gives
    // 400. The suffix case catches a comparison that stops at the end of the expected password.
    const Case cases[] = {
        {"no credential", "", "device-1", 401},
        {"wrong password", Basic("lumaro-guest:not-the-password"), "device-1", 401},
        {"password with a suffix", Basic(std::string("lumaro-guest:") + GUEST_PASSWORD + "x"), "device-1",
         401},
        {"other client", Basic(std::string("someone:") + GUEST_PASSWORD), "device-1", 401},
        {"not Base64", "Basic ***", "device-1", 401},
        {"bearer instead of basic", std::string("Bearer ") + GUEST_PASSWORD, "device-1", 401},
        {"no device", Basic(std::string("lumaro-guest:") + GUEST_PASSWORD), "", 400},
    };
    for (const Case& c : cases) {
        const auto response = Guest(c.authorization, c.deviceId);
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_FALSE(Body(response).contains("access_token")) << c.name;
    }
}

TEST_F(TokenServiceTest, PasswordGrantSignsInTheUserOfTheTable) {
    const auto response = Password("player@example.TEST", "correct horse");
    ASSERT_EQ(response.status, 200) << response.body;
    const auto body = Body(response);
    EXPECT_EQ(body["scope"], "public user offline_access");
    EXPECT_EQ(body["expires_in"], 600);
    EXPECT_FALSE(body["refresh_token"].get<std::string>().empty());
    EXPECT_EQ(tokens.Authenticate("Bearer " + body["access_token"].get<std::string>()).sub, "user-42");

    // The password differs by one trailing space, so it must be compared exactly, without
    // trimming. An unknown user below gets the same 400, whereas a wrong client id gets 401.
    const auto wrong = Password("player@example.test", "correct horse ");
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(Body(wrong)["error"], "invalid_grant");
    EXPECT_FALSE(Body(wrong)["error_description"].get<std::string>().empty());
    EXPECT_EQ(Password("nobody@example.test", "correct horse").status, 400);
    EXPECT_EQ(Password("player@example.test", "correct horse", "other-client").status, 401);
}

TEST_F(TokenServiceTest, RefreshTokenWorksOnceAndUntilItExpires) {
    const std::string first = Body(Password("player@example.test", "correct horse"))["refresh_token"];
    // The renewed reply has to keep the scope and the subject of the first sign-in, although the
    // refresh form names neither.
    const auto renewed = Refresh(first);
    ASSERT_EQ(renewed.status, 200) << renewed.body;
    EXPECT_EQ(Body(renewed)["scope"], "public user offline_access");
    EXPECT_EQ(tokens.Authenticate("Bearer " + Body(renewed)["access_token"].get<std::string>()).sub,
              "user-42");
    EXPECT_EQ(Refresh(first).status, 400) << "a used refresh token is spent";

    const std::string second = Body(renewed)["refresh_token"];
    // The second token was issued at the old value of now and lives 1000 seconds, so this is the
    // first moment at which it must be refused. It has not been used before, so expiry is the sole
    // reason.
    now += 1000;
    EXPECT_EQ(Refresh(second).status, 400) << "expired";
    EXPECT_EQ(Refresh("").status, 400);
}

TEST_F(TokenServiceTest, LogoutNeedsAValidTokenAndEndsTheRefreshTokens) {
    const auto login = Body(Password("player@example.test", "correct horse"));
    HttpServerRequest logout;
    logout.method = "GET";
    // The request has no Authorization header yet; the same object is sent again below with one.
    EXPECT_EQ(tokens.Logout(logout).status, 401);
    logout.headers.emplace_back("Authorization", "Bearer " + login["access_token"].get<std::string>());
    EXPECT_EQ(tokens.Logout(logout).status, 204);
    // The refresh token was not used before the logout, so the refusal comes from the logout
    // itself.
    EXPECT_EQ(Refresh(login["refresh_token"]).status, 400);
}

TEST_F(TokenServiceTest, AuthenticateTellsMissingForgedAndExpiredApart) {
    const std::string token = tokens.IssueAccessToken("device-9", "public", 60);
    std::string forged = token;
    // Changes the first character of the signature, the part after the last dot. The last
    // character would be a poor choice: in unpadded Base64 it can hold unused bits, so a change
    // there might decode to the same bytes.
    char& changed = forged[forged.rfind('.') + 1];
    changed = changed == 'A' ? 'Q' : 'A';
    struct Case {
        std::string authorization;
        TokenService::AuthResult expected;
    };
    // The accepted forms include a lower-case scheme and extra spaces around the token. The token
    // signed with a random key is well formed and not yet expired, so the key alone makes it
    // Forged. A lifetime of 0 puts the expiry at now, which already counts as Expired.
    const Case cases[] = {
        {"", TokenService::AuthResult::Missing},
        {"Bearer", TokenService::AuthResult::Missing},
        {token, TokenService::AuthResult::Missing},  // no scheme word
        {"Bearer " + token, TokenService::AuthResult::Ok},
        {"bearer  " + token + " ", TokenService::AuthResult::Ok},
        {"Bearer " + forged, TokenService::AuthResult::Forged},
        {"Bearer " + JwtSigner::WithRandomKey().Sign({{"sub", "x"}, {"exp", now + 60}}),
         TokenService::AuthResult::Forged},
        {"Bearer " + tokens.IssueAccessToken("device-9", "public", 0), TokenService::AuthResult::Expired},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tokens.Authenticate(c.authorization).result, c.expected) << c.authorization;
    }
    EXPECT_EQ(TokenService::Unauthorized(TokenService::AuthResult::Expired).status, 401);
}

TEST_F(TokenServiceTest, RecordsKeepNoSecret) {
    const auto login = Body(Password("player@example.test", "correct horse"));
    Refresh(login["refresh_token"]);
    Guest(Basic(std::string("lumaro-guest:") + GUEST_PASSWORD));
    const std::string recorded = records.All().dump();
    // One record for each of the three grants above: password, refresh and guest. Without this
    // count, the search below would also pass on empty records.
    EXPECT_EQ(records.Count(RecordKind::Token), 3u);
    for (const std::string& secret :
         {std::string("correct horse"), std::string(GUEST_PASSWORD),
          login["refresh_token"].get<std::string>(), login["access_token"].get<std::string>()}) {
        EXPECT_EQ(recorded.find(secret), std::string::npos);
    }
}

}  // namespace
}  // namespace Lumaro::DevStack

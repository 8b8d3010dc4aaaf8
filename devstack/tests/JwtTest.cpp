/*
 * Signs tokens and gives them back to Verify, whole or altered, and compares the check result it
 * returns. Signers get a random key, so a token from one signer fails at another. The current time
 * is an argument of Verify, which keeps the expiry cases independent of the clock.
 */
#include "devstack/Jwt.h"

#include <gtest/gtest.h>

#include "platform/Crypto.h"

namespace Lumaro::DevStack {
namespace {

// Seconds, like the exp claim it is compared with; NOW + 60 is a token with a minute left.
constexpr int64_t NOW = 1'700'000'000;

TEST(JwtTest, SignedTokenVerifiesWithItsPayload) {
    const JwtSigner signer = JwtSigner::WithRandomKey();
    const std::string token = signer.Sign({{"sub", "player-1"}, {"scope", "public"}, {"exp", NOW + 60}});
    const auto result = signer.Verify(token, NOW);
    ASSERT_EQ(result.check, JwtSigner::Check::Valid);
    EXPECT_EQ(result.payload["sub"], "player-1");
    // The app reads the payload as the second dot-separated part, Base64url-decoded.
    const auto payload =
        platform::Base64UrlDecode(token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1));
    // The decoder's result has to be tested before it is dereferenced, since it may hold no value.
    ASSERT_TRUE(payload);
    EXPECT_EQ(nlohmann::json::parse(*payload)["scope"], "public");
}

TEST(JwtTest, RefusesEverythingButAnIntactCurrentToken) {
    const JwtSigner signer = JwtSigner::WithRandomKey();
    const std::string good = signer.Sign({{"sub", "a"}, {"exp", NOW + 60}});
    const std::string header = good.substr(0, good.find('.'));
    // The signature belongs to this header and payload together, so putting it behind another
    // payload must give BadSignature.
    const std::string signature = good.substr(good.rfind('.') + 1);
    const auto part = [](const nlohmann::json& j) { return platform::Base64UrlEncode(j.dump()); };

    struct Case {
        const char* name;
        std::string token;
        JwtSigner::Check expected;
    };
    // Expiry is exclusive: exp equal to NOW is already Expired. A token without exp is Malformed
    // although its signature is right, so a token cannot be issued to last for good. The swapped
    // payload has a valid header and expiry, which leaves the signature as the one thing wrong.
    const Case cases[] = {
        {"other payload, old signature",
         header + "." + part({{"sub", "b"}, {"exp", NOW + 60}}) + "." + signature,
         JwtSigner::Check::BadSignature},
        {"signed with another key", JwtSigner::WithRandomKey().Sign({{"sub", "a"}, {"exp", NOW + 60}}),
         JwtSigner::Check::BadSignature},
        {"alg none", part({{"alg", "none"}}) + "." + part({{"sub", "a"}, {"exp", NOW + 60}}) + ".",
         JwtSigner::Check::Malformed},
        {"two parts", header + "." + part({{"sub", "a"}}), JwtSigner::Check::Malformed},
        {"four parts", good + ".x", JwtSigner::Check::Malformed},
        {"not Base64url", "a*b.c*d.e*f", JwtSigner::Check::Malformed},
        {"no expiry", signer.Sign({{"sub", "a"}}), JwtSigner::Check::Malformed},
        {"expires now", signer.Sign({{"sub", "a"}, {"exp", NOW}}), JwtSigner::Check::Expired},
        {"expired", signer.Sign({{"sub", "a"}, {"exp", NOW - 1}}), JwtSigner::Check::Expired},
        {"empty", "", JwtSigner::Check::Malformed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(signer.Verify(c.token, NOW).check, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace Lumaro::DevStack

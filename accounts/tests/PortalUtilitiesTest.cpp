// The response utilities, the platform names and the token payload reader.
#include <gtest/gtest.h>

#include "accounts/AuthController.h"
#include "accounts/Portal.h"
#include "platform/Crypto.h"
#include "platform/testing/LogCapture.h"

namespace Lumaro::Client::Networking {
namespace {

// Checks helpers that need no server: reading and printing response headers, naming the platform
// and decoding a token's payload. The header tests share this hand-made answer, whose cookie and
// two ETag entries differing only in case provoke the special rules. Bad input is part of each
// contract here: a null response is reported in the log, and an unreadable token gives an empty
// optional.
platform::HttpResponse Exchange() {
    platform::HttpResponse r;
    r.url = "http://portal.example/api/v2/player/register";
    r.statusCode = 409;
    r.statusLine = "HTTP/1.1 409 Conflict";
    r.headers = {{"Content-Type", "application/json"},
                 {"Set-Cookie", "session=cookie-secret; HttpOnly"},
                 {"ETag", "\"v1\""},
                 {"etag", "\"v2\""}};
    return r;
}

TEST(PortalUtilitiesTest, ResponseHeaderLookupIgnoresCaseAndOffersTheStatusLine) {
    const platform::HttpResponse r = Exchange();
    // No header of that name exists in the answer; the name "status" is a special case that
    // returns the status line.
    EXPECT_EQ(Portal::GetWebRequestResponseHeader(&r, "status"), "HTTP/1.1 409 Conflict");
    EXPECT_EQ(Portal::GetWebRequestResponseHeader(&r, "ETAG"), "\"v1\"") << "the first of equal names";
    EXPECT_EQ(Portal::GetWebRequestResponseHeader(&r, "X-Missing"), "");
    // Has to exist before the call with null, or the message would go uncaptured.
    platform::testing::LogCapture log;
    EXPECT_EQ(Portal::GetWebRequestResponseHeader(nullptr, "status"), "");
    EXPECT_TRUE(log.Contains("Portal: GetWWWResponseHeader threw exception: "));
}

TEST(PortalUtilitiesTest, PrintedHeadersAreNumberedAndLeaveCookiesOut) {
    platform::testing::LogCapture log;
    const platform::HttpResponse r = Exchange();
    Portal::PrintWebRequestResponseHeaders(&r);
    // Numbers start at 1 in the order of the headers. The cookie keeps its place and its name and
    // loses only its value.
    EXPECT_TRUE(
        log.Contains("Portal: response headers for: http://portal.example/api/v2/player/register\n"
                     "1. [Content-Type, application/json]\n"
                     "2. [Set-Cookie, (not shown)]\n"
                     "3. [ETag, \"v1\"]\n"));
    EXPECT_FALSE(log.Contains("cookie-secret"));
    Portal::PrintWebRequestResponseHeaders(nullptr);
    EXPECT_TRUE(log.Contains("Portal: PrintWWWResponseHeaders threw exception: "));
}

TEST(PortalUtilitiesTest, PlatformNames) {
    // The desktop systems report themselves as Android; only a platform outside the known ones is
    // named as unsupported.
    const std::pair<RuntimePlatform, const char*> cases[] = {
        {RuntimePlatform::Android, "Android"},        {RuntimePlatform::LinuxDesktop, "Android"},
        {RuntimePlatform::WindowsDesktop, "Android"}, {RuntimePlatform::MacDesktop, "Android"},
        {RuntimePlatform::IPhonePlayer, "iPhone OS"}, {RuntimePlatform::Other, "not-supported"}};
    for (auto [platform, name] : cases)
        EXPECT_EQ(Portal::GetPlatform(platform), name);
}

// Payloads whose Base64url text needs "-" or "_" and lacks its padding.
TEST(PortalUtilitiesTest, TokenPayloadDecodesFromBase64Url) {
    // The lengths cover each padding case: {"sub":"a"} has 11 bytes and would need one padding
    // sign, "ab" makes 12 and needs none, "abc" makes 13 and needs two.
    for (std::string sub : {"a", "ab", "abc", "user>?>", "~~~~", "\xff\xfe"}) {
        SCOPED_TRACE(sub);
        // The last subject is not valid UTF-8, on which dump would throw by default. Replacing the
        // bad bytes alters the text, so the result is compared with the parsed payload and not
        // with the subject itself.
        std::string payload =
            nlohmann::json{{"sub", sub}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        std::string token =
            "Bearer eyJhbGciOiJIUzI1NiJ9." + platform::Base64UrlEncode(payload) + ".signature";
        auto decoded = Authentication::AuthController::DecodeTokenPayload(token);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ((*decoded)["sub"], nlohmann::json::parse(payload)["sub"]);
    }
    EXPECT_NE(platform::Base64UrlEncode(nlohmann::json{{"sub", "user>?>"}}.dump()).find_first_of("-_"),
              std::string::npos)
        << "the table covers the URL-safe characters";
    // Each of these must end in an empty result and not in an exception, from no text at all to a
    // middle part with characters outside the alphabet.
    for (const char* bad :
         {"", "Bearer nodots", "Bearer a.!!!.c", "Bearer a.bm90IGpzb24.c", "Bearer a.WzFd.c"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Authentication::AuthController::DecodeTokenPayload(bad).has_value());
    }
}

}  // namespace
}  // namespace Lumaro::Client::Networking

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "platform/Crypto.h"
#include "platform/Text.h"
#include "platform/testing/TempDirectory.h"

namespace platform {
namespace {

TEST(Md5, DigestIsTheBase64TextOfTheSixteenBytes) {
    EXPECT_EQ(Md5Base64(std::string_view("hello")), "XUFAKrxLKna5cZ2REBfFkg==");
    EXPECT_EQ(Md5Base64(std::string_view("")), "1B2M2Y8AsgTpgAmY7PhCfg==");
    // The hexadecimal form of the same digest is a different text: it never matches.
    EXPECT_NE(Md5Base64(std::string_view("hello")), "5d41402abc4b2a76b9719d911017c592");
    Md5Digest d = Md5(std::string_view("hello"));
    EXPECT_EQ(d[0], 0x5d);
    EXPECT_EQ(d[15], 0x92);
}

TEST(Md5, StreamAndFileAgreeWithOneShot) {
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 31 + (i >> 9));
    Md5Stream stream;
    for (size_t at = 0; at < data.size(); at += 7777)
        stream.Update(data.data() + at, std::min<size_t>(7777, data.size() - at));
    EXPECT_EQ(stream.Finish(), Md5(data));
    platform::testing::TempDirectory dir;
    std::ofstream(dir / "f", std::ios::binary) << data;
    EXPECT_EQ(Md5Base64OfFile(dir / "f"), Md5Base64(data));
    EXPECT_EQ(Md5Base64OfFile(dir / "absent"), std::nullopt);
}

TEST(Sha256, KnownDigests) {
    // The Base64 text of the published test vectors ("abc", and nothing).
    const auto base64 = [](std::string_view data) {
        const auto d = Sha256(data);
        return Base64Encode(std::span<const std::uint8_t>(d.data(), d.size()));
    };
    EXPECT_EQ(base64("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
    EXPECT_EQ(base64(""), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

TEST(Base64, StandardAlphabetWithAndWithoutPadding) {
    struct Case {
        std::string bytes, text;
    };
    // RFC 4648 section 10, plus bytes that need "+" and "/".
    for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                          Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"},
                          Case{"\xfb\xff\xbf", "+/+/"}, Case{std::string("\0\0", 2), "AAA="}}) {
        EXPECT_EQ(Base64Encode(std::string_view(c.bytes)), c.text);
        EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
        std::string unpadded = c.text.substr(0, c.text.find('='));
        EXPECT_EQ(Base64Decode(unpadded), c.bytes) << unpadded;
    }
    for (const char* bad : {"Zg=", "Z", "Zm9v!", "Zm 9v", "Zg==Zg==", "-_8=", "Zm9v===="}) {
        EXPECT_EQ(Base64Decode(bad), std::nullopt) << bad;
    }
}

TEST(Base64, UrlSafeAlphabetDecodesUnpaddedTokenPayloads) {
    EXPECT_EQ(Base64UrlEncode(std::string_view("\xfb\xff\xbf\xfb")), "-_-_-w");
    EXPECT_EQ(Base64UrlEncode(std::string_view("\xfb\xff\xbf\xfb"), true), "-_-_-w==");
    EXPECT_EQ(Base64UrlDecode("-_-_-w"), "\xfb\xff\xbf\xfb");
    EXPECT_EQ(Base64UrlDecode("-_-_-w=="), "\xfb\xff\xbf\xfb");
    EXPECT_EQ(Base64UrlDecode("+/+/"), std::nullopt);  // the other alphabet
    // A token payload whose text has both "-" and "_" and a length that is not a multiple of four.
    std::string payload = "eyJuIjoifn5-Pz8_Pj4-In0";
    const std::string json = R"({"n":"~~~???>>>"})";
    EXPECT_EQ(Base64UrlDecode(payload), json);
    EXPECT_EQ(Base64UrlEncode(json), payload);
}

TEST(Guid, VersionFourTextsAreDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string g = NewGuid();
        ASSERT_TRUE(IsGuidText(g)) << g;
        ASSERT_EQ(g, ToLowerAscii(g));
        ASSERT_EQ(g[14], '4');
        ASSERT_NE(std::string("89ab").find(g[19]), std::string::npos);
        seen.insert(g);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace platform

// Text helpers, header and query helpers, loopback hosts and JSON record helpers (std only).
#include <gtest/gtest.h>

#include "platform/HttpClient.h"
#include "platform/HttpServer.h"
#include "platform/Json.h"
#include "platform/Reachability.h"
#include "platform/Text.h"

namespace platform {
namespace {

TEST(PercentEncoding, KeepsUnreservedAndEscapesUtf8Bytes) {
    // The asset store's request body: {"uid": "UID"} with every reserved character escaped.
    EXPECT_EQ(PercentEncode(R"({"uid": "ab-1"})"), "%7B%22uid%22%3A%20%22ab-1%22%7D");
    EXPECT_EQ(PercentEncode("AZaz09-._~"), "AZaz09-._~");
    // The accented letter becomes its two UTF-8 bytes, each escaped. A literal plus must become
    // %2B, or a form decoder would read it as a space.
    EXPECT_EQ(PercentEncode("caf\xC3\xA9 + /"), "caf%C3%A9%20%2B%20%2F");
    // The second argument selects the form style, where a space is written as a plus; decoding
    // needs the same argument to turn it back.
    EXPECT_EQ(PercentEncode("a b", true), "a+b");
    EXPECT_EQ(PercentDecode("caf%c3%A9%20x+y"), "caf\xC3\xA9 x+y");
    EXPECT_EQ(PercentDecode("x+y", true), "x y");
    // A percent sign without two hex digits after it stays as it is, so broken input comes through
    // unchanged instead of failing.
    EXPECT_EQ(PercentDecode("100%"), "100%");
    EXPECT_EQ(PercentDecode("%zz%4"), "%zz%4");
    EXPECT_EQ(PercentDecode(PercentEncode("\x01\xff mixed/?&=")), "\x01\xff mixed/?&=");
}

TEST(Text, CaseAndGuidHelpers) {
    EXPECT_TRUE(EqualsIgnoreCase("Content-Type", "content-TYPE"));
    EXPECT_FALSE(EqualsIgnoreCase("Content-Type", "Content-Typ"));
    EXPECT_TRUE(ContainsIgnoreCase("HTTP/1.1 401 Unauthorized", "unauthorized"));
    // Just A to Z change; the two bytes of the accented capital are left alone, which keeps the
    // UTF-8 intact.
    EXPECT_EQ(ToLowerAscii("AbC\xC3\x89"), "abc\xC3\x89");
    std::array<std::uint8_t, 16> bytes{0x0f, 0x8f, 0xad, 0x5b, 0xd9, 0xcb, 0x46, 0x9f,
                                       0xa1, 0x65, 0x70, 0x86, 0x77, 0x28, 0x95, 0x0e};
    // The bytes are printed in array order, with none of the leading groups swapped.
    EXPECT_EQ(FormatGuid(bytes), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_TRUE(IsGuidText("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    // The right 32 digits are not enough: the hyphens are required. The next case fails for its
    // last letter, g, which is no hex digit.
    EXPECT_FALSE(IsGuidText("0f8fad5bd9cb469fa16570867728950e"));
    EXPECT_FALSE(IsGuidText("0f8fad5b-d9cb-469f-a165-70867728950g"));
}

TEST(Text, SplitKeepsEmptyPiecesAndHtmlEscapesEveryMarkupCharacter) {
    // There is one piece more than there are separators, so empty text gives one empty piece and
    // "&x&" gives three.
    EXPECT_EQ(Split("", '&'), std::vector<std::string>{""});
    EXPECT_EQ(Split("a=1&b", '&'), (std::vector<std::string>{"a=1", "b"}));
    EXPECT_EQ(Split("&x&", '&'), (std::vector<std::string>{"", "x", ""}));
    // Both kinds of quote are escaped, so the result also fits inside an attribute quoted either
    // way.
    EXPECT_EQ(EscapeHtml(R"(<a href="x" title='y'>&</a>)"),
              "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;");
}

TEST(HttpHelpers, HeadersQueriesAndForms) {
    HttpHeaders headers = {{"ETag", "\"abc\""}, {"Set-Cookie", "a=1"}, {"set-cookie", "b=2"}};
    EXPECT_EQ(FindHeader(headers, "etag"), "\"abc\"");
    EXPECT_EQ(FindHeader(headers, "SET-COOKIE"), "a=1");  // the first one
    EXPECT_EQ(FindHeader(headers, "missing"), "");
    // Setting a header replaces each entry of that name, whatever its case: the two cookies become
    // one, and three entries become two.
    SetHeader(headers, "Set-Cookie", "c=3");
    EXPECT_EQ(headers.size(), 2u);
    EXPECT_EQ(FindHeader(headers, "set-cookie"), "c=3");

    HttpResponse response;
    response.statusLine = "HTTP/1.1 304 Not Modified";
    // A real header called Status must not hide the status line, which is what a lookup of that
    // name returns.
    response.headers = {{"Status", "not the status line"}};
    EXPECT_EQ(response.Header("STATUS"), "HTTP/1.1 304 Not Modified");

    // The text has five pieces between its separators; the empty one is skipped, which leaves
    // four. A piece is split at its first equals sign, so time gets "1=2".
    auto query = ParseQuery("type=log&msg=a%20b+c&&noValue&time=1=2");
    ASSERT_EQ(query.size(), 4u);
    EXPECT_EQ(query[1], (std::pair<std::string, std::string>{"msg", "a b c"}));
    EXPECT_EQ(query[2], (std::pair<std::string, std::string>{"noValue", ""}));
    EXPECT_EQ(query[3], (std::pair<std::string, std::string>{"time", "1=2"}));

    EXPECT_EQ(UrlEncodedForm().Add("dummy", "dummy").Encode(), "dummy=dummy");
    // A name added twice is sent twice, in the order added, and separators inside a value are
    // escaped so that they cannot start a new field.
    EXPECT_EQ(UrlEncodedForm().Add("a b", "x=y&z").Add("a b", "2").Encode(), "a+b=x%3Dy%26z&a+b=2");
    EXPECT_NE(MultipartForm().Boundary(), MultipartForm().Boundary());
}

TEST(Reachability, LoopbackHosts) {
    struct Case {
        const char* text;
        bool loopback;
    };
    for (const Case& c :
         {Case{"http://127.0.0.1:8393/", true}, Case{"https://localhost/api", true},
          Case{"http://LOCALHOST:1", true}, Case{"http://[::1]:80/x", true}, Case{"127.10.0.1", true},
          Case{"http://user@127.0.0.1/", true}, Case{"http://127.0.0.1.example.com/", false},
          Case{"https://portal.example.com/", false}, Case{"http://10.0.0.1/", false},
          Case{"http://[::2]/", false}, Case{"", false}}) {
        EXPECT_EQ(IsLoopbackHost(c.text), c.loopback) << c.text;
    }
}

// The defaults are neither empty nor zero, so a field left alone can be told from one that was
// cleared.
struct Record {
    std::string Name = "default";
    int Count = 7;
    std::vector<std::string> Tags;
    std::string Md5;
};

// The JSON library finds this function and to_json by argument type, so they must stay in the
// namespace of Record. Fields whose key is absent or null are not touched.
void from_json(const nlohmann::json& j, Record& r) {
    Json::Read(j, "name", r.Name);
    Json::Read(j, "count", r.Count);
    Json::Read(j, "tags", r.Tags);
    Json::ReadIgnoreCase(j, "Md5", r.Md5);
}

// The ordered JSON type keeps the keys as listed here; the plain one would sort them and change
// the dumped text.
void to_json(nlohmann::ordered_json& j, const Record& r) {
    j = {{"name", r.Name}, {"count", r.Count}, {"tags", r.Tags}, {"Md5", r.Md5}};
}

TEST(JsonRecords, MissingKeysKeepDefaultsUnknownKeysAreIgnored) {
    auto r = Json::Parse<Record>(R"({"count": 3, "unknown": {"deep": 1}, "MD5": "XUFA", "name": null})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Name, "default");  // null keeps the default too
    EXPECT_EQ(r->Count, 3);
    EXPECT_TRUE(r->Tags.empty());
    EXPECT_EQ(r->Md5, "XUFA");  // matched without regard to case

    std::string error;
    // A value of the wrong type fails the whole record instead of falling back to the default, and
    // the reason goes to the error text.
    EXPECT_FALSE(Json::Parse<Record>(R"({"count": "three"})", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(Json::Parse<Record>("{not json", &error));
    EXPECT_FALSE(Json::Parse<Record>("[]"));  // not an object: no record either
    // An array is accepted when a list is asked for, and each element gets the defaults for its
    // own missing keys.
    auto list = Json::Parse<std::vector<Record>>(R"([{"name": "a"}, {"count": 1}])");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->at(0).Name, "a");
    EXPECT_EQ(list->at(1).Count, 1);

    Record out;
    out.Tags = {"b", "a"};
    EXPECT_EQ(Json::Dump(out), R"({"name":"default","count":7,"tags":["b","a"],"Md5":""})");
}

}  // namespace
}  // namespace platform

// The texts the app evaluates in the web client.
#include "game_host/WebClientBridge.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/Crypto.h"

namespace Lumaro::Client::GameHost::WebClientBridge {
namespace {

TEST(WebClientBridgeTest, SingleQuotedLiteralsDenoteExactlyTheirText) {
    // Each pair holds the raw text and the body expected between the single quotes, without the
    // quotes themselves. The explicit length 5 keeps the zero byte, which would otherwise end the
    // text after "nul". Bytes that are not valid UTF-8 are replaced one by one, so the three bytes
    // of the surrogate give three replacement characters.
    const std::pair<std::string, std::string> cases[] = {
        {"plain text", "plain text"},
        {"it's", "it\\'s"},
        {R"(say "hi")", R"(say \"hi\")"},
        {R"(C:\games\)", R"(C:\\games\\)"},
        {"line\nbreak\r\n", "line\\nbreak\\r\\n"},
        {"tab\tend", "tab\\tend"},
        {std::string("nul\0x", 5), "nul\\u0000x"},
        {"\x1b[31m\x7f", "\\u001b[31m\\u007f"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // other text stays as it is
        {"a\xe2\x80\xa8z\xe2\x80\xa9", "a\\u2028z\\u2029"},        // line and paragraph separators
        {"c1\xc2\x85", "c1\\u0085"},                               // a C1 control
        {"bad\xff\xc3", "bad\\ufffd\\ufffd"},                      // not UTF-8
        {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},                 // an encoded surrogate
        {"'); alert(1); ('", "\\'); alert(1); (\\'"},
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(EscapeSingleQuoted(text), escaped) << text;
}

// Gender and Carrier are left unset so that the expected texts can show them as null. The nickname
// holds both kinds of quote, because each is escaped differently on its way into JSON and then
// into a script literal.
PlayerInfoData Player() {
    PlayerInfoData info;
    info.AvatarId = 7;
    info.NicknameId = 42;
    info.Nickname = "O'Brien \"Bo\"";
    info.Device.DeviceId = "dev-1";
    info.Device.DeviceOSType = "Linux";
    info.Device.DeviceOSVersion = "6.1";
    info.Device.AppVersion = "1.2.3";
    return info;
}

// Whole texts are compared, not parsed JSON, so a changed key order or an added space fails here.
// In the script the nickname's double quote is escaped twice: JSON turns it into a backslash and a
// quote, then the literal escapes both of those, giving three backslashes and a quote.
TEST(WebClientBridgeTest, PlayerInfoIsCompactInItsOrderWithAbsentTextsAsNull) {
    EXPECT_EQ(
        PlayerInfoJson(Player()),
        R"({"AvatarId":7,"NicknameId":42,"Nickname":"O'Brien \"Bo\"","Gender":null,)"
        R"("Device":{"DeviceId":"dev-1","DeviceOSType":"Linux","DeviceOSVersion":"6.1","AppVersion":"1.2.3",)"
        R"("Carrier":null}})");
    // The apostrophe and the JSON's own escapes survive the trip through the literal.
    EXPECT_EQ(
        PlayerInfoScript(Player()),
        R"(lumaro.playerInfo.load('{\"AvatarId\":7,\"NicknameId\":42,\"Nickname\":\"O\'Brien \\\"Bo\\\"\",)"
        R"(\"Gender\":null,\"Device\":{\"DeviceId\":\"dev-1\",\"DeviceOSType\":\"Linux\",)"
        R"(\"DeviceOSVersion\":\"6.1\",\"AppVersion\":\"1.2.3\",\"Carrier\":null}}', 'dev-1');)");
}

TEST(WebClientBridgeTest, ScriptsForThePage) {
    // The address is the base, the user part and the file name joined with slashes. The expected
    // text has no space before the address argument, unlike the arguments before it.
    EXPECT_EQ(AddImageScript(1001, "Buzzer", "background", "http://127.0.0.1:8393/WebAssetStore", "uid-1",
                             "bg.png"),
              "addImage(1001, 'Buzzer', 'background','http://127.0.0.1:8393/WebAssetStore/uid-1/bg.png');");
    // The number goes in bare, so a negative one needs no quotes, while an apostrophe in the
    // template, the tag or the file name has to be escaped.
    EXPECT_EQ(AddImageScript(-3, "it's", "t'ag", "http://h/WebAssetStore", "u", "f'.jpg"),
              "addImage(-3, 'it\\'s', 't\\'ag','http://h/WebAssetStore/u/f\\'.jpg');");
    // Here the numeric id is passed as a quoted string, whereas addImage gets it as a bare number.
    EXPECT_EQ(LoadGameScript("buzzer", "room-1", 1001), "lumaro.loadGame('buzzer', 'room-1', '1001');");
    // The message is itself JSON and travels as a string. Its two backslashes become four, and its
    // final line break becomes a backslash and an n, since a real line break would end the literal
    // early.
    EXPECT_EQ(BusDataScript("{\"q\":\"it's\\\\\"}\n"),
              "lumaro.coraxMessaging.clientMessage('OnBusData', '{\\\"q\\\":\\\"it\\'s\\\\\\\\\\\"}\\n');");
    // Whole numbers keep a decimal part: 0 is written as 0.0 and -1 as -1.0.
    EXPECT_EQ(AccelerationScript(0, -1, 0.5),
              "lumaro.coraxMessaging.clientMessage('acceleration', "
              "'{\\\"x\\\":0.0,\\\"y\\\":-1.0,\\\"z\\\":0.5}');");
}

TEST(WebClientBridgeTest, GameStartDataGoesInAsAJsonValueNeverAsScript) {
    // The spaces vanish, so the value is written anew and not copied, yet gameTemplate stays ahead
    // of contentId: the keys keep their input order and are not sorted.
    EXPECT_EQ(ControllerInfoScript(R"({ "gameTemplate" : "buzzer", "contentId":"1001", "n": [1, 2] })"),
              R"(lumaro.controllerInfo = {"gameTemplate":"buzzer","contentId":"1001","n":[1,2]})");
    // The six-character escape in the input comes out as the real separator character, in its
    // three UTF-8 bytes.
    EXPECT_EQ(ControllerInfoScript(R"({"title":"</script>\u2028"})"),
              "lumaro.controllerInfo = {\"title\":\"</script>\xe2\x80\xa8\"}");
    // A text that merely begins with valid JSON, here the number 1, is refused as a whole.
    EXPECT_EQ(ControllerInfoScript("1; alert(1)"), std::nullopt);
    EXPECT_EQ(ControllerInfoScript(""), std::nullopt);
}

TEST(WebClientBridgeTest, BridgeScriptIsTheWebClientsTextByteForByte) {
    const std::string& script = BridgeScript();
    EXPECT_EQ(script.size(), 767u);
    EXPECT_EQ(script.find('\t'), 354u);
    // The search restarts one past the tab at 354, so this proves that there is exactly one tab.
    EXPECT_EQ(script.find('\t', 355), std::string::npos);
    EXPECT_EQ(platform::Md5Base64(script), "vylz5TLwe+pfI00l8O1bQA==");
    EXPECT_TRUE(
        script.starts_with("function addImage(game_instance_id, game_template, asset_tag, asset_url) { "));
    EXPECT_TRUE(script.ends_with("lumaro.imageCache.load(asset_url); }"));
}

TEST(WebClientBridgeTest, OnlyPicturesAreRegistered) {
    // Case does not matter and only the last extension counts, so a.png.mp4 is no picture. A bare
    // "png" without a dot is refused too.
    const std::pair<const char*, bool> cases[] = {
        {"a.png", true},     {"a.PNG", true},      {"a.jpg", true}, {"b.JPEG", true}, {"c.Jpeg", true},
        {"clip.mp4", false}, {"a.png.mp4", false}, {"png", false},  {"a.gif", false}, {"", false},
    };
    for (const auto& [name, image] : cases)
        EXPECT_EQ(IsImageFile(name), image) << name;
}

TEST(WebClientBridgeTest, BrowserAddressIsTheRawTextAfterTheLastUrlArgument) {
    // Everything after the last "url=" is taken unchanged, including further parameters and
    // percent escapes. A missing argument and an empty one both give an empty text.
    const std::pair<const char*, const char*> cases[] = {
        {"lumaro://launch_browser?url=https://a.example/x?y=1", "https://a.example/x?y=1"},
        {"lumaro://launch_browser?url=https://a.example/?q=1&url=https://b.example/e%20v.ics",
         "https://b.example/e%20v.ics"},
        {"lumaro://launch_browser?url=", ""},
        {"lumaro://launch_browser?x=1", ""},
    };
    for (const auto& [raw, url] : cases)
        EXPECT_EQ(LaunchBrowserUrl(raw), url) << raw;
}

}  // namespace
}  // namespace Lumaro::Client::GameHost::WebClientBridge

// The session's wire texts and records: the hand-built JSON bodies keep their fixed spacing and
// escape what they carry, the logged copies lose the credential, and answers that do not parse or
// lack what the join reads next are failures, never crashes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/JsonText.h"
#include "session/PlayerInfoLateJoin.h"
#include "session/RoomRecords.h"

namespace Lumaro::Client::Networking {
namespace {

// The expected text is compared character by character, so it pins the key order and the spacing
// as well as the values. The record is filled by position, so reordering the struct's fields would
// change what this test means.
TEST(PlayerInfoMessage, ExactTextAndEscaping) {
    PlayerInfoLateJoin record{"dev-1", "Ann", 12, 3, "Bearer abc.def"};
    EXPECT_EQ(
        PlayerInfoMessage(record),
        R"({ "102" : {"_deviceId":"dev-1","_nickname":"Ann","_nicknameId":12,"_avatarId":3,"jwt":"Bearer abc.def"}})");
    EXPECT_EQ(ToJsonText(record, false),
              R"({"_deviceId":"dev-1","_nickname":"Ann","_nicknameId":12,"_avatarId":3})");

    // The nickname holds a quote, a backslash and a line break. The expected text is a raw
    // literal, so \n there is the two-character JSON escape, not a line break.
    record._nickname = "Say \"hi\"\\\n";
    EXPECT_EQ(ToJsonText(record, false),
              R"({"_deviceId":"dev-1","_nickname":"Say \"hi\"\\\n","_nicknameId":12,"_avatarId":3})");
}

TEST(RoomRequestBodies, FixedSpacingAndEscapedIds) {
    struct Case {
        std::vector<std::string> uids;
        std::string body;
    };
    // No asset, one, several, and ids that need escaping. The empty case differs in spacing,
    // because the blank after the bracket is removed where otherwise a comma would be.
    const std::vector<Case> cases = {
        {{}, R"({"uid": [] })"},
        {{"a"}, R"({"uid": [ "a"] })"},
        {{"a", "b-2"}, R"({"uid": [ "a","b-2"] })"},
        {{"x\"y", "back\\slash"}, R"({"uid": [ "x\"y","back\\slash"] })"},
    };
    for (const auto& c : cases) {
        std::vector<Data::GameAssetData> assets;
        // Only the uid, the last value, reaches the request body; the other values are fillers.
        for (const auto& uid : c.uids)
            assets.push_back(Data::GameAssetData{"tag", "image", 1, "quiz", uid});
        EXPECT_EQ(AssetManifestRequestBody(assets), c.body);
        // Checks the expected text itself: parse throws on malformed JSON by default, which would
        // fail the test.
        EXPECT_FALSE(nlohmann::json::parse(c.body).is_discarded());
    }
    EXPECT_EQ(ConnectionStatusBody("user-1", true), R"({"userId": "user-1", "connected": "True"})");
    EXPECT_EQ(ConnectionStatusBody("u\"1", false), R"({"userId": "u\"1", "connected": "False"})");
}

TEST(WithoutJwt, DropsEveryJwtMemberAndKeepsOtherTextAsItIs) {
    struct Case {
        std::string text, logged;
    };
    // Text with a "jwt" member is written out again in compact form, so { "102" : becomes {"102":,
    // with the other keys in their old order. The member is found at any depth shown here, inside
    // arrays too. Text without one comes back unchanged, even when it is not JSON.
    const std::vector<Case> cases = {
        {R"({ "a" : 1})", R"({ "a" : 1})"},  // spacing kept when there is nothing to drop
        {"not json", "not json"},
        {R"({ "102" : {"_deviceId":"d","jwt":"Bearer x"}})", R"({"102":{"_deviceId":"d"}})"},
        {R"([{"jwt":"a"},{"b":{"jwt":"c"}}])", R"([{},{"b":{}}])"},
        {R"({"PlayerID":"p","DeviceID":"d","jwt":"Bearer x"})", R"({"PlayerID":"p","DeviceID":"d"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithoutJwt(c.text), c.logged) << c.text;
}

TEST(DispatchAnswer, ReadsTheRoomAndItsServicesOrFails) {
    std::string error;
    // "RoomId" and "APPCONFIG" differ in case from the names the reader asks for, so this also
    // covers matching without regard to case. "ChatPort" is left out and must keep its default.
    auto data = ParseDispatchAnswer(
        R"({"type":"success","data":{"RoomId":"room-1","APPCONFIG":{"assetManagerUrl":"http://a","gameRoomUrl":"http://r","packageServiceUrl":"http://p"},"ChatConfig":{"ChatURL":"chat.example"}}})",
        &error);
    ASSERT_TRUE(data) << error;
    EXPECT_EQ(data->RoomId, "room-1");
    EXPECT_EQ(data->AppConfig.AssetManagerUrl, "http://a");
    EXPECT_EQ(data->AppConfig.GameRoomUrl, "http://r");
    EXPECT_EQ(data->AppConfig.PackageServiceUrl, "http://p");
    EXPECT_EQ(data->ChatConfig.ChatURL, "chat.example");
    EXPECT_EQ(data->ChatConfig.ChatPort, ChatConfig::DEFAULT_CHAT_PORT);

    // The cases stop at different checks: text that is no dispatch response, an answer with no
    // data or an empty room id, a room without "appConfig", and members of the wrong type.
    for (const char* bad :
         {"", "not json", "[]", R"({"type":"success"})", R"({"data":null})", R"({"data":{"roomId":""}})",
          R"({"data":{"roomId":"r"}})", R"({"data":{"roomId":5}})",
          R"({"data":{"roomId":"r","appConfig":{"gameRoomUrl":7}}})"}) {
        // Cleared on each round so that a message left by the case before can't pass for this
        // one's.
        error.clear();
        EXPECT_FALSE(ParseDispatchAnswer(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(RoomAnswer, MissingResourcesCountAsEmptyAndMissingRecordsFail) {
    std::string error;
    auto room = ParseRoomAnswer(R"({"data":{"id":"r","data":{"name":"Demo","joincode":"ABC"}}})", &error);
    ASSERT_TRUE(room) << error;
    EXPECT_EQ(room->Name, "Demo");
    EXPECT_EQ(room->JoinCode, "ABC");
    EXPECT_TRUE(room->ResourceData.Assets.empty());

    // The outer record has no "id" here, which is no failure, and "resources" has no "assets",
    // which counts as an empty list.
    room = ParseRoomAnswer(
        R"({"data":{"data":{"resources":{"game_templates":[{"game_template":"quiz"}],"templates_instances":{"7":"quiz"}}}}})",
        &error);
    ASSERT_TRUE(room) << error;
    EXPECT_TRUE(room->ResourceData.Assets.empty());
    ASSERT_EQ(room->ResourceData.GameTemplates.size(), 1u);

    // Covers each way out of ParseRoomAnswer: no JSON object, no room record, no inner data, and a
    // record that throws while being read, as "assets" does when it is an object.
    for (const char* bad : {"", "<html>", "[]", "{}", R"({"data":{"id":"r"}})", R"({"data":"x"})",
                            R"({"data":{"data":{"resources":{"assets":{}}}}})"}) {
        EXPECT_FALSE(ParseRoomAnswer(bad, &error)) << bad;
    }
}

TEST(OutsideJson, DeepNestingAndNumbersOutOfRangeAreMalformed) {
    // 80000 nested arrays, far beyond the limit of 256 levels that the message names. They sit in
    // turn in a value that is read as a whole, in a field that expects text, and in the unknown
    // member "x", so the limit holds for ignored members as well.
    const std::string deep = std::string(80000, '[') + std::string(80000, ']');
    EXPECT_FALSE(ParseBusAnswer(R"({"data":{"data":{"TCP":{"a":)" + deep + "}}}}"));
    std::string error;
    EXPECT_FALSE(ParseRoomAnswer(R"({"data":{"data":{"name":)" + deep + "}}}", &error));
    EXPECT_FALSE(ParseDispatchAnswer(R"({"data":{"roomId":"r","appConfig":{},"x":)" + deep + "}}", &error));
    // Checked after the dispatcher call because ParseDispatchAnswer appends the parser's reason to
    // its message, while ParseRoomAnswer reports unparsable text with a fixed one.
    EXPECT_NE(error.find("nested deeper than 256 levels"), std::string::npos) << error;
    // The log copy of a credential-carrying text that cannot be looked into shows none of it.
    EXPECT_EQ(WithoutJwt(R"({"jwt":"secret","x":)" + deep + "}").find("secret"), std::string::npos);

    // The port is an int32_t, so 2147483648 is one above the largest value and -2147483649 one
    // below the smallest. The exponent forms are out of range too, and NaN is not a JSON number at
    // all.
    for (const char* port : {"1e300", "-1e300", "2147483648", "-2147483649", "1e10", "NaN"}) {
        SCOPED_TRACE(port);
        const std::string body =
            std::string(R"({"data":{"roomId":"r","appConfig":{},"ChatConfig":{"ChatPort":)") + port + "}}}";
        EXPECT_FALSE(ParseDispatchAnswer(body, &error));
    }
    // The largest int32_t value is still accepted.
    auto data = ParseDispatchAnswer(
        R"({"data":{"roomId":"r","appConfig":{},"ChatConfig":{"ChatPort":2147483647}}})", &error);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->ChatConfig.ChatPort, 2147483647);
    // A number written with a fraction is accepted when its value is whole: 6697.0 reads as 6697.
    data = ParseDispatchAnswer(R"({"data":{"roomId":"r","appConfig":{},"ChatConfig":{"ChatPort":6697.0}}})",
                               &error);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->ChatConfig.ChatPort, 6697);
}

TEST(BusAnswer, ConnectionStringAsTextOrObject) {
    EXPECT_EQ(ParseBusAnswer(R"({"data":{"name":"b","data":{"TCP":"127.0.0.1:4000"}}})"), "127.0.0.1:4000");
    // The outer key matches in lower case, and the object comes back whole as text; the address
    // inside it is not taken out.
    EXPECT_EQ(ParseBusAnswer(R"({"data":{"data":{"tcp":{"TCP":"h:1"}}}})"), R"({"TCP":"h:1"})");
    // A null "TCP" counts as not sent, while the number 5 is neither text nor object and fails the
    // conversion; the caller sees an absent result for both.
    for (const char* none : {"", "nope", "{}", R"({"data":{}})", R"({"data":{"data":{}}})",
                             R"({"data":{"data":{"TCP":null}}})", R"({"data":{"data":{"TCP":5}}})"}) {
        EXPECT_FALSE(ParseBusAnswer(none)) << none;
    }
}

}  // namespace
}  // namespace Lumaro::Client::Networking

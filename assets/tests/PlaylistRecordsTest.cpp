/*
 * Checks how playlist, manifest and web asset JSON is read into records, and how playlist records
 * are regrouped into a container for mobile clients. The container nests by platform, template
 * name, game instance id and asset type, down to a list of assets. Create builds it from separate
 * asset and template lists, while Convert starts from a parsed playlist and gives no result when
 * there is nothing to build from. A finished container can be written as JSON and read back.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "assets/AssetManifestData.h"
#include "assets/CommonMobileObjects.h"
#include "assets/ResourceData.h"
#include "assets/WebAssetInfo.h"
#include "platform/Json.h"

namespace {

using namespace Lumaro::Client;
using namespace CommonMobileObjects;
using Container = LiteMobilePlaylistResourcesContainer;

TEST(PlaylistRecords, ReadTheRoomPlaylistAndTheAssetManifest) {
    const char* playlist = R"({
        "assets": [{"asset_tag": "bg", "asset_type": "image", "game_instance_id": 12, "game_template": "Quiz",
                    "uid": "u1", "unknown": 1}],
        "GAME_TEMPLATES": [{"game_template": "Quiz"}, {}],
        "templates_instances": {"12": "Quiz", "13": null, "x": "Buzzer"}
    })";
    // ordered_json keeps object members in the order of the text, whereas the default json type
    // sorts them by key. That matters for TemplateInstances, which is a list of pairs and not a
    // map.
    auto r = platform::Json::Parse<Data::ResourceData, nlohmann::ordered_json>(playlist);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->Assets.size(), 1u);
    EXPECT_EQ(r->Assets[0].AssetTag, "bg");
    EXPECT_EQ(r->Assets[0].GameInstanceId, 12);
    EXPECT_EQ(r->Assets[0].GameTemplate, "Quiz");
    ASSERT_EQ(r->GameTemplates.size(), 2u) << "keys ignore letter case";
    // An empty object still yields an entry, with its missing members left empty.
    EXPECT_EQ(r->GameTemplates[1].GameTemplate, "");
    // The member "13" is dropped because its value is null. The key "x" stays, since keys are held
    // as text and need not be numbers.
    EXPECT_EQ(r->TemplateInstances,
              (std::vector<std::pair<std::string, std::string>>{{"12", "Quiz"}, {"x", "Buzzer"}}));
    // Missing lists are no error; they simply come out empty.
    auto empty = platform::Json::Parse<Data::ResourceData>("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->Assets.empty() && empty->GameTemplates.empty() && empty->TemplateInstances.empty());

    auto manifest = platform::Json::Parse<Data::AssetManifestData>(
        R"({"type": "ok", "Message": "m", "Data": [{"uid": "u1", "assetMD5": "abc==", "storageUrl": "http://s/u1",
            "etag": "e", "fileName": "bg.png"}]})");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->Type, "ok");
    ASSERT_EQ(manifest->Data.size(), 1u);
    EXPECT_EQ(manifest->Data[0].Md5, "abc==");
    EXPECT_EQ(manifest->Data[0].StorageUrl, "http://s/u1");
    EXPECT_EQ(manifest->Data[0].FileName, "bg.png");

    // The id is the text "12" and not the number 12. It is not converted, and one such member
    // makes the whole read fail.
    EXPECT_FALSE(platform::Json::Parse<Data::ResourceData>(R"({"assets": [{"game_instance_id": "12"}]})"))
        << "a member of the wrong type fails the read";

    auto info = platform::Json::Parse<Networking::WebAssetInfo>(
        R"({"uid": "p1", "displayname": "The Quiz", "NAME": "Quiz", "url": "http://s/q", "md5": "d", "version": "1.2"})");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Uid, "p1");
    EXPECT_EQ(info->DisplayName, "The Quiz");
    EXPECT_EQ(info->Name, "Quiz");
    EXPECT_EQ(info->Version, "1.2");
}

TEST(CommonMobileObjects, DeviceTypesMapToPlatformsIgnoringCase) {
    struct Case {
        std::optional<std::string> type;
        std::optional<std::string> platform;
    };
    // Expected results, where QNX counts as android in either letter case. An unknown or absent
    // type gives no platform.
    const Case cases[] = {
        {"Android", "android"},  {"IPHONE OS", "ios"},
        {"iPhone OS", "ios"},    {"Windows Phone", "windowsphone"},
        {"QNX", "android"},      {"qnx", "android"},
        {"Linux", std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(Container::GetUsedDeviceType(c.type, &error), c.platform) << c.type.value_or("<null>");
        // The message repeats the type as it was passed in, for example "unsupported device type
        // Linux.", and shows "<null>" for an absent one.
        if (!c.platform) {
            EXPECT_EQ(error, "unsupported device type " + c.type.value_or("<null>") + ".");
        }
    }
}

TEST(CommonMobileObjects, AssetsAreFiledUnderTheirTemplateOnEveryPlatform) {
    MobileGameTemplate quizAndroid{"Quiz", "md5-a", "android", "t1", "http://a/quiz"};
    MobileGameTemplate quizIos{"Quiz", "md5-i", "ios", "t2", "http://i/quiz"};
    MobileGameTemplate quizIosAgain{"Quiz", "md5-i2", "ios", "t3", "http://i/quiz2"};
    MobileGameTemplate web{"Web", "md5-w", "web", "t4", "http://w"};
    MobilePlaylistItemAsset bg;
    // The cast narrows the assignment to the base part, so the braces fill the five shared fields:
    // uid, tag, digest, file name and URL. The fields of the full asset are set one by one below.
    static_cast<LiteMobilePlaylistItemAsset&>(bg) = {"u1", "bg", "m1", "bg.png", "http://s/u1"};
    bg.GameInstanceId = 5;
    bg.GameTemplate = "Quiz";
    bg.AssetType = "image";
    MobilePlaylistItemAsset buzz = bg;
    buzz.AssetUid = "u2";
    buzz.GameTemplate = "Buzzer";  // listed on no platform
    std::vector<MobileGameTemplate> templates{quizAndroid, quizIos, quizIosAgain, web};
    // The same asset is listed twice on purpose: entries are not merged, so Quiz ends up with two
    // images under instance 5.
    std::vector<MobilePlaylistItemAsset> assets{bg, buzz, bg};

    // The container has android, ios and windowsphone from the start, and the template for "web"
    // adds a fourth platform.
    Container c = Container::Create(&assets, &templates);
    EXPECT_EQ(c.Resources.size(), 4u) << "three platforms plus the new one";
    // Of the two ios templates named Quiz, t2 comes first and t3 replaces it. The survivor still
    // carries both assets, as the loop below confirms.
    const LiteMobileGameTemplate& ios = c.GetResources("ios")->Templates.at("Quiz");
    EXPECT_EQ(ios.TemplateId, "t3") << "a later template of the same name replaces the earlier";
    EXPECT_EQ(ios.TemplateMd5, "md5-i2");
    EXPECT_EQ(c.GetResources("android")->Templates.at("Quiz").TemplateUrl, "http://a/quiz");
    // Assets are filed on each platform, even where no template of that name was given.
    // Windowsphone has no template of its own and web has only "Web", yet both get Quiz and
    // Buzzer; a template made this way has an empty id.
    for (const char* platform : {"android", "ios", "windowsphone", "web"}) {
        SCOPED_TRACE(platform);
        const auto& byName = c.GetResources(platform)->Templates;
        ASSERT_TRUE(byName.count("Buzzer"));
        EXPECT_EQ(byName.at("Buzzer").TemplateId, "");
        EXPECT_EQ(byName.at("Buzzer").InstancesAssets.at(5).at("image").size(), 1u);
        EXPECT_EQ(byName.at("Quiz").InstancesAssets.at(5).at("image").size(), 2u);
        EXPECT_EQ(byName.at("Quiz").InstancesAssets.at(5).at("image")[0].FileName, "bg.png");
    }
    EXPECT_EQ(c.GetResources("symbian"), nullptr);
    // Unlike the index operator of std::map, this one answers an unknown key with null.
    EXPECT_EQ(c["symbian"], nullptr);

    // Without templates nothing is added, assets or not.
    Container none = Container::Create(&assets, nullptr);
    for (const auto& [platform, resources] : none.Resources)
        EXPECT_TRUE(resources.Templates.empty());
}

// A null playlist and a playlist with assets but no templates both give no result, so callers must
// test it before use. Templates without any assets are enough.
TEST(CommonMobileObjects, ConvertNeedsATemplateList) {
    EXPECT_FALSE(Container::Convert(nullptr));
    auto noTemplates = platform::Json::Parse<MobilePlaylistResources>(
        R"({"assets": [{"uid": "u1", "game_template": "Quiz", "game_instance_id": 1, "asset_type": "image"}]})");
    ASSERT_TRUE(noTemplates);
    EXPECT_FALSE(Container::Convert(&*noTemplates));

    auto full = platform::Json::Parse<MobilePlaylistResources>(R"({
        "game_templates": [{"game_template": "Quiz", "game_template_md5": "m", "platform": "android",
                            "template_id": "t", "template_url": "u"}],
        "templates_instances": {"1": "Quiz"}})");
    ASSERT_TRUE(full);
    auto converted = Container::Convert(&*full);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->GetResources("android")->Templates.at("Quiz").TemplateMd5, "m");

    // The compact form survives a round trip through its JSON.
    LiteMobileGameTemplate t;
    // JSON object keys are text, so the instance id -3 is written as "-3" and must be turned back
    // into a signed number on reading.
    t.AddInstanceAsset(-3, "image", {"u", "tag", "m", "f.png", "http://x"});
    converted->Resources["ios"].Templates["Quiz"] = t;
    nlohmann::json j = *converted;
    EXPECT_TRUE(j["resources"]["ios"]["game_templates"]["Quiz"]["instances_assets"].contains("-3"));
    auto back = j.get<Container>();
    EXPECT_EQ(back.GetResources("ios")->Templates.at("Quiz").InstancesAssets.at(-3).at("image")[0].Url,
              "http://x");
}

}  // namespace

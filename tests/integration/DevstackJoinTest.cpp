// The whole road of a join against the devstack, spoken as the app speaks it: the project's HTTP
// client for every service, then the bus handshake with the project's bus client.
#include <gtest/gtest.h>

#include <thread>

#include "bus/BusClient.h"
#include "devstack/Devstack.h"
#include "devstack/tests/SyncHttp.h"
#include "platform/Crypto.h"
#include "platform/linux/LibZipArchive.h"

namespace {

using Json = nlohmann::json;
using BusClient::ByteArray;
using BusClient::RoomBusConnection;
using Lumaro::DevStack::Devstack;
using Lumaro::DevStack::DevstackOptions;
namespace RecordKind = Lumaro::DevStack::RecordKind;

// Each reply supplies what the next request needs: the token gives the bearer and player id, the
// dispatcher gives the room id and service addresses, and the room data gives the assets to fetch
// and the game template expected at the end. ZipEntries and ZipFile look inside downloaded
// packages in memory. Phone stores what arrives on the bus, and the test alternates between
// pumping the client and looking at those stored values. ASSERT guards values that later steps
// depend on, while EXPECT lets the walk go on.
constexpr const char* DEVICE_ID = "integration-device";

// The entry names of a zip held in memory.
std::vector<std::string> ZipEntries(const std::string& bytes) {
    platform::linux_impl::LibZipArchiveOpener opener;
    std::string error;
    auto archive = opener.OpenBuffer(std::make_shared<const std::string>(bytes), true, &error);
    // EXPECT is used because ASSERT cannot return from a function that has a result. After a
    // failed open the null check in the loop leaves the list empty.
    EXPECT_TRUE(archive) << error;
    std::vector<std::string> names;
    for (size_t i = 0; archive && i < archive->EntryCount(); ++i)
        names.push_back(archive->Entry(i)->name);
    return names;
}

std::string ZipFile(const std::string& bytes, const std::string& name) {
    platform::linux_impl::LibZipArchiveOpener opener;
    std::string error;
    auto archive = opener.OpenBuffer(std::make_shared<const std::string>(bytes), true, &error);
    for (size_t i = 0; archive && i < archive->EntryCount(); ++i) {
        // Names must match in full, folder included, and the first match ends the search.
        if (archive->Entry(i)->name != name)
            continue;
        auto reader = archive->Open(i, &error);
        std::string data;
        char buffer[4096];
        // Each read appends at most 4096 bytes. The count is signed, so both the end of the entry
        // (0) and a negative result stop the loop, and a null reader skips it.
        for (int64_t n; reader && (n = reader->Read(buffer, sizeof buffer)) > 0;)
            data.append(buffer, size_t(n));
        return data;
    }
    ADD_FAILURE() << name << " not in the archive";
    return {};
}

// The JWT payload, decoded the way the app reads it: second dot-separated piece, padded, Base64url.
Json TokenPayload(const std::string& bearer) {
    const size_t first = bearer.find('.');
    // The "Bearer " prefix holds no dot, so it may stay on. In "Bearer aa.bbbbbb.cc" the dots are
    // at 9 and 16, the length is 16 - 9 - 1 = 6, and the piece is then padded with two '=' to 8.
    std::string piece = bearer.substr(first + 1, bearer.find('.', first + 1) - first - 1);
    while (piece.size() % 4 != 0)
        piece += '=';
    const auto bytes = platform::Base64UrlDecode(piece);
    EXPECT_TRUE(bytes);
    // A failed decode has already been recorded as a failure; the empty object only keeps parse
    // from being given nothing.
    return Json::parse(bytes.value_or("{}"));
}

// Serves as both player handler and controller handler. The callbacks the test cares about store
// their argument, and the rest accept the event and do nothing.
class Phone final : public BusClient::PlayerBusClientHandler, public BusClient::ControllerHandler {
public:
    void Connected(RoomBusConnection&, int32_t peerId) override { this->peerId = peerId; }
    bool Disconnected(RoomBusConnection&) override { return true; }
    bool OnData(RoomBusConnection&, const ByteArray& bytes) override {
        // Commands are kept in order of arrival, so a search from the front finds the earliest.
        // Bytes that are not JSON make parse throw.
        commands.push_back(Json::parse(bytes.begin(), bytes.end()));
        return true;
    }
    bool OnControllerData(RoomBusConnection&, const ByteArray&) override { return true; }
    bool OnTopPlayers(RoomBusConnection&, int32_t, const nlohmann::json&) override { return true; }
    bool OnLatestScores(RoomBusConnection&, int32_t, const nlohmann::json&) override { return true; }
    void OnError(BusClient::Error, std::exception_ptr, const std::string&) override {}
    void OnCustomTargetSet(RoomBusConnection&, uint8_t, const std::optional<std::string>&) override {}
    void OnPlayersReady(RoomBusConnection&, const std::vector<ByteArray>&) override {}
    void OnSession(const std::string& id) override { session = id; }
    void OnPlayerReject(BusClient::RejectReason) override {}
    void OnChatMessages(RoomBusConnection&, const std::vector<ByteArray>&) override {}
    bool OnLateJoinData(RoomBusConnection&, const ByteArray&) override { return true; }
    void OnPlayerIdSet(const std::string& id) override { playerId = id; }

    // Starts below zero so that the test can tell "not connected yet" from a peer id of 0.
    int32_t peerId = -1;
    std::string playerId, session;
    std::vector<Json> commands;
};

TEST(DevstackJoinTest, WalksTheWholeJoinOverHttpAndTheBus) {
    DevstackOptions options;
    // Set before the stack is built from the options. The wait for the first game further down
    // lasts at most five seconds, so the lobby must not use that time up.
    options.show.timings.lobbySeconds = 0;
    Devstack stack(options);
    std::string error;
    ASSERT_TRUE(stack.Start(&error)) << error;
    Lumaro::DevStack::test::SyncHttp http;
    const Lumaro::DevStack::LocalSettings local = stack.Local();

    // Guest credential: client-credentials grant with the Basic guest credential.
    platform::UrlEncodedForm guestForm;
    guestForm.Add("grant_type", "client_credentials")
        .Add("device_id", DEVICE_ID)
        .Add("nickname", "Integration");
    auto tokenRequest = platform::HttpRequest::Post(local.baseUrl + Lumaro::DevStack::Routes::Auth + "/token",
                                                    "", platform::UrlEncodedForm::CONTENT_TYPE);
    tokenRequest.SetForm(guestForm);
    tokenRequest.headers.emplace_back(
        "Authorization", "Basic " + platform::Base64Encode("lumaro-guest:" + local.guestPassword));
    const auto token = http.Send(std::move(tokenRequest));
    ASSERT_TRUE(token.Ok()) << token.error << token.body;
    // The prefix is kept in the string because the same value is used as the Authorization header
    // and as the "jwt" field of the bus messages.
    const std::string bearer = "Bearer " + Json::parse(token.body)["access_token"].get<std::string>();
    const Json claims = TokenPayload(bearer);
    EXPECT_EQ(claims["sub"], DEVICE_ID);
    EXPECT_NE(claims["scope"].get<std::string>().find("public"), std::string::npos);
    const std::string uid = claims["sub"];

    // Dispatcher.
    const auto dispatch =
        http.Put(local.baseUrl + "/dispatch/" + "app/join/" + stack.JoinCode(),
                 Json{{"id", uid}, {"nickname", "Integration"}, {"avatarId", 4}}.dump(), bearer);
    ASSERT_TRUE(dispatch.Ok()) << dispatch.error;
    // The addresses used from here on come from this reply, not from the local settings, so wrong
    // ones in it would fail the later requests.
    const Json data = Json::parse(dispatch.body)["data"];
    const std::string roomId = data["roomId"];
    const std::string gameRoomUrl = data["appConfig"]["gameRoomUrl"];
    const std::string assetManagerUrl = data["appConfig"]["assetManagerUrl"];
    const std::string packageServiceUrl = data["appConfig"]["packageServiceUrl"];

    // Template manifest and packages, each checked against its digest.
    const auto manifest = http.Get(packageServiceUrl + "/games/html", bearer);
    ASSERT_TRUE(manifest.Ok()) << manifest.error;
    std::map<std::string, std::string> packages;
    for (const Json& entry : Json::parse(manifest.body)) {
        const auto package = http.Get(entry["Url"]);  // the downloader sends no headers
        ASSERT_TRUE(package.Ok()) << entry["Url"] << ": " << package.error;
        // The manifest digest is the Base64 text of the MD5, not hex. A mismatch does not stop the
        // loop, so the remaining packages are still checked.
        EXPECT_EQ(platform::Md5Base64(package.Bytes()), entry["Md5"]) << entry["Name"];
        packages[entry["Name"]] = package.body;
    }
    // Checked first because operator[] on the map would quietly insert an empty package for a
    // missing name.
    ASSERT_TRUE(packages.count("webclient") && packages.count("webclientassets"));
    const auto webclient = ZipEntries(packages["webclient"]);
    for (const char* file : {"index.html", "default-config.json", "lumaro.js"}) {
        EXPECT_NE(std::find(webclient.begin(), webclient.end(), file), webclient.end()) << file;
    }
    const Json config = Json::parse(ZipFile(packages["webclient"], "default-config.json"));
    for (const char* key :
         {"LOCALE_URL", "TRANSLATIONS_URL", "CORAX_WEBVIEW", "USE_ORIENTATION_WARNING", "CORAX_URL"}) {
        EXPECT_TRUE(config.contains(key)) << key;
    }
    const auto shared = ZipEntries(packages["webclientassets"]);
    EXPECT_NE(std::find(shared.begin(), shared.end(), "WebClient/common/img/lumaro_home.png"), shared.end());
    for (const char* game : {"buzzer", "quiz"}) {
        // A game absent from the manifest yields an empty string here, and the check below then
        // reports it under the game's name.
        const auto entries = ZipEntries(packages[game]);
        EXPECT_NE(std::find(entries.begin(), entries.end(), "controller.js"), entries.end()) << game;
    }

    // Room join, room data.
    platform::UrlEncodedForm joinForm;
    joinForm.Add("deviceId", uid).Add("nickname", "Integration").Add("version", "mobile-app-0.0.0");
    auto join = platform::HttpRequest::Post(gameRoomUrl + "/room/" + roomId + "/join", "",
                                            platform::UrlEncodedForm::CONTENT_TYPE);
    join.SetForm(joinForm);
    join.headers.emplace_back("Authorization", bearer);
    ASSERT_TRUE(http.Send(std::move(join)).Ok());
    const auto room = http.Get(gameRoomUrl + "/room/" + roomId, bearer);
    ASSERT_TRUE(room.Ok()) << room.error;
    const Json resources = Json::parse(room.body)["data"]["data"]["resources"];
    // With no assets the picture loop below would pass without checking anything.
    ASSERT_FALSE(resources["assets"].empty());

    // Asset manifest, with the body built as the app builds it, and the pictures.
    std::string body = "{\"uid\": [ ";
    for (const Json& asset : resources["assets"])
        body += "\"" + asset["uid"].get<std::string>() + "\",";
    // Drops the comma after the last uid: for a and b the text ends in "a","b", before this and in
    // "a","b" after it, which the closing bracket then completes.
    body.pop_back();
    body += "] }";
    const auto assets = http.Post(assetManagerUrl + "/assets/", body, "application/json", bearer);
    ASSERT_TRUE(assets.Ok()) << assets.error;
    const Json assetManifest = Json::parse(assets.body);
    std::map<std::string, Json> byUid;
    // Indexed by uid so that the order of the reply does not matter.
    for (const Json& asset : assetManifest["Data"])
        byUid[asset["uid"]] = asset;
    for (const Json& wanted : resources["assets"]) {
        // Must come before the lookup below, which would insert a null entry for an unknown uid.
        ASSERT_TRUE(byUid.count(wanted["uid"])) << wanted["uid"];
        const Json& asset = byUid[wanted["uid"]];
        const auto file = http.Get(asset["storageUrl"]);
        ASSERT_TRUE(file.Ok()) << file.error;
        EXPECT_EQ(platform::Md5Base64(file.Bytes()), asset["assetMD5"]);
        // Compares the last four characters: "logo.png" has 8, so substr(4) gives ".png".
        EXPECT_EQ(
            asset["fileName"].get<std::string>().substr(asset["fileName"].get<std::string>().size() - 4),
            ".png");
    }
    const std::string report = "{\"playerId\": \"" + uid + "\", \"gameInstanceId\": 1001 }";
    EXPECT_TRUE(
        http.Post(gameRoomUrl + "/room/" + roomId + "/asset-complete", report, "application/json", bearer)
            .Ok());

    // The bus address, then the handshake as a player.
    const auto bus = http.Get(gameRoomUrl + "/bus/" + roomId, bearer);
    ASSERT_TRUE(bus.Ok()) << bus.error;
    const std::string tcp = Json::parse(bus.body)["data"]["data"]["TCP"];

    Phone phone;
    BusClient::BusClient client(&phone, {}, {}, {});
    // The client keeps a pointer to phone, which is declared first and so is destroyed after the
    // client.
    client.ActiveController = &phone;
    // A braced list whose elements are all pairs starting with a string becomes a JSON object, not
    // an array.
    const std::string connectionInfo =
        Json{{"PlayerID", uid}, {"DeviceID", DEVICE_ID}, {"jwt", bearer}}.dump();
    ASSERT_TRUE(
        client.ConnectUsingTCP(tcp, BusClient::PeerType::Player, connectionInfo, false, std::nullopt));
    // Pumps the client until the condition holds or five seconds pass. The condition is tested
    // before each Update, so one already met returns at once, and once more at the end in case the
    // last Update met it just as time ran out.
    auto step = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            client.Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    };
    ASSERT_TRUE(step([&] { return phone.peerId >= 0; })) << "handshake answered";
    // The player id is assigned only after the handshake has given a peer id; the next wait ends
    // when OnPlayerIdSet reports the same id back.
    client.AssignToPlayerID(uid);
    ASSERT_TRUE(step([&] { return phone.playerId == uid; }));
    // Not waited for, so the session id has to arrive no later than the player id.
    EXPECT_FALSE(phone.session.empty());

    // The player information; the show runner checks its credential and starts the first game.
    const Json info = {{"_deviceId", uid},
                       {"_nickname", "Integration"},
                       {"_nicknameId", 1},
                       {"_avatarId", 4},
                       {"jwt", bearer}};
    const std::string message = "{ \"102\" : " + info.dump() + "}";
    ASSERT_TRUE(client.SendToRoom(BusClient::BufferInfo(ByteArray(message.begin(), message.end()))));
    // Other commands may come first, so this waits for one with the key "100". Its success also
    // guarantees that the search below finds an element to dereference.
    ASSERT_TRUE(step([&] {
        return std::any_of(phone.commands.begin(), phone.commands.end(),
                           [](const Json& c) { return c.contains("100"); });
    }));
    const auto load = std::find_if(phone.commands.begin(), phone.commands.end(),
                                   [](const Json& c) { return c.contains("100"); });
    // An nlohmann::json object keeps its keys sorted as text, so begin() is the smallest key, not
    // the first one sent: "10" comes before "9".
    EXPECT_EQ((*load)["100"]["gameTemplate"], resources["templates_instances"].begin().value());

    // What the room service was told.
    const auto joins = stack.Recorded().Get(RecordKind::RoomJoin);
    // Exactly one join must be on record, which also makes the index 0 below valid.
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0]["version"], "mobile-app-0.0.0");
    // The number is the one sent in the asset report above; at(0) throws if no report was
    // recorded.
    EXPECT_EQ(stack.Recorded().Get(RecordKind::AssetComplete).at(0)["gameInstanceId"], 1001);
    // Closed while both phone and the stack still exist.
    client.Close();
}

}  // namespace

// The stand-in services over real HTTP on loopback, as the app's requests reach them.
#include <gtest/gtest.h>

#include "devstack/Devstack.h"
#include "devstack/tests/SyncHttp.h"
#include "platform/Crypto.h"

namespace Lumaro::DevStack {
namespace {

using Json = nlohmann::json;

// One devstack serves all tests of this suite, so whatever a test changes in it stays for the
// next. SetUp puts back the faults and the records; other state, such as the bus switches, has to
// be restored by the test that changes it.
class ServicesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        DevstackOptions options;
        // Without a show the control API has no show to report, which a test below relies on for
        // its 404.
        options.runShow = false;
        // A fixed code, so that paths, links and records can be compared with literal text.
        options.joinCode = "DEMO42";
        stack = new Devstack(options);
        std::string error;
        ASSERT_TRUE(stack->Start(&error)) << error;
    }
    static void TearDownTestSuite() {
        delete stack;
        stack = nullptr;
    }
    void SetUp() override {
        // A fault left behind by a test that failed halfway would otherwise answer requests of the
        // next one.
        stack->HttpFaults().Clear();
        // Several tests compare exact record counts, which hold only from an empty start.
        stack->Recorded().Clear();
        // Issued again for each test, for the same player that Join names in its body.
        auth = stack->GuestAuthorization("device-1");
    }

    static std::string Url(const std::string& path) { return stack->BaseUrl() + path; }
    // The room id is asked of the running stack, so the path can be built only after the suite has
    // started it.
    std::string RoomPath(const std::string& rest = "") const {
        return std::string(Routes::RoomService) + "/room/" + stack->RoomId() + rest;
    }
    // The code and the authorization vary between tests; the player in the body stays the same and
    // comes back in the dispatch records.
    platform::HttpResponse Join(const std::string& code, const std::string& authorization) {
        return http.Put(Url(std::string(Routes::Dispatch) + "/app/join/" + code),
                        R"({"id":"device-1","nickname":"Ann","avatarId":3})", authorization);
    }

    // Static because the suite-wide set-up and tear-down have no fixture object to keep it in.
    static inline Devstack* stack = nullptr;
    test::SyncHttp http;
    std::string auth;
};

// Every protected route, as the app sends it.
struct Route {
    // Used in failure messages, to tell which route gave the wrong answer.
    const char* name;
    platform::HttpMethod method;
    std::string path;
    std::string body;
    // Empty together with the body, in which case no body is set on the request at all.
    std::string contentType;
};

// The room id is a parameter because five of the routes contain it. The login merge names
// device-1, the player of the fixture's token, since the merge refuses a token of somebody else.
std::vector<Route> ProtectedRoutes(const std::string& roomId) {
    const std::string room = std::string(Routes::RoomService) + "/room/" + roomId;
    return {
        {"dispatch", platform::HttpMethod::Put, std::string(Routes::Dispatch) + "/app/join/DEMO42",
         R"({"id":"d","nickname":"n","avatarId":1})", "application/json"},
        {"template manifest", platform::HttpMethod::Get, std::string(Routes::PackageService) + "/games/html",
         "", ""},
        {"room join", platform::HttpMethod::Post, room + "/join",
         "deviceId=d&nickname=n&version=mobile-app-0.0.0", "application/x-www-form-urlencoded"},
        {"room data", platform::HttpMethod::Get, room, "", ""},
        {"bus", platform::HttpMethod::Get, std::string(Routes::RoomService) + "/bus/" + roomId, "", ""},
        {"status report", platform::HttpMethod::Post, room + "/users/rmb",
         R"({"userId": "d", "connected": "True"})", "application/json"},
        {"asset complete", platform::HttpMethod::Post, room + "/asset-complete",
         R"({"playerId": "d", "gameInstanceId": 1001 })", "application/json"},
        {"asset manifest", platform::HttpMethod::Post, std::string(Routes::AssetManager) + "/assets/",
         R"({"uid": [ "demo-quiz-reel"] })", "application/json"},
        {"logout", platform::HttpMethod::Get, std::string(Routes::Auth) + "/logout", "", ""},
        {"seasons", platform::HttpMethod::Get, std::string(Routes::Leaderboard) + "/season/lmlive", "", ""},
        {"login merge", platform::HttpMethod::Post,
         std::string(Routes::Leaderboard) + "/login?id=device-1&device_id=device-1", "", ""},
    };
}

TEST_F(ServicesTest, ProtectedRoutesAnswer401WithoutAValidToken) {
    // The signature's first character, so the change cannot fall into padding bits.
    std::string forged = auth;
    // A reference into the string, so the assignment below changes the token in place.
    char& changed = forged[forged.rfind('.') + 1];
    // The replacement always differs from the original: an A becomes Q, and every other character
    // becomes A.
    changed = changed == 'A' ? 'Q' : 'A';
    // A lifetime of 0 puts the expiry at the moment of issue, and a token counts as expired from
    // that second on.
    const std::string expired = "Bearer " + stack->Tokens().IssueAccessToken("device-1", "public", 0);
    for (const Route& route : ProtectedRoutes(stack->RoomId())) {
        for (const auto& [what, authorization] : std::vector<std::pair<std::string, std::string>>{
                 {"missing", ""}, {"forged", forged}, {"expired", expired}}) {
            // Built anew for each attempt, because Send below takes the request by move.
            platform::HttpRequest request;
            request.method = route.method;
            request.url = Url(route.path);
            if (!route.body.empty())
                request.SetBody(route.body, route.contentType);
            if (!authorization.empty())
                request.headers.emplace_back("Authorization", authorization);
            const auto response = http.Send(std::move(request));
            // The bodies are well-formed, so the token is the one reason left for a refusal.
            EXPECT_EQ(response.statusCode, 401) << route.name << ", " << what << " token";
            // The app's renewal paths look for the code in the error text.
            EXPECT_NE(response.error.find("401"), std::string::npos) << route.name;
        }
        // The same request with a valid token must pass; otherwise the 401s above could come from
        // a route that refuses everything. The token is still accepted by the routes after logout
        // in the list, so logging out does not end it.
        platform::HttpRequest request;
        request.method = route.method;
        request.url = Url(route.path);
        if (!route.body.empty())
            request.SetBody(route.body, route.contentType);
        request.headers.emplace_back("Authorization", auth);
        const auto response = http.Send(std::move(request));
        EXPECT_TRUE(response.statusCode == 200 || response.statusCode == 204)
            << route.name << ": " << response.body;
    }
}

TEST_F(ServicesTest, DispatcherResolvesTheJoinCodeToTheRoomAndItsServices) {
    // The code is sent in lower case and must still find DEMO42.
    const auto response = Join("demo42", auth);
    ASSERT_EQ(response.statusCode, 200) << response.body;
    const Json data = Json::parse(response.body)["data"];
    EXPECT_EQ(data["roomId"], stack->RoomId());
    // The app takes its service addresses from this answer, so each must lead back to this stack.
    EXPECT_EQ(data["appConfig"]["gameRoomUrl"], Url(Routes::RoomService));
    EXPECT_EQ(data["appConfig"]["assetManagerUrl"], Url(Routes::AssetManager));
    EXPECT_EQ(data["appConfig"]["packageServiceUrl"], Url(Routes::PackageService));
    // Without a chat server of its own the app's configured one is used.
    EXPECT_FALSE(data.contains("ChatConfig"));

    const auto unknown = Join("NOSUCH", auth);
    EXPECT_EQ(unknown.statusCode, 404);
    // The client puts the status code into its error text for a 404 too, not just for a 401.
    EXPECT_NE(unknown.error.find("404"), std::string::npos);

    const auto records = stack->Recorded().Get(RecordKind::Dispatch);
    // The refused join is recorded as well, with its status, after the successful one.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["nickname"], "Ann");
    EXPECT_EQ(records[0]["avatarId"], 3);
    // The token's subject is recorded beside the values taken from the body.
    EXPECT_EQ(records[0]["sub"], "device-1");
    EXPECT_EQ(records[1]["status"], 404);

    // These two come after the records have been counted, so they cannot disturb the count of two.
    EXPECT_EQ(http.Put(Url(std::string(Routes::Dispatch) + "/app/join/DEMO42"), "not json", auth).statusCode,
              400);
    // The path is known but takes PUT, so a GET is a 405 and not a 404.
    EXPECT_EQ(http.Get(Url(std::string(Routes::Dispatch) + "/app/join/DEMO42"), auth).statusCode, 405);
}

TEST_F(ServicesTest, RoomServiceAnswersThePlaylistAndTheBusAndRecordsReports) {
    const auto room = http.Get(Url(RoomPath()), auth);
    ASSERT_EQ(room.statusCode, 200) << room.body;
    const Json data = Json::parse(room.body)["data"];
    EXPECT_EQ(data["id"], stack->RoomId());
    EXPECT_EQ(data["data"]["joincode"], "DEMO42");
    const Json resources = data["data"]["resources"];
    // The expected value is written out and parsed again, so that two plain Json values are
    // compared.
    EXPECT_EQ(resources, Json::parse(stack->Content().playlists.front().Resources().dump()));
    // The keys are the instance ids as text, and the values name the template each instance uses.
    EXPECT_EQ(resources["templates_instances"]["1001"], "buzzer");
    EXPECT_FALSE(resources["assets"].empty());

    const auto bus = http.Get(Url(std::string(Routes::RoomService) + "/bus/" + stack->RoomId()), auth);
    // The bus service returns the address of the stack's TCP bus in the same nested data envelope
    // as the room.
    EXPECT_EQ(Json::parse(bus.body)["data"]["data"]["TCP"], stack->BusAddress());

    EXPECT_EQ(http.Post(Url(RoomPath("/users/rmb")), R"({"userId": "device-1", "connected": "False"})",
                        "application/json", auth)
                  .statusCode,
              200);
    EXPECT_EQ(http.Post(Url(RoomPath("/asset-complete")),
                        R"({"playerId": "device-1", "gameInstanceId": 2001 })", "application/json", auth)
                  .statusCode,
              200);
    const auto status = stack->Recorded().Get(RecordKind::StatusReport);
    ASSERT_EQ(status.size(), 1u);
    // The app sends this flag as the text "False", and the record keeps it as text and not as a
    // boolean.
    EXPECT_EQ(status[0]["connected"], "False");
    const auto complete = stack->Recorded().Get(RecordKind::AssetComplete);
    ASSERT_EQ(complete.size(), 1u);
    // The instance id was sent as a number and stays one in the record.
    EXPECT_EQ(complete[0]["gameInstanceId"], 2001);

    struct Case {
        const char* name;
        std::string path;
        int status;
    };
    // A known beginning is not enough: /users/rmb is an action, but the same path with /extra
    // behind it is not. Ids other than the running room's are refused for the room and for the bus
    // alike.
    const Case refused[] = {
        {"unknown room", std::string(Routes::RoomService) + "/room/other-room", 404},
        {"unknown bus", std::string(Routes::RoomService) + "/bus/other-room", 404},
        {"unknown action", RoomPath("/leave"), 404},
        {"report with more below", RoomPath("/users/rmb/extra"), 404},
    };
    for (const Case& c : refused)
        EXPECT_EQ(http.Get(Url(c.path), auth).statusCode, c.status) << c.name;
    // A body that cannot be parsed is the sender's error, so it is a 400 and must not end the
    // service.
    EXPECT_EQ(http.Post(Url(RoomPath("/users/rmb")), "{", "application/json", auth).statusCode, 400);
}

TEST_F(ServicesTest, ManifestsCarryTheDigestsOfWhatStorageServes) {
    const auto templates = http.Get(Url(std::string(Routes::PackageService) + "/games/html"), auth);
    ASSERT_EQ(templates.statusCode, 200);
    std::vector<std::string> names;
    for (const Json& entry : Json::parse(templates.body)) {
        names.push_back(entry["Name"]);
        EXPECT_FALSE(entry["Version"].get<std::string>().empty());
        // No token is sent here: storage is not among the protected routes, and the manifest's
        // address is enough.
        const auto file = http.Get(entry["Url"].get<std::string>());
        ASSERT_EQ(file.statusCode, 200) << entry["Url"];
        // The digest is worked out from the bytes that were served, so a manifest that does not
        // fit its file is found here.
        EXPECT_EQ(platform::Md5Base64(file.Bytes()), entry["Md5"]) << entry["Name"];
    }
    // The comparison is of vectors, so the order of the manifest counts as well as its contents.
    EXPECT_EQ(names, (std::vector<std::string>{"webclient", "webclientassets", "buzzer", "quiz"}));

    // The unknown id stands between two known ones, so the answer must close the gap and keep the
    // order asked for.
    const auto assets = http.Post(Url(std::string(Routes::AssetManager) + "/assets/"),
                                  R"({"uid": [ "demo-quiz-popcorn","no-such-asset","demo-buzzer-button"] })",
                                  "application/json", auth);
    ASSERT_EQ(assets.statusCode, 200);
    const Json manifest = Json::parse(assets.body);
    ASSERT_EQ(manifest["Data"].size(), 2u) << "unknown UIDs are left out";
    EXPECT_EQ(manifest["Data"][0]["uid"], "demo-quiz-popcorn");
    EXPECT_EQ(manifest["Data"][1]["fileName"], "buzzer-button.png");
    for (const Json& asset : manifest["Data"]) {
        const auto file = http.Get(asset["storageUrl"].get<std::string>());
        ASSERT_EQ(file.statusCode, 200);
        EXPECT_EQ(platform::Md5Base64(file.Bytes()), asset["assetMD5"]);
        // The storage header and the manifest must give the same tag for the same file.
        EXPECT_EQ(file.Header("ETag"), asset["etag"]);
    }
    // Asking for nothing is a valid request and gives an empty list.
    const Json empty = Json::parse(http.Post(Url(std::string(Routes::AssetManager) + "/assets/"),
                                             R"({"uid": [] })", "application/json", auth)
                                       .body);
    EXPECT_TRUE(empty["Data"].empty());
    // Four template files and two assets were fetched; the manifests themselves do not count as
    // downloads.
    EXPECT_EQ(stack->Recorded().Count(RecordKind::Download), 6u);
}

TEST_F(ServicesTest, StorageServesOnlyCatalogueFiles) {
    const std::string storage = Url(Routes::Storage);
    // Both parts of the path must belong together: a wrong file name, a missing one, an unknown
    // asset and the file of another asset are all refused. The paths with dots, plain or with an
    // encoded slash, try to leave the asset's folder.
    for (const std::string path :
         {"/demo-quiz-reel/other.png", "/demo-quiz-reel", "/no-such/quiz-reel.png",
          "/demo-quiz-reel/../show.json", "/..%2Fshow.json/x", "/demo-webclient/quiz-reel.png"}) {
        EXPECT_EQ(http.Get(storage + path).statusCode, 404) << path;
    }
    // The correct pair is served, so the 404s above are not caused by the storage route itself.
    EXPECT_EQ(http.Get(storage + "/demo-quiz-reel/quiz-reel.png").statusCode, 200);
}

TEST_F(ServicesTest, ScriptedFaultsApplyAndClear) {
    const std::string roomData = Url(RoomPath());
    // The path is the service's prefix, so the fault also covers the room path below it.
    stack->HttpFaults().Add(Fault::Answer(Routes::RoomService, 503, "down").Times(1));
    auto faulted = http.Get(roomData, auth);
    EXPECT_EQ(faulted.statusCode, 503);
    EXPECT_EQ(faulted.body, "down");
    EXPECT_EQ(http.Get(roomData, auth).statusCode, 200) << "count 1 applies once";

    // The same through the control API: a fault that only delays still serves the request.
    const std::string control = Url(std::string(Routes::Control) + "/faults");
    auto added =
        http.Post(control, R"([{"path": "/dispatch", "method": "PUT", "status": 403, "body": "max capacity"},
                                        {"path": "/roomservice", "delay": 0.05}])",
                  "application/json");
    ASSERT_EQ(added.statusCode, 200) << added.body;
    // One id comes back for each fault in the posted array.
    EXPECT_EQ(Json::parse(added.body)["ids"].size(), 2u);
    EXPECT_EQ(Json::parse(http.Get(control).body).size(), 2u);
    // Sent with PUT, the method the first fault is limited to.
    const auto full = Join("DEMO42", auth);
    EXPECT_EQ(full.statusCode, 403);
    EXPECT_EQ(full.body, "max capacity");
    // This fault has a delay and no status, so the request goes on to the room service after 0.05
    // seconds and gets its normal answer.
    EXPECT_EQ(http.Get(roomData, auth).statusCode, 200);

    platform::HttpRequest clear = platform::HttpRequest::Delete(control);
    EXPECT_EQ(http.Send(std::move(clear)).statusCode, 200);
    // Joining works again, so the DELETE without an id has removed the faults and not just hidden
    // them from the list.
    EXPECT_EQ(Join("DEMO42", auth).statusCode, 200);
    // The control route takes a single object as well as an array, so the missing path is what is
    // refused here.
    EXPECT_EQ(http.Post(control, R"({"status": 500})", "application/json").statusCode, 400)
        << "path is required";
    // What any web page may post cross-origin without asking changes nothing.
    for (const char* type : {"application/x-www-form-urlencoded", "text/plain", "multipart/form-data", ""}) {
        // The body would be a valid fault, so the content type alone decides. An empty type is
        // refused too.
        EXPECT_EQ(http.Post(control, R"({"path": "/dispatch", "status": 503})", type).statusCode, 415)
            << type;
        EXPECT_EQ(http.Post(Url(std::string(Routes::Control) + "/show/start"), "", type).statusCode, 415)
            << type;
    }
    // None of the refused posts has left a fault, nor has the one without a path.
    EXPECT_EQ(Json::parse(http.Get(control).body).size(), 0u);
}

TEST_F(ServicesTest, ControlApiTellsWhereEverythingIs) {
    const Json status = Json::parse(http.Get(Url(Routes::Control)).body);
    EXPECT_EQ(status["joinCode"], "DEMO42");
    EXPECT_EQ(status["busAddress"], stack->BusAddress());
    EXPECT_EQ(status["joinLink"], "lumaro://join?joincode=DEMO42");

    Join("DEMO42", auth);
    // The kind parameter limits the answer to dispatch records, of which the join above made the
    // only one since SetUp.
    const Json records =
        Json::parse(http.Get(Url(std::string(Routes::Control) + "/records?kind=dispatch")).body);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["joinCode"], "DEMO42");
    EXPECT_EQ(http.Get(Url(std::string(Routes::Control) + "/show")).statusCode, 404)
        << "no show in this stack";
    EXPECT_EQ(http.Get(Url("/nowhere")).statusCode, 404);
}

TEST_F(ServicesTest, ControlApiScriptsTheBus) {
    const std::string bus = Url(std::string(Routes::Control) + "/bus/");
    struct Case {
        const char* action;
        const char* body;
        int status;
    };
    // Refusing is switched on and then off again, because the later tests share this bus. Peer 999
    // is not connected, so it gives 404, while a peer of the wrong type or a body that is not an
    // object gives 400. An unknown action is a 404 even with a valid body.
    const Case cases[] = {
        {"refuse", R"({"on": true})", 200},
        {"refuse", R"({"on": false})", 200},
        {"stall", R"({"on": false})", 200},
        {"redirect-on-init", R"({"target": null})", 200},
        {"disconnect", R"({"peer": 999})", 404},
        {"reject", R"({"peer": 999, "reason": 1})", 404},
        {"drop-mid-frame", R"({"peer": 999})", 404},
        {"disconnect", R"({"peer": "one"})", 400},
        {"disconnect", "[]", 400},
        {"explode", "{}", 404},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(http.Post(bus + c.action, c.body, "application/json").statusCode, c.status)
            << c.action << " " << c.body;
    }
    // The list must be an array even when no peer is connected.
    EXPECT_TRUE(Json::parse(http.Get(bus + "peers").body).is_array());
}

TEST(ShowControlTest, PushedPlaylistBecomesTheRoomsPlaylist) {
    // Has its own stack with default options, because the shared one above runs no show.
    Devstack stack;
    std::string error;
    ASSERT_TRUE(stack.Start(&error)) << error;
    test::SyncHttp http;
    const std::string show = stack.BaseUrl() + Routes::Control + "/show";
    // The runner connects in its own time after Start, so the test waits for it before giving it
    // orders.
    ASSERT_TRUE(stack.Runner()->WaitFor([](const auto& s) { return s["connected"] == true; }));
    EXPECT_EQ(Json::parse(http.Get(show).body)["phase"], "waiting");
    // An unknown name is refused, and the valid push right after it must still work.
    EXPECT_EQ(http.Post(show + "/playlist", R"({"name": "nope"})", "application/json").statusCode, 404);
    EXPECT_EQ(http.Post(show + "/playlist", R"({"name": "encore"})", "application/json").statusCode, 200);

    const auto room = http.Get(stack.BaseUrl() + Routes::RoomService + "/room/" + stack.RoomId(),
                               stack.GuestAuthorization("device-1"));
    // The room is read before the show starts, so the push alone must already have changed what
    // the room service returns.
    const Json instances = Json::parse(room.body)["data"]["data"]["resources"]["templates_instances"];
    // These are the two games of the encore playlist, which replace the ones the room had before.
    EXPECT_EQ(instances, Json({{"3001", "quiz"}, {"3002", "buzzer"}}));

    EXPECT_EQ(http.Post(show + "/start", "", "application/json").statusCode, 200);
    // 3001 is the first game of the pushed playlist, so the runner plays the new list and not the
    // one it began with. The start takes effect later than its answer, hence the wait.
    EXPECT_TRUE(stack.Runner()->WaitFor([](const auto& s) { return s["game"] == 3001; }));
}

}  // namespace
}  // namespace Lumaro::DevStack

// The stand-in portal over loopback: its credential checks, entity tags, per-user state, and its
// mounting on the devstack behind the devstack's faults.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "devstack/Devstack.h"
#include "devstack/PortalService.h"
#include "devstack/tests/SyncHttp.h"
#include "platform/Crypto.h"

namespace Lumaro::DevStack {
namespace {

using Json = nlohmann::json;
constexpr const char* kForm = "application/x-www-form-urlencoded";

// Runs a new PortalStack for each test, so accounts, identities, offers and records made by one
// test are not seen by the next.
class PortalServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        PortalStackOptions options;
        options.tokens.guestPassword = platform::NewGuid();
        // The portal accepts this value as the client's credential at /oauth/token; Exchange has
        // to send the same string to get past the first check.
        options.portal.clientAuthorization = mClient;
        mStack = std::make_unique<PortalStack>(options);
        std::string error;
        ASSERT_TRUE(mStack->Start(&error)) << error;
        mApi = mStack->PortalUrl() + "/api/v2";
    }
    // Takes the token straight from the stack's token service, without a sign-in. The scope is a
    // space-separated list, and a negative lifetime gives a token that has already expired.
    std::string Bearer(const std::string& sub, const std::string& scope, int64_t lifetime = 3600) {
        return "Bearer " + mStack->Tokens().IssueAccessToken(sub, scope, lifetime);
    }
    // The credential is a parameter, so a test can also send the same body with none or a wrong
    // one.
    platform::HttpResponse Exchange(const std::string& body, const std::string& authorization) {
        return mHttp.Post(mStack->PortalUrl() + "/oauth/token", body, kForm, authorization);
    }

    // Initialised when the fixture is constructed, which is before SetUp copies it into the
    // options.
    const std::string mClient = "Basic " + platform::Base64Encode(platform::NewGuid() + platform::NewGuid());
    std::unique_ptr<PortalStack> mStack;
    std::string mApi;
    test::SyncHttp mHttp;
};

TEST_F(PortalServiceTest, ApiRoutesCheckTheBearerToken) {
    struct Case {
        const char* name;
        std::string path;
        std::string authorization;
        int status;
    };
    // A token that is absent, forged or expired gives 401, while a valid one with too little scope
    // gives 403. The player routes and the offers want more than public: "public" gets 403 on the
    // profile and "public user" gets 200. Pictures need no token.
    const Case cases[] = {
        {"no token", "/client_configurations", "", 401},
        {"forged token", "/client_configurations", "Bearer eyJhbGciOiJIUzI1NiJ9.e30.forged", 401},
        {"expired token", "/client_configurations", Bearer("device-1", "public", -5), 401},
        {"token without public", "/client_configurations", Bearer("device-1", "lumaro"), 403},
        {"guest token", "/client_configurations", Bearer("device-1", "public"), 200},
        {"guest on a player route", "/player/profile", Bearer("device-1", "public"), 403},
        {"guest on the offers", "/offers", Bearer("device-1", "public"), 403},
        {"signed-in token", "/player/profile", Bearer("user-1", "public user"), 200},
        {"public picture", "/avatars/images/1.png", "", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mHttp.Get(mApi + c.path, c.authorization).statusCode, c.status);
    }
    auto records = mStack->GetRecords().Get(RecordKind::Portal);
    // Refused requests are recorded as well, so there is one record for each case.
    ASSERT_EQ(records.size(), std::size(cases));
    for (const auto& r : records)
        EXPECT_EQ(r.dump().find("forged"), std::string::npos) << "no credential recorded";
}

TEST_F(PortalServiceTest, ExchangeNeedsTheClientCredentialAndAKnownIdentity) {
    // Ties the provider's token to a player and an email address; the exchange below succeeds
    // through this entry.
    mStack->Portal().AddExternalIdentity("facebook", "fb-token", "fb-player", "fb@lumaro.example");
    // The body is form-encoded: %40 stands for @ and each plus for a space, so the scope arrives
    // as three words.
    const std::string facebook =
        "username=fb%40lumaro.example&password=fb-token&device_id=d1&grant_type=password&scope=public+user_"
        "read+"
        "user_write&origin=facebook&external_id=42";
    // The client credential is checked even for a known identity, so the registered token does not
    // help without it.
    EXPECT_EQ(Exchange(facebook, "").statusCode, 401);
    EXPECT_EQ(Exchange(facebook, "Basic d3Jvbmc6Y3JlZGVudGlhbA==").statusCode, 401);
    // Here the credential is right and the Apple token is unknown, which is a 400 and not a 401.
    EXPECT_EQ(
        Exchange("apple_token=unknown&nickname_id=-1&device_id=d1&grant_type=password&origin=apple", mClient)
            .statusCode,
        400);

    auto answer = Exchange(facebook, mClient);
    ASSERT_EQ(answer.statusCode, 200) << answer.body;
    // The answer carries tokens, so no cache may keep it.
    EXPECT_EQ(answer.Header("Cache-Control"), "no-store");
    Json token = Json::parse(answer.body);
    EXPECT_EQ(token["scope"], "public user_read user_write");
    // Using the new access token on a player route shows that the exchange granted enough scope
    // and that the token leads to the registered player.
    auto profile = mHttp.Get(mApi + "/player/profile", "Bearer " + token["access_token"].get<std::string>());
    ASSERT_EQ(profile.statusCode, 200);
    EXPECT_EQ(Json::parse(profile.body)["email"], "fb@lumaro.example");
    // The profile request was the last one to reach the portal, so its record is at the end.
    auto recorded = mStack->GetRecords().Get(RecordKind::Portal).back();
    EXPECT_EQ(recorded["path"], "/api/v2/player/profile");
    // The search covers records of all kinds, as the token was sent in the form body of several
    // requests.
    EXPECT_EQ(mStack->GetRecords().All().dump().find("fb-token"), std::string::npos) << "secrets stay out";

    // The signed-in player renews the exchange's record at the token service, as the app does after
    // its profile sync.
    auto renewed = mHttp.Post(mStack->AuthUrl() + "token",
                              "grant_type=refresh_token&client_id=lumaro&refresh_token=" +
                                  token["refresh_token"].get<std::string>() + "&device_id=d1&nickname=",
                              kForm, "");
    ASSERT_EQ(renewed.statusCode, 200) << renewed.body;
    // The renewal names no scope and gets back the one granted at the exchange.
    EXPECT_EQ(Json::parse(renewed.body)["scope"], "public user_read user_write");
}

TEST_F(PortalServiceTest, EntityTagsAnswerNotModified) {
    const std::string guest = Bearer("device-1", "public");
    auto first = mHttp.Get(mApi + "/avatars", guest);
    ASSERT_EQ(first.statusCode, 200);
    const std::string tag = first.Header("ETag");
    // An empty tag would make the loop below send no If-None-Match header, and the 304 case would
    // then test nothing.
    ASSERT_FALSE(tag.empty());
    Json catalogue = Json::parse(first.body);
    const std::string url = catalogue["categories"][0]["avatars"][0]["url"];
    // rfind with position 0 looks at the start of the string alone, so the result is 0 exactly
    // when the address begins with the portal's own.
    EXPECT_EQ(url.rfind(mStack->PortalUrl(), 0), 0u) << url;
    // Sent without a token, as the app may load pictures by their plain address.
    auto picture = mHttp.Get(url);
    ASSERT_EQ(picture.statusCode, 200);
    // A PNG file starts with the byte 0x89 and then the letters PNG, so the comparison begins at
    // index 1.
    EXPECT_EQ(picture.body.substr(1, 3), "PNG");

    struct Case {
        // An empty tag means that the header is left out, which must give the full answer.
        std::string path, tag;
        int status;
    };
    // Read before SetTranslation replaces the document, both for the 304 case and for the
    // comparison at the end.
    const std::string translationTag = mStack->Portal().TranslationEtag("en");
    for (const Case& c :
         {Case{"/avatars", tag, 304}, Case{"/avatars", "\"old\"", 200}, Case{"/avatars", "*", 200},
          Case{"/get_translation?locale=en", translationTag, 304},
          Case{"/get_translation?locale=en", "", 200}, Case{"/get_translation?locale=xx", "", 404}}) {
        SCOPED_TRACE(c.path + " " + c.tag);
        auto request = platform::HttpRequest::Get(mApi + c.path);
        request.headers = {{"Authorization", guest}};
        if (!c.tag.empty())
            request.headers.emplace_back("If-None-Match", c.tag);
        // Only the current tag saves the transfer. An outdated one gets the full body, and so does
        // "*", which is not treated as a wildcard here. An unknown locale is a 404.
        EXPECT_EQ(mHttp.Send(request).statusCode, c.status);
    }
    mStack->Portal().SetTranslation("en", {{"Locale", "en"}, {"Language", Json::array()}});
    // If the tag stayed the same, a client holding the old document would be answered 304 and
    // would not see the change.
    EXPECT_NE(mStack->Portal().TranslationEtag("en"), translationTag) << "a new document has a new tag";
}

TEST_F(PortalServiceTest, EachPlayerHasItsOwnState) {
    // Both have the same scope, so a difference between their answers comes from the player alone.
    const std::string ana = Bearer("ana", "public user"), ben = Bearer("ben", "public user");
    ASSERT_EQ(
        mHttp.Post(mApi + "/player/profile", "first_name=Ana&receive_emails=True&nickname_id=-1", kForm, ana)
            .statusCode,
        200);
    ASSERT_EQ(mHttp.Post(mApi + "/player/avatar", "avatar_id=5", kForm, ana).statusCode, 200);
    ASSERT_EQ(mHttp.Post(mApi + "/player/remap", "device_id=phone-2", kForm, ana).statusCode, 200);
    // A value that is not a number is refused, and the avatar 5 set above must survive it.
    EXPECT_EQ(mHttp.Post(mApi + "/player/avatar", "avatar_id=many", kForm, ana).statusCode, 422);

    // Read from the service object, not over HTTP, to show what was stored. The form text becomes
    // typed JSON: "True" is the boolean true, "5" is a number, and a nickname_id of -1 is stored
    // as null.
    Json anaProfile = mStack->Portal().Profile("ana");
    EXPECT_EQ(anaProfile["first_name"], "Ana");
    EXPECT_EQ(anaProfile["receive_emails"], true);
    EXPECT_EQ(anaProfile["avatar_id"], 5);
    EXPECT_TRUE(anaProfile["nickname_id"].is_null());
    EXPECT_EQ(mStack->Portal().RemappedDevices("ana"), std::vector<std::string>{"phone-2"});
    auto summary = Json::parse(mHttp.Get(mApi + "/player/summary", ana).body);
    // The summary gives the avatar id as text, where the profile has a number.
    EXPECT_EQ(summary["avatar_id"], "5");
    EXPECT_EQ(summary["avatar_url"], anaProfile["avatar_url"]);

    // Ben has sent nothing so far, so his fields must still be at their defaults: an empty first
    // name and no avatar.
    Json benProfile = Json::parse(mHttp.Get(mApi + "/player/profile", ben).body);
    EXPECT_EQ(benProfile["first_name"], "");
    EXPECT_TRUE(benProfile["avatar_id"].is_null());

    // Replaces Ben's whole list, not adding to it: he has one offer afterwards.
    mStack->Portal().SetOffers("ben", Json::parse(R"([{"id":3,"title":"Soda"}])"));
    // Ana keeps the offers every player starts with, one in each status.
    const Json anaOffers = Json::parse(mHttp.Get(mApi + "/offers", ana).body)["offers"];
    std::set<std::string> statuses;
    for (const auto& o : anaOffers)
        statuses.insert(o["status"].get<std::string>());
    // The comparison is exact, including the capital letter in "expiring Soon".
    EXPECT_EQ(statuses, (std::set<std::string>{"new", "viewed", "redeemed", "entered", "expiring Soon"}));
    // Image addresses are absolute and lead back to this stack on loopback.
    EXPECT_TRUE(anaOffers[0]["image_sm_url"].get<std::string>().starts_with("http://127.0.0.1:"));
    EXPECT_EQ(Json::parse(mHttp.Get(mApi + "/offers", ben).body)["offers"].size(), 1u);
    // The encoded brackets make the field redeem_fields[seat], and the status read next shows that
    // the redemption was kept.
    EXPECT_EQ(mHttp.Post(mApi + "/offers/3/redeem", "redeem_fields%5Bseat%5D=F4", kForm, ben).statusCode,
              200);
    EXPECT_EQ(Json::parse(mHttp.Get(mApi + "/offers/3", ben).body)["status"], "redeemed");
    // Offers are looked up in the caller's own list, so the id that works for Ben is unknown for
    // Ana.
    EXPECT_EQ(mHttp.Get(mApi + "/offers/3", ana).statusCode, 404);
}

TEST_F(PortalServiceTest, RegistrationCreatesASignInAccount) {
    const std::string guest = Bearer("device-1", "public");
    struct Case {
        std::string body;
        int status;
    };
    // The order counts: the second case is a conflict because the first has created the account,
    // and it shows that case is ignored in the address. The last password has five characters and
    // is refused, while secret6 with seven is accepted.
    for (const Case& c :
         {Case{"username=new%40lumaro.example&password=secret6&device_id=device-1&nickname_id=2", 200},
          Case{"username=NEW%40lumaro.example&password=secret6", 409},
          Case{"username=not-an-email&password=secret6", 422},
          Case{"username=short%40lumaro.example&password=12345", 422}}) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(mHttp.Post(mApi + "/player/register", c.body, kForm, guest).statusCode, c.status);
    }
    EXPECT_EQ(
        mHttp.Post(mApi + "/player/reset_password", "username=new%40lumaro.example&locale=fr", kForm, guest)
            .statusCode,
        200);
    // An address without an account is told apart from a known one by 410.
    EXPECT_EQ(
        mHttp.Post(mApi + "/player/reset_password", "username=nobody%40x.example", kForm, guest).statusCode,
        410);
    // Signs in at the token service, not the portal, so it succeeds only if the registration has
    // reached the accounts kept there.
    auto token =
        mHttp.Post(mStack->AuthUrl() + "token",
                   "grant_type=password&client_id=lumaro&username=new%40lumaro.example&password=secret6&"
                   "scope=offline_access&device_id=device-1",
                   kForm);
    ASSERT_EQ(token.statusCode, 200) << token.body;
    auto profile = mHttp.Get(mApi + "/player/profile",
                             "Bearer " + Json::parse(token.body)["access_token"].get<std::string>());
    // The nickname chosen in the registration form is already in the profile at the first sign-in.
    EXPECT_EQ(Json::parse(profile.body)["nickname_id"], 2);
}

// The portal on the full devstack: the same port, the devstack's credential, the devstack's faults.
TEST(PortalOnDevstackTest, MountsBehindTheDevstackFaults) {
    // Declared before the stack, so that it is destroyed after it and outlives the routes that use
    // it.
    std::unique_ptr<PortalService> portal;
    DevstackOptions options;
    options.runShow = false;
    options.extraRoutes = MountPortal(portal);
    Devstack stack(options);
    std::string error;
    ASSERT_TRUE(stack.Start(&error)) << error;
    // MountPortal is handed the pointer while it is still empty; it must be filled once Start has
    // returned.
    ASSERT_NE(portal, nullptr);
    test::SyncHttp http;
    const std::string api = stack.BaseUrl() + Routes::Portal + "/api/v2";
    const std::string guest = stack.GuestAuthorization("device-1");

    // The fault names the path with the mount prefix, as faults are matched against the path on
    // the devstack and not the one inside the portal.
    stack.HttpFaults().Add(Fault::Answer(std::string(Routes::Portal) + "/api/v2/avatars", 503).Times(1));
    EXPECT_EQ(http.Get(api + "/avatars", guest).statusCode, 503);
    EXPECT_EQ(http.Get(api + "/avatars", guest).statusCode, 200);

    // The identity is added to the mounted service directly and is then found by a request over
    // HTTP, so both are the same instance.
    portal->AddExternalIdentity("apple", "apple-token", "apple-player", "a@lumaro.example");
    auto answer =
        http.Post(stack.BaseUrl() + Routes::Portal + "/oauth/token",
                  "apple_token=apple-token&nickname_id=-1&device_id=d&grant_type=password&origin=apple",
                  kForm, stack.PortalAuthorization());
    EXPECT_EQ(answer.statusCode, 200) << answer.body;
    // Three requests were sent. The one answered by the fault left no portal record, which leaves
    // the second avatar request and the token exchange.
    EXPECT_EQ(stack.Recorded().Count(RecordKind::Portal), 2u) << "the fault answered before the portal";
    stack.Stop();
}

}  // namespace
}  // namespace Lumaro::DevStack

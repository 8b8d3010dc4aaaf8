// The portal operations as the stand-in portal receives them: method, path, query, form fields in
// order and the credential they carry.
#include <fstream>

#include "accounts/tests/AccountsTestSupport.h"

namespace Lumaro::Client::testing {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Gives a list of two-element lists, not an object, so that order and repeated names count in a
// comparison. No pairs give an empty list, which is not equal to null.
Json PairsJson(const Pairs& pairs) {
    Json list = Json::array();
    for (const auto& [k, v] : pairs)
        list.push_back(Json::array({k, v}));
    return list;
}

class PortalOperationsTest : public AccountsTest {
protected:
    void SetUp() override {
        AccountsTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so without this check
        // the code below would go on with a half-built fixture.
        if (HasFatalFailure())
            return;
        // Offer 7 and the "menu" group are put in place before the app starts. The offer and
        // configuration rows below rely on them for their 200 answers.
        mStack->Portal().SetOffers(kUserUid, Json::parse(R"([{"id":7,"title":"Popcorn","status":"new"}])"));
        mStack->Portal().SetClientConfiguration("menu", {{"tabs", "3"}});
        StartApp();
        bool signedIn = false;
        mAuth->LoginWithEmail(kUserName, kUserPassword,
                              [&](const platform::HttpResponse*, bool ok) { signedIn = ok; });
        // Both conditions are needed: the sign-in callback may have reported success before the
        // portal is ready to send.
        ASSERT_TRUE(PumpUntil([&] { return signedIn && mPortal->IsReadyToSendRequests(); }));
        // Starting the app and signing in make requests of their own. They are dropped here so
        // that the counts in the tests start from zero.
        mStack->GetRecords().Clear();
    }

    // Runs one operation and returns the one request the portal recorded for it.
    Json Run(const std::function<void(Portal&, WebRequestCallBack)>& operation, Outcome& outcome) {
        // The callback writes into the caller's Outcome. It has to be a fresh one, because the
        // wait below looks for a count of exactly one.
        operation(*mPortal, outcome.Callback());
        EXPECT_TRUE(PumpUntil([&] { return outcome.Count() == 1; }));
        auto sent = PortalRequests();
        // Checked after the answer has arrived, so a second request sent for the same operation
        // fails here too.
        EXPECT_EQ(sent.size(), 1u);
        // Clearing after each run lets one test make several runs without counting earlier
        // requests again.
        mStack->GetRecords().Clear();
        // With nothing recorded this gives a null value, which the caller can test with is_object,
        // instead of reading past an empty list.
        return sent.empty() ? Json() : Json(sent.back());
    }
};

// Each row calls one operation and lists what must arrive at the portal. The rows run in order
// against the same signed-in player, so what one row changes at the portal is there for the later
// ones.
TEST_F(PortalOperationsTest, EachOperationSendsItsPathFieldsAndCredential) {
    const std::string device = DeviceId();
    const std::string origin = mStack->BaseUrl();
    const std::string otherOrigin = "http://localhost:" + origin.substr(origin.rfind(':') + 1);
    struct Case {
        const char* name;
        std::function<void(Portal&, WebRequestCallBack)> call;
        const char* method;
        std::string path;  // below the API base, as received (still escaped)
        Pairs query;
        Pairs fields;
        int status;
        // Rows that leave this out expect the signed-in player's token. A row ending in an empty
        // string expects no credential at all.
        const char* authorization = "bearer";
    };
    const Case cases[] = {
        {"register",
         [](Portal& p, auto cb) { p.RequestRegisterAsync("new@lumaro.example", "secret6", cb); },
         "POST",
         "/player/register",
         {},
         {{"username", "new@lumaro.example"},
          {"password", "(secret)"},
          {"device_id", device},
          {"nickname_id", "-1"},
          {"locale", "fr"}},
         200},
        {"reset password",
         [](Portal& p, auto cb) { p.RequestForgotPasswordAsync("new@lumaro.example", cb); },
         "POST",
         "/player/reset_password",
         {},
         {{"username", "new@lumaro.example"}, {"locale", "fr"}},
         200},
        {"reset password, unknown",
         [](Portal& p, auto cb) { p.RequestForgotPasswordAsync("nobody@x.example", cb); },
         "POST",
         "/player/reset_password",
         {},
         {{"username", "nobody@x.example"}, {"locale", "fr"}},
         410},
        {"resend confirmation",
         [](Portal& p, auto cb) { p.RequestResendConfirmationEmailAsync("new@lumaro.example", cb); },
         "POST",
         "/player/resend_confirmation",
         {},
         {{"username", "new@lumaro.example"}, {"locale", "fr"}},
         200},
        {"remap",
         [](Portal& p, auto cb) { p.RemapDevice(cb); },
         "POST",
         "/player/remap",
         {},
         {{"device_id", device}},
         200},
        {"profile",
         [](Portal& p, auto cb) { p.GetProfileDataAsync(cb); },
         "GET",
         "/player/profile",
         {},
         {},
         200},
        {"set profile",
         [](Portal& p, auto cb) {
             // Three entries go in and two come out: the empty gender is left out, not sent as an
             // empty value.
             p.SetProfileDataAsync({{"avatar_id", "3"}, {"gender", ""}, {"first_name", "Ana"}}, cb);
         },
         "POST",
         "/player/profile",
         {},
         {{"avatar_id", "3"}, {"first_name", "Ana"}},
         200},
        {"summary",
         [](Portal& p, auto cb) { p.GetPlayerSummaryAsync(cb); },
         "GET",
         "/player/summary",
         {},
         {},
         200},
        {"rankings",
         [](Portal& p, auto cb) { p.GetMyRankingsAsync(cb); },
         "GET",
         "/player/summary",
         {},
         {},
         200},
        {"avatar",
         [](Portal& p, auto cb) { p.SetAvatarIdAsync(4, cb); },
         "POST",
         "/player/avatar",
         {},
         {{"avatar_id", "4"}},
         200},
        {"name",
         [](Portal& p, auto cb) { p.SetNicknameIdAsync(2, cb); },
         "POST",
         "/player/name",
         {},
         {{"nickname_id", "2"}},
         200},
        {"avatars",
         [](Portal& p, auto cb) { p.GetAvatarsJsonAsync("", cb); },
         "GET",
         "/avatars",
         {},
         {},
         200},
        {"ip location",
         [](Portal& p, auto cb) { p.GetIPLocationAsync(cb); },
         "GET",
         "/ip_location",
         {},
         {},
         200},
        {"device info",
         [](Portal& p, auto cb) {
             // The fields arrive in another order than the arguments, with the advertising pair
             // first. The caller's extra fields follow the fixed ones.
             p.SendDeviceIdInfoAsync("dev-1", "user-1", "ad-1", "ADID", FormFields{{"campaign", "x"}}, cb);
         },
         "POST",
         "/advertiser_property",
         {},
         {{"ad_type", "ADID"},
          {"ad_id", "ad-1"},
          {"device_id", "dev-1"},
          {"user_id", "user-1"},
          {"campaign", "x"}},
         200},
        {"offers", [](Portal& p, auto cb) { p.GetMyOffersAsync(cb); }, "GET", "/offers", {}, {}, 200},
        {"client configuration",
         [](Portal& p, auto cb) { p.GetRemoteConfiguration("", cb); },
         "GET",
         "/client_configurations",
         {},
         {},
         200},
        {"client configuration group",
         [](Portal& p, auto cb) { p.GetRemoteConfiguration("menu", cb); },
         "GET",
         "/client_configurations",
         {{"config_key", "menu"}},
         {},
         200},
        {"upgrade info",
         [](Portal& p, auto cb) { p.GetUpgradeInfoAsync(cb); },
         "GET",
         "/app_versions",
         {{"platform", "Android"}},
         {},
         200},
        {"translation",
         [](Portal& p, auto cb) { p.GetLanguageUpgradeAsync("en", cb); },
         "GET",
         "/get_translation",
         {{"locale", "en"}},
         {},
         200},
        {"push registration",
         [](Portal& p, auto cb) { p.RegisterForPushNotificationAsync("Android", "push-1", cb); },
         "POST",
         "/player/notification_register",
         {},
         {{"platform", "Android"}, {"token", "push-1"}, {"locale", "fr"}},
         200},
        {"nicknames",
         [](Portal& p, auto cb) { p.RequestNicknameListAsync(1, cb); },
         "GET",
         "/nicknames",
         {{"nickname_id", "1"}},
         {},
         200},
        {"suggest name",
         [](Portal& p, auto cb) { p.SendSuggestNameAsync("ACE", cb); },
         "POST",
         "/suggest_nickname",
         {{"nickname", "ACE"}},
         {{"dummy", "dummy"}},
         200},
        // Typed text stays one value: it cannot add parameters.
        {"suggest name, escaped",
         [](Portal& p, auto cb) { p.SendSuggestNameAsync("A&B C=#", cb); },
         "POST",
         "/suggest_nickname",
         {{"nickname", "A&B C=#"}},
         {{"dummy", "dummy"}},
         200},
        {"scores", [](Portal& p, auto cb) { p.GetMyScoresAsync(cb); }, "GET", "/player/plays", {}, {}, 200},
        {"legacy credentials",
         [](Portal& p, auto cb) { p.requestLegacyCredentialsAsync(cb); },
         "GET",
         "/get_legacy_credentials",
         {},
         {},
         404},
        {"offer", [](Portal& p, auto cb) { p.GetOfferDetails("7", cb); }, "GET", "/offers/7", {}, {}, 200},
        // An id from outside stays one path segment.
        {"offer, escaped",
         [](Portal& p, auto cb) { p.GetOfferDetails("../player/profile", cb); },
         "GET",
         "/offers/..%2Fplayer%2Fprofile",
         {},
         {},
         404},
        {"modify offer",
         [](Portal& p, auto cb) { p.ModifyOfferDetail("7", "true", cb); },
         "POST",
         "/offers/7",
         {},
         {{"deleted", "true"}},
         200},
        {"redeem offer",
         [](Portal& p, auto cb) {
             // Each name is wrapped as redeem_fields[name], so the player's entries cannot collide
             // with other form fields.
             p.RedeemOffer("7", {{"code", "X1"}, {"seat", "F4"}}, cb);
         },
         "POST",
         "/offers/7/redeem",
         {},
         {{"redeem_fields[code]", "X1"}, {"redeem_fields[seat]", "F4"}},
         200},
        {"loyalty data",
         [](Portal& p, auto cb) {
             // The scheme is a field of its own and the card details are wrapped as data[name].
             // The two overloads below build the same shape from separate arguments, and the one
             // without a scheme sends "ORBIT".
             p.SendLoyaltyAsync("STAR", {{"CardNumber", "9"}}, cb);
         },
         "POST",
         "/player/loyalty",
         {},
         {{"loyalty_scheme", "STAR"}, {"data[CardNumber]", "9"}},
         200},
        {"loyalty card",
         [](Portal& p, auto cb) { p.SendLoyaltyAsync("Ana", "9", "STAR", cb); },
         "POST",
         "/player/loyalty",
         {},
         {{"loyalty_scheme", "STAR"}, {"data[CardNumber]", "9"}, {"data[name]", "Ana"}},
         200},
        {"loyalty card, default scheme",
         [](Portal& p, auto cb) { p.SendLoyaltyAsync("Ana", "9", cb); },
         "POST",
         "/player/loyalty",
         {},
         {{"loyalty_scheme", "ORBIT"}, {"data[CardNumber]", "9"}, {"data[name]", "Ana"}},
         200},
        {"loyalty manifest",
         [](Portal& p, auto cb) { p.RequestLoyaltyAssetBundleManifestAsync("3.12", "v1", cb); },
         "GET",
         "/loyalty",
         {{"platform", "Android"}, {"version", "3.12"}, {"venue_id", "v1"}},
         {},
         404},
        {"loyalty manifest, no venue",
         [](Portal& p, auto cb) { p.RequestLoyaltyAssetBundleManifestAsync("3.12", "", cb); },
         "GET",
         "/loyalty",
         {{"platform", "Android"}, {"version", "3.12"}},
         {},
         404},
        {"venue logo",
         [](Portal& p, auto cb) { p.GetVenueLogoInfoAsync("v1", cb); },
         "GET",
         "/venue_logo",
         {{"venue_id", "v1"}, {"locale", kLocale}},
         {},
         404},
        {"rankings by arguments",
         [](Portal& p, auto cb) {
             // The arguments become the query in the order given. The scope "public" appears in
             // neither the query nor the fields.
             p.GetLeaderboardRankingsAsync(FormFields{{"season", "3"}, {"limit", "10"}}, "public", cb);
         },
         "GET",
         "/leaders/get_rankings",
         {{"season", "3"}, {"limit", "10"}},
         {},
         200},
        {"rankings without arguments",
         [](Portal& p, auto cb) { p.GetLeaderboardRankingsAsync(std::nullopt, "public", cb); },
         "GET",
         "/leaders/get_rankings",
         {},
         {},
         200},
        {"leaderboard filters",
         [](Portal& p, auto cb) { p.GetLeaderboardFiltersAsync(cb); },
         "GET",
         "/leaders/filters",
         {},
         {},
         200},
        {"leaderboard venues",
         [](Portal& p, auto cb) { p.GetLeaderboardVenuesAsync(cb); },
         "GET",
         "/leaders/venues",
         {},
         {},
         200},
        {"support mail",
         [](Portal& p, auto cb) {
             // Several recipients travel in one to[] field, joined by commas. With no attachments
             // the mail is an ordinary form post, which the content type check in the loop
             // confirms; the multipart form has its own test below.
             p.SendEmailAsync(std::vector<std::string>{"a@x.example", "b@x.example"},
                              std::vector<std::string>{"c@x.example"}, "Hello", "Body text", {}, cb);
         },
         "POST",
         "/email",
         {},
         {{"subject", "Hello"},
          {"body", "Body text"},
          {"to[]", "a@x.example,b@x.example"},
          {"cc[]", "c@x.example"}},
         200,
         ""},
        // The portal's token goes to the portal's own origin only.
        {"image on the portal",
         [&](Portal& p, auto cb) {
             // The address is absolute but on the portal's own origin, so the default "bearer"
             // applies.
             p.GetImageAsync(mStack->PortalUrl() + "/api/v2/avatars/images/2.png", cb);
         },
         "GET",
         "/avatars/images/2.png",
         {},
         {},
         200},
        {"image elsewhere",
         [&](Portal& p, auto cb) {
             // The same image path as in the row above, with only the host name changed, so a
             // difference in the credential can come only from the origin.
             p.GetImageAsync(otherOrigin + DevStack::Routes::Portal + "/api/v2/avatars/images/2.png", cb);
         },
         "GET",
         "/avatars/images/2.png",
         {},
         {},
         200,
         ""},
        {"venue logo image elsewhere",
         [&](Portal& p, auto cb) {
             // The venue logo has its own entry point, so the origin rule is checked there as
             // well.
             p.GetVenueLogoImageAsync(otherOrigin + DevStack::Routes::Portal + "/api/v2/avatars/images/3.png",
                                      cb);
         },
         "GET",
         "/avatars/images/3.png",
         {},
         {},
         200,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        Json sent = Run(c.call, outcome);
        // Stops the whole test, not just this row, because the checks below have nothing to read
        // without a recorded request.
        ASSERT_TRUE(sent.is_object());
        EXPECT_EQ(sent["method"], c.method);
        // The path is compared as received, before unescaping. That is how the escaped offer id
        // shows as one segment, "..%2Fplayer%2Fprofile", and not as a way up to another path.
        EXPECT_EQ(sent["path"], ApiPath(c.path));
        // The query is compared after decoding, so "A&B C=#" has to come back as one value with
        // nothing split off at the "&" or the "#".
        EXPECT_EQ(sent["query"], PairsJson(c.query));
        EXPECT_EQ(sent["fields"], PairsJson(c.fields));
        EXPECT_EQ(sent["authorization"], c.authorization);
        EXPECT_EQ(sent["locale"], kLocale);
        EXPECT_EQ(sent["status"], c.status);
        // The result handed to the callback follows from the status: 200 gives true, 404 and 410
        // give false.
        EXPECT_EQ(outcome.results.at(0), c.status < 400);
        // c.method is a plain character pointer, so it is compared through std::string; two
        // pointers would compare addresses and not text. A post without fields, or a GET, has no
        // form whose type could be checked.
        if (c.method == std::string("POST") && !c.fields.empty()) {
            EXPECT_EQ(sent["contentType"], "application/x-www-form-urlencoded");
        }
    }
}

// A tag that still matches brings a 304, and callers must get that as a success. The avatar call
// takes its tag as an argument, while the translation call looks its tag up in the preferences.
TEST_F(PortalOperationsTest, EntityTagsGiveNotModified) {
    Outcome first;
    // An empty tag must send no condition, so the portal answers in full.
    Json sent = Run([](Portal& p, WebRequestCallBack cb) { p.GetAvatarsJsonAsync("", cb); }, first);
    EXPECT_EQ(sent["ifNoneMatch"], "");
    const std::string etag = mStack->Portal().AvatarEtag();
    Outcome second;
    sent = Run([&](Portal& p, WebRequestCallBack cb) { p.GetAvatarsJsonAsync(etag, cb); }, second);
    EXPECT_EQ(sent["ifNoneMatch"], etag);
    EXPECT_EQ(second.statuses.at(0), 304);
    // 304 lies below 400, so it counts as success.
    EXPECT_TRUE(second.results.at(0));

    // The translation's tag is the stored one for the locale.
    Outcome fresh;
    sent = Run([](Portal& p, WebRequestCallBack cb) { p.GetLanguageUpgradeAsync("en", cb); }, fresh);
    EXPECT_EQ(sent["ifNoneMatch"], "");
    // The preference key is ETAGKEY followed by the locale, here "en". Each language has its own
    // tag, so a tag kept for one cannot hide new text in another.
    mPrefs.SetString(std::string(Config::ETAGKEY) + "en", mStack->Portal().TranslationEtag("en"));
    Outcome cached;
    sent = Run([](Portal& p, WebRequestCallBack cb) { p.GetLanguageUpgradeAsync("en", cb); }, cached);
    EXPECT_EQ(sent["ifNoneMatch"], mStack->Portal().TranslationEtag("en"));
    EXPECT_EQ(cached.statuses.at(0), 304);
}

// Empty values are dropped from a profile, so one with nothing but empty values has nothing left
// to send. It is refused before any request is made.
TEST_F(PortalOperationsTest, EmptyProfileIsNotSent) {
    int calls = 0;
    mPortal->SetProfileDataAsync({{"gender", ""}, {"first_name", ""}},
                                 [&](const platform::HttpResponse* r, bool ok) {
                                     ++calls;
                                     // No exchange took place, so there is no response to pass on.
                                     // Callbacks must be ready for a null pointer when ok is
                                     // false.
                                     EXPECT_EQ(r, nullptr);
                                     EXPECT_FALSE(ok);
                                 });
    // Nothing has been pumped since the call, so the callback must have run inside it, and exactly
    // once.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(mCapture.Contains("Portal.setProfileDataAsync: rejected as profile data is empty."));
    // Gives a request sent by mistake time to arrive; without the wait the empty list would prove
    // little.
    Settle(0.1);
    EXPECT_TRUE(PortalRequests().empty());
}

TEST_F(PortalOperationsTest, SupportMailWithAttachmentsIsMultipart) {
    const std::string path = mDataDir / "session.log";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before the mail reads it.
    std::ofstream(path) << "line one\nline two\n";
    Outcome outcome;
    Json sent = Run(
        [&](Portal& p, WebRequestCallBack cb) {
            // No cc list is given, and the expected fields below have no cc[] entry: an absent
            // list is left out, not sent empty.
            p.SendEmailAsync(std::vector<std::string>{"a@x.example"}, std::nullopt, "Logs", "See attached",
                             {path}, cb);
        },
        outcome);
    EXPECT_TRUE(outcome.results.at(0));
    EXPECT_EQ(sent["authorization"], "");
    // Only the start is compared because the boundary after it is chosen by the sender.
    EXPECT_TRUE(sent["contentType"].get<std::string>().starts_with("multipart/form-data; boundary="));
    // The attachment's field name carries the file name without its directory. The size is the two
    // lines with their line ends: 9 + 9 = 18 bytes.
    EXPECT_EQ(sent["fields"], PairsJson({{"subject", "Logs"},
                                         {"body", "See attached"},
                                         {"to[]", "a@x.example"},
                                         {"attachments[session.log]", "(file session.log, 18 bytes)"}}));

    struct Refusal {
        std::optional<std::vector<std::string>> to;
        std::vector<std::string> attachments;
        const char* message;
    };
    // One row has no recipient list, the other names a file that was never written. Each must be
    // refused before anything is sent.
    for (const Refusal& r : {Refusal{std::nullopt, {}, "'to' is required and cannot be null"},
                             Refusal{std::vector<std::string>{"a@x.example"},
                                     {mDataDir / "missing.log"},
                                     "cannot read the attachment"}}) {
        SCOPED_TRACE(r.message);
        Outcome refused;
        mPortal->SendEmailAsync(r.to, std::nullopt, "s", "b", r.attachments, refused.Callback());
        // Checked straight after the call with no pumping: a refusal reaches the callback before
        // SendEmailAsync returns. The reason goes to the log, as the callback's result is a plain
        // false.
        ASSERT_EQ(refused.results, std::vector<bool>{false});
        EXPECT_TRUE(mCapture.Contains(r.message));
    }
    // Waits once for both refusals, then makes sure that neither led to a request.
    Settle(0.1);
    EXPECT_TRUE(PortalRequests().empty());
}

// The three exchanges run one after the other on the player signed in by SetUp. Each must send
// exactly its own fields to the token path, and the last checks look at what they leave behind.
TEST_F(PortalOperationsTest, SignInExchangesSendTheirFieldsWithTheClientCredential) {
    mStack->Portal().AddExternalIdentity("facebook", "fb-access", "fb-player", "fb@lumaro.example");
    mStack->Portal().AddExternalIdentity("apple", "apple-identity", "apple-player", "apple@lumaro.example");
    struct Case {
        const char* name;
        // The Facebook and Apple callbacks have different parameters, so each row reduces its own
        // to a single bool, and one loop can drive them all.
        std::function<void(std::function<void(bool)>)> call;
        Pairs fields;
        bool success;
    };
    const std::string device = DeviceId();
    const Case cases[] = {
        {"facebook",
         [&](auto done) {
             mPortal->RequestFacebookLoginAsync(
                 Facebook("fb-access", "fb-42", "fb@lumaro.example"),
                 [done](const auto& fb, const platform::HttpResponse*, bool ok) {
                     // The login data comes back with the answer, so the caller can tell which
                     // account it belongs to.
                     EXPECT_EQ(fb.UserId, "fb-42");
                     done(ok);
                 });
         },
         {{"username", "fb@lumaro.example"},
          {"password", "(secret)"},
          {"device_id", device},
          {"grant_type", "password"},
          {"scope", "public user_read user_write"},
          {"origin", "facebook"},
          {"external_id", "fb-42"}},
         true},
        {"facebook with another token",
         [&](auto done) {
             // Only the token differs from the row above. The expected fields are the same, since
             // the password is recorded as "(secret)", and the difference shows in the result
             // alone.
             mPortal->RequestFacebookLoginAsync(
                 Facebook("stolen", "fb-42", "fb@lumaro.example"),
                 [done](const auto&, const platform::HttpResponse*, bool ok) { done(ok); });
         },
         {{"username", "fb@lumaro.example"},
          {"password", "(secret)"},
          {"device_id", device},
          {"grant_type", "password"},
          {"scope", "public user_read user_write"},
          {"origin", "facebook"},
          {"external_id", "fb-42"}},
         false},
        {"apple",
         [&](auto done) {
             // Apple sends its identity token in a field of its own, without a user name or an
             // external id.
             mPortal->RequestAppleLoginAsync(
                 Apple("apple-identity"),
                 [done](const auto&, const platform::HttpResponse*, bool ok) { done(ok); });
         },
         {{"apple_token", "(secret)"},
          {"nickname_id", "-1"},
          {"device_id", device},
          {"grant_type", "password"},
          {"scope", "public user_read user_write"},
          {"origin", "apple"}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An optional keeps "not called yet" apart from "called with false"; with a plain bool the
        // refused row could not be waited for.
        std::optional<bool> result;
        c.call([&](bool ok) { result = ok; });
        ASSERT_TRUE(PumpUntil([&] { return result.has_value(); }));
        EXPECT_EQ(*result, c.success);
        // Picks out the requests to the token path, so other calls that a successful sign-in may
        // cause do not disturb the count.
        auto sent = PortalRequests("/oauth/token");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["fields"], PairsJson(c.fields));
        // A token exchange identifies the client and not the player, so it carries the basic
        // credential even while a player's token is held.
        EXPECT_EQ(sent[0]["authorization"], "basic");
        mStack->GetRecords().Clear();
    }
    // The exchanges keep the current user object and give it the user token.
    EXPECT_EQ(mUsers->Uid(), kUserUid);
    EXPECT_TRUE(mUsers->IsLoggedIn());
    // Reads the token now held, to see whose it is. This relies on the order of the rows: the
    // Apple exchange is the last one, so its player id must be in "sub", while Uid() above still
    // gives the user from SetUp.
    auto payload = AuthController::DecodeTokenPayload(mUsers->Credentials()->AccessToken);
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ((*payload)["sub"], "apple-player");
}

// A player registered through the portal signs in at the token service.
TEST_F(PortalOperationsTest, RegisteredPlayerCanSignIn) {
    Outcome registered;
    mPortal->RequestRegisterAsync("fresh@lumaro.example", "fresh-pass", registered.Callback());
    ASSERT_TRUE(PumpUntil([&] { return registered.Count() == 1; }));
    ASSERT_TRUE(registered.results[0]);
    // The uid the portal gave the new player, kept to compare with the one that signing in yields.
    const std::string uid = Json::parse(registered.bodies[0])["uid"];

    Outcome again;
    // The same address in capitals must meet the existing account and give 409, not make a second
    // one: names are matched without regard to case.
    mPortal->RequestRegisterAsync("FRESH@lumaro.example", "fresh-pass", again.Callback());
    ASSERT_TRUE(PumpUntil([&] { return again.Count() == 1; }));
    EXPECT_EQ(again.statuses[0], 409);

    bool signedIn = false;
    // Signs in over the player from SetUp, so the checks below see a change of user as well.
    mAuth->LoginWithEmail("fresh@lumaro.example", "fresh-pass",
                          [&](const platform::HttpResponse*, bool ok) { signedIn = ok; });
    ASSERT_TRUE(PumpUntil([&] { return signedIn; }));
    // The token service must name the same uid as the registration answer did.
    EXPECT_EQ(mUsers->Uid(), uid);
    Outcome profile;
    mPortal->GetProfileDataAsync(profile.Callback());
    ASSERT_TRUE(PumpUntil([&] { return profile.Count() == 1; }));
    // The profile request carries the token just received, so the address shows that the portal
    // takes it for the new player and not for the one from SetUp.
    EXPECT_EQ(Json::parse(profile.bodies[0])["email"], "fresh@lumaro.example");
}

}  // namespace
}  // namespace Lumaro::Client::testing

// Facebook and Apple sign-in through the browser flow (authorization code with PKCE and a loopback
// redirect) against the stand-in providers and portal; an HTTP client plays the person at the
// browser.
#include <gtest/gtest.h>

#include "accounts/ExternalSignIn.h"
#include "accounts/LoginBridge.h"
#include "accounts/OAuthBrowserSignIn.h"
#include "accounts/tests/UserTestSupport.h"
#include "devstack/ExternalAuthStandIn.h"
#include "platform/Crypto.h"
#include "platform/HttpServer.h"
#include "platform/linux/MhdHttpServer.h"

namespace Lumaro::Client::testing {
namespace {

using namespace Authentication;

class ExternalSignInTest : public UserModelTest {
protected:
    void SetUp() override {
        UserModelTest::SetUp();
        StartApp();
        mBridge = std::make_unique<LoginBridge>(LoginBridge::Collaborators{
            *mAuth, *mPortal, *mUsers, mDialogs, mReachability, mAnalytics, mPrefs, nullptr,
            [] { return false; }, [this](UI::Type t) { mShown.push_back(t); }});
    }
    void TearDown() override {
        // Taken down from the outside in: the provider bridges were built on the providers and on
        // mBridge, and all of these on objects of the base fixture.
        mFacebookBridge.reset();
        mAppleBridge.reset();
        mFacebook.reset();
        mApple.reset();
        mBridge.reset();
        UserModelTest::TearDown();
    }
    std::unique_ptr<OAuthBrowserSignIn> Provider(const char* route, bool graph) {
        return std::make_unique<OAuthBrowserSignIn>(
            OAuthBrowserSignIn::Options{mStack->BaseUrl() + route, DevStack::ExternalAuthStandIn::CLIENT_ID,
                                        graph, 5},
            mHttp, mLoop.Tasks(), [] { return std::make_unique<platform::linux_impl::MhdHttpServer>(); },
            [this](const std::string& url) {
                // Only remembers the address and reports success, so a later Login overwrites the
                // earlier address.
                mOpened = url;
                return true;
            });
    }
    // What the person does in the browser: opens the page, then presses a button of its form.
    int Browse(const std::string& decision, const std::string& email = "fan@lumaro.example") {
        std::optional<int> page;
        mHttp.Send(platform::HttpRequest::Get(mOpened),
                   [&](const platform::HttpResponse& r) { page = r.statusCode; });
        PumpUntil([&] { return page.has_value(); });
        // An empty optional is unequal to 200, so a missing answer also takes this exit and
        // becomes 0.
        if (page != 200)
            return page.value_or(0);
        const std::string query = mOpened.substr(mOpened.find('?') + 1);
        platform::UrlEncodedForm form;
        for (const auto& [k, v] : platform::ParseQuery(query)) {
            // Only these four are carried from the page's address into the form. The state lets
            // the app recognise its own request, and the challenge is what the token endpoint
            // later compares with the verifier.
            if (k == "redirect_uri" || k == "state" || k == "code_challenge" || k == "scope")
                form.Add(k, v);
        }
        form.Add("email", email).Add("decision", decision);
        platform::HttpRequest post;
        post.method = platform::HttpMethod::Post;
        // The form goes to the same address without its query, since the values now travel in the
        // body.
        post.url = mOpened.substr(0, mOpened.find('?'));
        post.SetForm(form);
        std::optional<int> status;  // the redirect is followed to the app's listener
        mHttp.Send(std::move(post), [&](const platform::HttpResponse& r) { status = r.statusCode; });
        PumpUntil([&] { return status.has_value(); });
        return status.value_or(0);
    }
    // An empty result means that no provider token was offered to the portal, which is how the
    // refusal test shows that a login stopped before that point.
    std::vector<nlohmann::ordered_json> Exchanges() const {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& r : mStack->GetRecords().Get(DevStack::RecordKind::Portal))
            if (r["path"] == "/oauth/token")
                out.push_back(r);
        return out;
    }

    std::unique_ptr<LoginBridge> mBridge;
    std::unique_ptr<OAuthBrowserSignIn> mFacebook, mApple;
    std::unique_ptr<FBLoginBridge> mFacebookBridge;
    std::unique_ptr<AppleLoginBridge> mAppleBridge;
    std::string mOpened;
    std::vector<UI::Type> mShown;
};

TEST_F(ExternalSignInTest, FacebookThroughTheBrowserSignsInAndSignOutEndsTheSession) {
    mFacebook = Provider("/facebook", true);
    mFacebookBridge =
        std::make_unique<FBLoginBridge>(*mFacebook, *mBridge, *mPortal, *mUsers, mDialogs, *mAuth, nullptr);
    int loggedIn = 0;
    auto sub = mAuth->OnLoggedIn.Subscribe([&] { ++loggedIn; });
    mFacebookBridge->Login();
    // Checked without pumping: the address has to be opened within Login itself.
    ASSERT_FALSE(mOpened.empty());
    EXPECT_NE(mOpened.find("code_challenge_method=S256"), std::string::npos);
    // The search ends at the encoded colon because the port that follows depends on the listener.
    EXPECT_NE(mOpened.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos);
    // The verifier has to stay inside the app. PKCE gives no protection if it travels in the
    // address next to the challenge.
    EXPECT_EQ(mOpened.find("code_verifier"), std::string::npos);
    EXPECT_EQ(Browse("allow"), 200) << "the listener's page after the redirect";
    // The listener answers the browser before the rest is done; the token and portal exchanges
    // still need the loop to run.
    ASSERT_TRUE(PumpUntil([&] { return loggedIn == 1; }));
    EXPECT_TRUE(mUsers->IsLoggedIn());
    ASSERT_TRUE(mUsers->CurrentUser().FacebookData().has_value());
    EXPECT_EQ(mUsers->CurrentUser().FacebookData()->Email, "fan@lumaro.example");
    ASSERT_EQ(Exchanges().size(), 1u);
    EXPECT_EQ(Exchanges()[0]["status"], 200) << "the portal exchange accepted the provider token";
    EXPECT_EQ(mFacebook->ListeningPort(), 0) << "the listener closes after the redirect";
    // Read before the sign-out, since the provider is no longer signed in after it.
    const std::string token = mFacebook->CurrentToken()->token;
    EXPECT_FALSE(mCapture.Contains(token)) << "no provider token in the log";
    EXPECT_EQ(mStack->GetRecords().All().dump().find(token), std::string::npos);

    const std::string uid = mUsers->Uid();
    std::optional<bool> out;
    auto outSub = mAuth->OnLoggedOut.Subscribe([&] { out = true; });
    mAuth->Logout();
    ASSERT_TRUE(PumpUntil([&] { return out.has_value(); }));
    EXPECT_FALSE(mUsers->IsLoggedIn());
    EXPECT_FALSE(mUsers->CurrentUser().FacebookData().has_value());
    EXPECT_FALSE(mFacebook->IsSignedIn());
    const auto* c = mUsers->Credentials();
    // Credentials still exist after the sign-out; only the refresh token is expected to be gone.
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->RefreshToken.empty()) << "the signed-in record went with the sign-out";
}

TEST_F(ExternalSignInTest, DeniedOrForgedAnswersSignNobodyIn) {
    mFacebook = Provider("/facebook", true);
    mFacebookBridge =
        std::make_unique<FBLoginBridge>(*mFacebook, *mBridge, *mPortal, *mUsers, mDialogs, *mAuth, nullptr);
    mFacebookBridge->Login();
    Browse("deny");
    // Gives a wrongly raised dialog time to appear. It also means that a dialog seen later in this
    // test belongs to the second login.
    Settle(0.3);
    EXPECT_TRUE(mDialogs.Open().empty()) << "cancelling is silent";
    EXPECT_FALSE(mUsers->IsLoggedIn());

    // A verifier that does not match the challenge is refused by the token endpoint.
    mFacebookBridge->Login();
    const std::string query = mOpened.substr(mOpened.find('?') + 1);
    std::string redirect;
    for (const auto& [k, v] : platform::ParseQuery(query)) {
        if (k == "redirect_uri")
            redirect = v;
    }
    platform::UrlEncodedForm form;
    // The redirect address is the real one, so the answer does reach the waiting listener. The
    // state is not the one the app sent and the challenge comes from a freshly made pair, so the
    // answer belongs to no login of the app.
    form.Add("redirect_uri", redirect)
        .Add("state", "x")
        .Add("code_challenge", OAuthBrowserSignIn::MakePkce().second);
    form.Add("email", "fan@lumaro.example").Add("decision", "allow");
    platform::HttpRequest post;
    post.method = platform::HttpMethod::Post;
    post.url = mStack->BaseUrl() + "/facebook/authorize";
    post.SetForm(form);
    std::optional<int> status;
    mHttp.Send(std::move(post), [&](const platform::HttpResponse& r) { status = r.statusCode; });
    ASSERT_TRUE(PumpUntil([&] { return status.has_value(); }));
    ASSERT_TRUE(PumpUntil([&] { return !mDialogs.Open().empty(); }));
    EXPECT_EQ(mDialogs.Open().back().title, "Login Failed") << "the state did not match";
    EXPECT_FALSE(mUsers->IsLoggedIn());
    // The login ended at the state check, so the portal was not asked for anything.
    EXPECT_TRUE(Exchanges().empty());
}

TEST_F(ExternalSignInTest, AppleThroughTheBrowserSignsIn) {
    mApple = Provider("/apple", false);
    mAppleBridge =
        std::make_unique<AppleLoginBridge>(*mApple, *mBridge, *mPortal, *mUsers, mDialogs, nullptr);
    mAppleBridge->Login();
    EXPECT_EQ(Browse("allow", "apple.fan@lumaro.example"), 200);
    ASSERT_TRUE(PumpUntil([&] { return mUsers->IsLoggedIn(); }));
    // The address typed on the provider's page must come back as part of the player's Apple data.
    ASSERT_TRUE(mUsers->CurrentUser().AppleData().has_value());
    EXPECT_EQ(mUsers->CurrentUser().AppleData()->Email, "apple.fan@lumaro.example");
    EXPECT_EQ(Exchanges().back()["status"], 200);
}

// The accepted forms are the IPv4, the bracketed IPv6 and the localhost spelling, each over plain
// http and with a port. The refused ones each break one point: https, a host that merely begins
// with the loopback digits, another host, no port, and loopback digits placed before an @, where a
// URL holds user information and not the host.
TEST(LoopbackRedirects, OnlyTheLoopbackAddressIsAccepted) {
    for (const char* ok : {"http://127.0.0.1:5000/callback", "http://[::1]:80/", "http://localhost:1/x"})
        EXPECT_TRUE(DevStack::IsLoopbackRedirect(ok)) << ok;
    for (const char* bad : {"https://127.0.0.1:5000/", "http://127.0.0.1.evil.example:80/",
                            "http://example.com/", "http://127.0.0.1/", "http://127.0.0.1:80@evil/"})
        EXPECT_FALSE(DevStack::IsLoopbackRedirect(bad)) << bad;
}

}  // namespace
}  // namespace Lumaro::Client::testing

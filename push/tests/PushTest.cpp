#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "accounts/AuthController.h"
#include "accounts/DeviceUserContext.h"
#include "platform/FrameLoop.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/MhdHttpServer.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/MemoryPreferences.h"
#include "platform/testing/MemorySecretStore.h"
#include "platform/testing/ScriptedPushMessaging.h"
#include "push/MyStuffNotifications.h"
#include "push/PushNotificationService.h"

namespace Lumaro::Notifications {
namespace {

// At 36 characters it is well over the 12 that MaskToken stars out, so the log should show it as
// "fcm-...mnop".
constexpr const char* kToken = "fcm-token-0123456789abcdefghijklmnop";

// A copy of the request fields, since the request itself is only handed to the server's handler by
// reference.
struct Recorded {
    std::string method, path, body, contentType;
};

// Keeps the event names in order and drops their parameters. The using line keeps the base class's
// other LogEvent overloads visible, which the override would otherwise hide.
struct Analytics final : Client::IAnalyticsManager {
    using IAnalyticsManager::LogEvent;
    void LogEvent(const std::string& name, const Client::AnalyticsParameters&) override {
        events.push_back(name);
    }
    void LogScreen(const std::string&) override {}
    void LogButtonClick(const std::string&) override {}
    void LogTimedEvent(const std::string&, const std::string&, int64_t) override {}
    std::vector<std::string> events;
};

class PushTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mServer.Start({}, [this](const platform::HttpServerRequest& r) {
            // The handler can run outside the test's thread, so mRequests is locked here and in
            // Requests().
            std::lock_guard g(mLock);
            mRequests.push_back({r.method, r.path, r.body, r.Header("Content-Type")});
            // The reply carries the id 77 for the later DELETE and echoes the token, so that
            // masking of the logged answer is exercised too. Other methods get an empty 204.
            if (r.method == "POST")
                return platform::HttpServerResponse::Json(
                    201, R"({"data":{"id":"77","portal_uid":"u-1","token":")" + std::string(kToken) + "\"}}");
            return platform::HttpServerResponse::Status(204);
        }));
        // The port is known once the server has started, so the URL is built after Start and
        // before a request can be sent.
        mUrl = "http://127.0.0.1:" + std::to_string(mServer.Port()) + "/notifications/register";
        mService = std::make_unique<PushNotificationService>(PushNotificationService::Collaborators{
            mHttp, mMessaging, mUsers, &mAuth, mAnalytics, [] { return std::string("fr-ca"); },
            [this] { return mUrl; }});
    }
    // The service holds references to the fixture's other members, so it is destroyed while they
    // all still exist.
    void TearDown() override { mService.reset(); }
    // Sets up the user and the credentials without raising OnLoggedIn; a test that needs the event
    // raises it itself.
    void SignIn() {
        mUsers.LoadUser("u-1");
        Client::Authentication::OAuthCredentials c(mClock);
        c.AccessToken = "Bearer x";
        c.Scope = "public user";
        c.ExpiresIn = "3600";
        c.ParseDates();
        mUsers.StoreCredentials("u-1", c);
    }
    std::vector<Recorded> Requests() {
        std::lock_guard g(mLock);
        return mRequests;
    }
    // The condition is checked before the first frame, so one that already holds returns at once.
    // The five-second limit uses the real steady clock, because mClock is set by hand and could
    // not end the wait.
    bool PumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            mLoop.RunFrame(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Members are constructed in this order and many take references to earlier ones: mHttp needs
    // mTasks, and mAuth needs mHttp, mUsers and mClock. Reordering them would pass references to
    // objects not yet constructed.
    platform::testing::ManualClock mClock{
        std::chrono::system_clock::time_point{std::chrono::seconds{1797768000}}};
    platform::TaskController mTasks;
    platform::FrameLoop mLoop{mClock, mTasks};
    platform::linux_impl::CurlHttpClient mHttp{mTasks};
    platform::linux_impl::MhdHttpServer mServer;
    platform::testing::MemoryPreferences mPrefs;
    platform::testing::MemorySecretStore mSecrets;
    Client::Authentication::CredentialStorage mStorage{mSecrets, mPrefs, mClock};
    Client::Users::DeviceUserContext mUsers{mStorage};
    Client::Authentication::AuthController mAuth{mHttp, mUsers, mClock};
    platform::testing::ScriptedPushMessaging mMessaging;
    Analytics mAnalytics;
    std::mutex mLock;
    std::vector<Recorded> mRequests;
    std::string mUrl;
    std::unique_ptr<PushNotificationService> mService;
};

TEST_F(PushTest, ATokenWaitsForTheSignInAndIsDeletedAtSignOutWithoutShowingInTheLog) {
    platform::testing::LogCapture log;
    // The topic subscription is made in the constructor, before a token or a sign-in.
    EXPECT_EQ(mMessaging.topics, (std::vector<std::string>{"/topics/lmlive"}));
    mMessaging.GiveToken(kToken);
    mLoop.RunFrame(0);
    // The token has arrived but nobody is signed in, so it is stored and not sent.
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(mService->LastReceivedToken(), kToken);

    SignIn();
    mAuth.OnLoggedIn.Raise();
    // The answer handler sets mDeleteId after mLastSentToken, so once the id is there both values
    // can be checked.
    ASSERT_TRUE(PumpUntil([&] { return !mService->DeleteId().empty(); }));
    auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/notifications/register");
    EXPECT_EQ(requests[0].contentType, "application/json");
    // Compared as exact text, so a change in the order of the members fails here as well.
    EXPECT_EQ(requests[0].body,
              std::string(R"({"device":{"locale":"fr-ca","platform":"Android","portal_uid":"u-1",)") +
                  R"("token":")" + kToken + "\"}}");
    EXPECT_EQ(mService->DeleteId(), "77");
    EXPECT_EQ(mService->LastSentToken(), kToken);
    EXPECT_TRUE(log.Contains("PNS: Registering notifications - " + mUrl));
    EXPECT_TRUE(log.Contains("PNS SendDeviceToken response: "));
    // Covers both the logged request and the logged answer, in which the server repeated the
    // token.
    EXPECT_FALSE(log.Contains(kToken));

    mAuth.OnLoggedOut.Raise();
    // The server counts the DELETE on arrival, before the client has its answer; the success line
    // in the log therefore needs a wait of its own below.
    ASSERT_TRUE(PumpUntil([&] { return Requests().size() == 2; }));
    EXPECT_EQ(Requests()[1].method, "DELETE");
    EXPECT_EQ(Requests()[1].path, "/notifications/register/77");
    ASSERT_TRUE(PumpUntil([&] { return log.Contains("PNS DeleteDeviceToken success"); }));
}

TEST_F(PushTest, SignOutWithoutARegistrationSendsNothingAndResetReRegisters) {
    // No id has been stored yet, so this sign-out must not send a DELETE.
    mAuth.OnLoggedOut.Raise();
    SignIn();
    mService->ResetToken();  // no token yet: nothing
    mLoop.RunFrame(0);
    EXPECT_TRUE(Requests().empty());
    mMessaging.GiveToken(kToken);
    // The user is already signed in, so OnTokenReceived posts the token without an OnLoggedIn
    // event.
    ASSERT_TRUE(PumpUntil([&] { return !mService->DeleteId().empty(); }));
    mService->ResetToken();
    // One POST from the new token, then a DELETE and a second POST from the reset, make three.
    ASSERT_TRUE(PumpUntil([&] { return Requests().size() == 3; }));
    // The reset's two requests may arrive in either order, so the methods are compared without
    // regard to order.
    std::multiset<std::string> methods;
    for (auto& r : Requests())
        methods.insert(r.method);
    EXPECT_EQ(methods, (std::multiset<std::string>{"POST", "POST", "DELETE"}));
}

TEST_F(PushTest, MessagesAreRelayedAndCountedUnlessTheyReportAnError) {
    std::vector<std::string> relayed;
    // The event is static and outlives the test, while the callback refers to the local list. The
    // subscription is declared after the list and so is destroyed before it.
    auto sub = PushNotificationService::OnPushNotificationReceived().Subscribe(
        [&](const std::string& sender, const platform::PushMessage& m) {
            relayed.push_back(sender + " " + m.messageId);
        });
    platform::PushMessage m;
    m.messageId = "m1";
    // Two entries give the "(2)" in the log, and the first one's value becomes the analytics event
    // name.
    m.data = {{"notification_open_event", "opened_show_reminder"}, {"x", "1"}};
    m.notification = platform::PushNotificationPart{"Lumaro", "Tonight!", "1"};
    platform::testing::LogCapture log;
    mMessaging.Deliver("gateway", m);
    EXPECT_EQ(relayed, (std::vector<std::string>{"gateway m1"}));
    EXPECT_EQ(mAnalytics.events, (std::vector<std::string>{"opened_show_reminder"}));
    EXPECT_TRUE(log.Contains("Data Dictionary: (2)"));
    EXPECT_TRUE(log.Contains("Title: Lumaro"));
    // The same message is delivered again with an error set; the relayed list must stay at one
    // entry.
    m.error = "InvalidRegistration";
    m.errorDescription = "bad";
    mMessaging.Deliver("gateway", m);
    EXPECT_EQ(relayed.size(), 1u);
    EXPECT_TRUE(
        log.Contains("PushNotificationService::OnMessageReceived - Error: InvalidRegistration - bad"));
}

TEST(MyStuffNotifications, MarkerWhenAwayOpenWhenOnTopAndThePreferenceFollows) {
    platform::testing::MemoryPreferences prefs;
    Event<const std::string&, const platform::PushMessage&> push;
    Event<> loggedOut;
    bool onTop = false, marker = false;
    int refreshed = 0, selected = 0;
    // The values follow the field order of Collaborators. The player counts as signed in
    // throughout, so what varies is onTop and the message.
    MyStuffNotifications n({prefs, push, &loggedOut, [&] { return onTop; }, [] { return true; },
                            [&] { ++refreshed; }, [&] { ++selected; }, [&](bool v) { marker = v; }});
    platform::PushMessage offer;
    offer.data = {{"event_type", "NewOffer"}, {"num_offers", "2"}};
    push.Raise("g", offer);
    EXPECT_TRUE(marker);
    EXPECT_EQ(prefs.GetInt("didOpenMyStuffNotification", -1), 0);
    n.OnMyStuffOpen();
    EXPECT_FALSE(marker);
    EXPECT_EQ(prefs.GetInt("didOpenMyStuffNotification", -1), 1);
    // With the offers on top the same push refreshes them and leaves the marker off.
    onTop = true;
    push.Raise("g", offer);
    EXPECT_EQ(refreshed, 1);
    EXPECT_FALSE(marker);
    onTop = false;
    // A tapped notification while the offers are not on top selects them instead of raising the
    // marker.
    offer.notificationOpened = true;
    offer.data["event_type"] = "ExpiringRewards";
    push.Raise("g", offer);
    EXPECT_EQ(selected, 1);
    // An event type that is not about offers returns before it touches the marker.
    platform::PushMessage other;
    other.data = {{"event_type", "ShowStarting"}};
    push.Raise("g", other);
    EXPECT_FALSE(marker);
    // Empties the message and passes it on in one step, to go through the early return for missing
    // data.
    push.Raise("g", offer = {});
    // Turned on first, so that the check after sign-out shows a real change.
    n.ToggleMyStuffIcon(true);
    loggedOut.Raise();
    EXPECT_FALSE(marker);
}

TEST(RemoteNotificationDictionary, PairsPiecesAndKeepsTheLaterOfARepeatedKey) {
    using Map = std::map<std::string, std::string>;
    // The empty piece between 1 and b is dropped, and c has no value, so two pairs remain.
    EXPECT_EQ(RemoteNotificationDictionary::Parse("a;1;;b;2;c"), (Map{{"a", "1"}, {"b", "2"}}));
    platform::testing::LogCapture log;
    EXPECT_EQ(RemoteNotificationDictionary::Parse("a;1;a;2"), (Map{{"a", "2"}}));
    EXPECT_TRUE(log.Contains("the key 'a' is repeated"));
    std::vector<Map> got;
    std::vector<bool> permissions;
    auto s1 = RemoteNotificationDictionary::onRemoteNotificationDictionaryReceived().Subscribe(
        [&](const Map& m) { got.push_back(m); });
    auto s2 = RemoteNotificationDictionary::onNotificationPermissionDecisionResultReceived().Subscribe(
        [&](bool b) { permissions.push_back(b); });
    RemoteNotificationDictionary d;
    // Empty text raises nothing, so got ends with the single map from "k;v".
    d.OnRemoteNotificationDictSync("");
    d.OnRemoteNotificationDictSync("k;v");
    EXPECT_EQ(got, (std::vector<Map>{{{"k", "v"}}}));
    // Four texts give two results: lower-case "true" and the empty text are ignored.
    for (const char* t : {"True", "False", "true", ""})
        d.OnNotificationPermissionDecisionResult(t);
    EXPECT_EQ(permissions, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace Lumaro::Notifications

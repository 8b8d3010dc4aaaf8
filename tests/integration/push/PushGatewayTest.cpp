// The desktop push client against the devstack's push gateway and notification server, over
// loopback: token issue, the stream with topic and device messages, reconnecting, a refused token,
// a message that does not parse, and the registration service on top.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "accounts/AuthController.h"
#include "accounts/DeviceUserContext.h"
#include "analytics/AnalyticsManager.h"
#include "devstack/Devstack.h"
#include "platform/FrameLoop.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/GatewayPushMessaging.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/MemoryPreferences.h"
#include "platform/testing/MemorySecretStore.h"
#include "push/PushNotificationService.h"

namespace Lumaro {
namespace {

using platform::PushMessage;
using platform::linux_impl::GatewayPushMessaging;
using Message = DevStack::PushGatewayStandIn::Message;

// Starts a devstack and a push client for each test and checks how the gateway's actions show up
// in the client's callbacks, which append to mTokens, mSenders and mMessages. The client works
// through the task controller of the frame loop, so a test acts on the gateway and then pumps
// frames with RunUntil until the effect shows. StartStreaming brings a test to the common starting
// point: one token, one open stream, one subscribed topic. The backoff and registration tests set
// up their own client or service instead.
class PushGatewayTest : public ::testing::Test {
protected:
    void SetUp() override {
        DevStack::DevstackOptions options;
        options.runShow = false;
        // Ten keep-alives fit into the client's idle timeout of 2 seconds set below, so a stream
        // without messages still counts as alive.
        options.push.keepAliveSeconds = 0.2;
        mStack = std::make_unique<DevStack::Devstack>(options);
        std::string error;
        ASSERT_TRUE(mStack->Start(&error)) << error;
        GatewayPushMessaging::Options push;
        push.gatewayUrl = mStack->Push().BaseUrl() + "/";
        push.initialBackoffSeconds = 0.05;
        push.idleTimeoutSeconds = 2;
        mClient = std::make_unique<GatewayPushMessaging>(mHttp, mLoop.Tasks(), push);
        mClient->OnTokenReceived([this](const std::string& token) { mTokens.push_back(token); });
        mClient->OnMessageReceived([this](const std::string& sender, const PushMessage& m) {
            EXPECT_EQ(std::this_thread::get_id(), mMainThread) << "handed over on the main thread";
            mSenders.push_back(sender);
            mMessages.push_back(m);
        });
    }
    void TearDown() override {
        // Taken down in reverse order of dependence: the service was built on the client, and the
        // client holds a stream to the gateway inside the stack.
        mService.reset();
        mClient.reset();
        mStack.reset();
    }
    // Frames of loop time with real time for the answers, until `done` holds.
    bool RunUntil(const std::function<bool()>& done, double seconds = 5) {
        // The limit runs on the real clock because the gateway answers in real time. The manual
        // clock moves 10 ms a turn while the turn sleeps for 2 ms or a little more, so whatever is
        // timed by mClock passes up to about five times faster than real time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            mClock.Advance(0.01);
            mLoop.RunFrame(0.01f);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    void StartStreaming() {
        // Subscribed before there is a token: the client has to keep the topic and send it once
        // the gateway has issued one.
        mClient->Subscribe("/topics/lmlive");
        ASSERT_TRUE(mClient->Start());
        ASSERT_TRUE(RunUntil([&] { return mClient->Streaming() && mStack->Push().OpenStreams() == 1; }));
        ASSERT_EQ(mTokens.size(), 1u);
        // An open stream does not yet mean a subscribed topic, so a message sent to the topic
        // before this holds could reach no device.
        ASSERT_TRUE(RunUntil([&] { return mStack->Push().Snapshot()["devices"][0]["topics"].size() == 1; }))
            << "subscribed to the topic";
    }
    static Message Topic(std::string event) {
        Message m;
        m.topic = "/topics/lmlive";
        // The count is a JSON number here and arrives as the text "2", since message data is
        // handed over as strings.
        m.data = {{"event_type", std::move(event)}, {"num_offers", 2}};
        m.notification = nlohmann::json{{"title", "New offer"}, {"body", "Two tickets wait"}};
        return m;
    }

    platform::testing::LogCapture mLog;
    std::thread::id mMainThread = std::this_thread::get_id();
    platform::testing::ManualClock mClock;
    platform::TaskController mTasks;
    platform::FrameLoop mLoop{mClock, mTasks};
    platform::linux_impl::CurlHttpClient mHttp{mTasks};
    std::unique_ptr<DevStack::Devstack> mStack;
    std::unique_ptr<GatewayPushMessaging> mClient;
    std::unique_ptr<Notifications::PushNotificationService> mService;
    std::vector<std::string> mTokens, mSenders;
    std::vector<PushMessage> mMessages;
};

TEST_F(PushGatewayTest, TopicAndDeviceMessagesArriveWithTheirFields) {
    StartStreaming();
    ASSERT_TRUE(mStack->Push().Send(Topic("NewOffer")));
    Message direct;
    direct.token = mTokens[0];
    direct.data = {{"notification_open_event", "opened_offer"}};
    ASSERT_TRUE(mStack->Push().Send(direct));
    Message stranger = direct;
    stranger.token = "not-a-device";
    // Send has two ways to miss: an unknown token gives no result at all, while a topic nobody
    // follows gives a result whose device count is 0.
    EXPECT_FALSE(mStack->Push().Send(stranger)) << "an unknown device is refused";
    Message other = Topic("NewOffer");
    other.topic = "/topics/other";
    EXPECT_EQ(mStack->Push().Send(other)->second, 0u) << "no device is on that topic";

    ASSERT_TRUE(RunUntil([&] { return mMessages.size() == 2; }));
    EXPECT_EQ(mSenders[0], "/topics/lmlive");
    EXPECT_EQ(mMessages[0].data.at("event_type"), "NewOffer");
    EXPECT_EQ(mMessages[0].data.at("num_offers"), "2");
    ASSERT_TRUE(mMessages[0].notification);
    EXPECT_EQ(mMessages[0].notification->title, "New offer");
    EXPECT_EQ(mMessages[0].notification->body, "Two tickets wait");
    EXPECT_FALSE(mMessages[0].messageId.empty());
    EXPECT_EQ(mMessages[1].data.at("notification_open_event"), "opened_offer");
    EXPECT_FALSE(mMessages[1].notification);

    // Open hands the message back within the call, so the third entry is checked without pumping a
    // frame.
    EXPECT_TRUE(mClient->Open(mMessages[0].messageId));
    ASSERT_EQ(mMessages.size(), 3u);
    EXPECT_TRUE(mMessages[2].notificationOpened) << "a clicked notification comes back as opened";
    // The condition never holds, so this pumps for the full half second, time for two keep-alives
    // at 0.2 seconds, and the false result is ignored.
    RunUntil([] { return false; }, 0.5);
    EXPECT_EQ(mMessages.size(), 3u) << "keep-alives carry no message";
    EXPECT_FALSE(mLog.Contains(mTokens[0])) << "the token is never logged";
}

TEST_F(PushGatewayTest, DroppedStreamReopensAndWhatWasSentMeanwhileArrivesOnce) {
    StartStreaming();
    ASSERT_TRUE(mStack->Push().Send(Topic("NewOffer")));
    ASSERT_TRUE(RunUntil([&] { return mMessages.size() == 1; }));
    EXPECT_EQ(mStack->Push().DropStreams(), 1u);
    // No frame is pumped between the drop and this send. The gateway still accepts the message and
    // has to keep it until the stream is open again.
    ASSERT_TRUE(mStack->Push().Send(Topic("ExpiringRewards")));
    ASSERT_TRUE(RunUntil([&] { return mMessages.size() == 2 && mClient->Connects() == 2; }));
    EXPECT_EQ(mMessages[1].data.at("event_type"), "ExpiringRewards");
    RunUntil([] { return false; }, 0.3);
    EXPECT_EQ(mMessages.size(), 2u) << "nothing is delivered twice after the reconnect";
    EXPECT_EQ(mTokens.size(), 1u) << "the token is kept across reconnects";
}

TEST_F(PushGatewayTest, RefusedTokenIsReplacedAndTheTopicsSubscribedAgain) {
    StartStreaming();
    // The gateway now knows no device, so the token the client holds is refused and a second one
    // has to be issued.
    mStack->Push().ForgetDevices();
    ASSERT_TRUE(RunUntil([&] { return mTokens.size() == 2 && mClient->Streaming(); }));
    EXPECT_NE(mTokens[1], mTokens[0]);
    // The test does not subscribe again; the client repeats the topic for the new token by itself.
    ASSERT_TRUE(RunUntil([&] { return mStack->Push().Snapshot()["devices"][0]["topics"].size() == 1; }));
    ASSERT_TRUE(mStack->Push().Send(Topic("NewOffer")));
    ASSERT_TRUE(RunUntil([&] { return mMessages.size() == 1; }));
}

TEST_F(PushGatewayTest, MessageThatDoesNotParseIsLoggedAndDropped) {
    StartStreaming();
    // Three depths of failure: text that is not JSON, JSON that is not an object, and an object
    // whose data is a string instead of fields.
    for (const char* bad : {"{not json", "[1, 2]", R"({"data": "text"})"})
        ASSERT_TRUE(mStack->Push().SendRaw(mTokens[0], bad));
    // A good message sent last marks the end: once it has arrived, the three before it have been
    // dealt with and the counts are final.
    ASSERT_TRUE(mStack->Push().Send(Topic("NewOffer")));
    ASSERT_TRUE(RunUntil([&] { return mMessages.size() == 1; }));
    EXPECT_EQ(mClient->MessagesDropped(), 3u);
    EXPECT_EQ(mLog.Count(platform::LogType::Warning, "does not parse"), 3);
    EXPECT_TRUE(mClient->Streaming()) << "the stream stays open";
}

TEST_F(PushGatewayTest, GatewayDownIsRetriedWithBackoffUntilItAnswers) {
    GatewayPushMessaging::Options push;
    push.gatewayUrl = "http://127.0.0.1:9";  // the discard port: nothing listens
    push.initialBackoffSeconds = 0.05;
    GatewayPushMessaging offline(mHttp, mLoop.Tasks(), push);
    ASSERT_TRUE(offline.Start());
    // With a start of 50 ms one doubling gives the 100 ms looked for below; three warnings leave
    // room for that wait to be logged.
    ASSERT_TRUE(RunUntil([&] { return mLog.Count(platform::LogType::Warning, "next try in") >= 3; }));
    EXPECT_TRUE(mLog.Contains("next try in 100 ms")) << "the wait doubles";
    EXPECT_FALSE(GatewayPushMessaging(mHttp, mLoop.Tasks(), {"file:///etc/passwd"}).Start())
        << "only http and https gateways";
}

TEST_F(PushGatewayTest, TokenIsRegisteredForTheSignedInPlayerAndRemovedAtSignOut) {
    platform::testing::MemoryPreferences prefs;
    platform::testing::MemorySecretStore secrets;
    Client::Authentication::CredentialStorage storage{secrets, prefs, mClock};
    Client::Users::DeviceUserContext users{storage};
    Client::Authentication::AuthController auth{mHttp, users, mClock};
    Client::AnalyticsManager analytics;
    users.LoadUser("u-7");
    Client::Authentication::OAuthCredentials c(mClock);
    c.AccessToken = "Bearer x";
    c.Scope = "public user";
    c.ExpiresIn = "3600";
    c.ParseDates();
    users.StoreCredentials("u-7", c);
    const std::string url = mStack->BaseUrl() + "/notify/api/devices";
    // Built before the client starts, so it sees the first token. No topic is subscribed in this
    // test, so the one found on the device below was asked for by the service.
    mService = std::make_unique<Notifications::PushNotificationService>(
        Notifications::PushNotificationService::Collaborators{mHttp, *mClient, users, &auth, analytics,
                                                              [] { return std::string("en"); },
                                                              [url] { return url; }});
    ASSERT_TRUE(mClient->Start());
    ASSERT_TRUE(RunUntil([&] { return !mService->DeleteId().empty(); }));
    auto registrations = mStack->Push().Snapshot()["registrations"];
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0]["token"], mService->LastReceivedToken());
    EXPECT_EQ(registrations[0]["portal_uid"], "u-7");
    EXPECT_EQ(registrations[0]["platform"], "Android");
    ASSERT_TRUE(RunUntil([&] { return mStack->Push().Snapshot()["devices"][0]["topics"].size() == 1; }));
    EXPECT_EQ(mStack->Push().Snapshot()["devices"][0]["topics"][0], "/topics/lmlive");

    auth.OnLoggedOut.Raise();
    ASSERT_TRUE(RunUntil([&] { return mStack->Push().Snapshot()["registrations"].empty(); }));
    const auto records = mStack->Recorded().Get(DevStack::RecordKind::PushRegister);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["method"], "DELETE");
    EXPECT_EQ(records[1]["status"], 204);
    EXPECT_FALSE(mLog.Contains(mService->LastReceivedToken())) << "the token is never logged";
}

}  // namespace
}  // namespace Lumaro

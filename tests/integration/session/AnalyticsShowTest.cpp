// A played demo show reports through the real analytics outlets: the devstack's control API then
// yields one document per session event in the session's collection and the analytics events,
// each with the parameters the app raises it with.
#include <fmt/format.h>

#include "headless/HeadlessJoin.h"
#include "platform/linux/CollectorOutlets.h"
#include "tests/integration/session/SessionTestSupport.h"

namespace Lumaro::Client::testing {
namespace {

using Headless::HeadlessJoin;
using Json = nlohmann::ordered_json;

// Plays one whole demo show with a headless player and checks what its analytics left behind on
// the devstack. CreateSession connects the analytics manager to the real outlets before it creates
// the join, so the events of the join chain are captured from the start. The test then runs the
// loop until the join reports its exit code and both senders have nothing pending, and only after
// that queries the control API. Log lines, stored documents and analytics events are compared with
// each other, which is why everything has to be delivered first.
class AnalyticsShowTest : public SessionTest {
protected:
    DevStack::DevstackOptions StackOptions() override {
        DevStack::DevstackOptions options;
        options.runShow = true;
        // Played once, so that the show comes to an end and the join can report its exit code.
        options.show.loop = false;
        options.show.timings = {0.3, 0.1, 2.0, 2.0, 0.1, 0.1, 60};
        return options;
    }
    void CreateSession() override {
        mOutlets = std::make_unique<platform::linux_impl::DesktopAnalyticsOutlets>(
            mHttp, mLoop.Tasks(), mData / "Analytics", Config::AnalyticsUrl(), Config::DocumentsUrl());
        // The manager gets bare pointers into mOutlets, so mOutlets has to stay alive until
        // TearDown has cleared them.
        mAnalytics.SetOutlets({&mOutlets->analytics, &mOutlets->documents});
        mAnalytics.SetBuildVersion("1.2.3.4");
        mAnalytics.SetDeviceIdSource([this] { return mUsers->DeviceId(); });
        mAnalytics.SetPlayerIdSource([this] { return mUsers->Uid(); });
        mAnalytics.SetLocalIpSource([] { return platform::linux_impl::LocalIpv4Address(); });
        // A function, since the session id is not known yet. mJoin is null until the join is
        // created below and again after TearDown clears it, and the answer is then an empty id.
        mAnalytics.SetSessionIdSource(
            [this] { return mJoin ? mJoin->Connection().Session() : std::string(); });
        mAnalytics.Start();

        mOut = std::tmpfile();
        HeadlessJoin::Options options;
        options.JoinCode = mStack->JoinCode();
        options.PersistentDataPath = mData.Path().string();
        options.BuildVersion = "1.2.3.4";
        options.AppVersion = "1.2.3";
        options.OsVersion = "Linux test";
        options.ReplyDelaySeconds = 0.05;
        options.Out = mOut;
        // The registry owns the join; mJoin is a plain pointer that TearDown sets to null before
        // the base fixture is taken down.
        mJoin = &mRegistry.Create<HeadlessJoin>(
            HeadlessJoin::Collaborators{mLoop, mRegistry, mHttp, mPrefs, mZip, *mUsers, mIdentity, *mAuth,
                                        *mLocalStorage, mAnalytics, mDialogs},
            std::move(options), [this](int code) { mExitCode = code; });
        mConnection = &mJoin->Connection();
        mHost = &mJoin->Host();
    }
    void TearDown() override {
        // The join goes before the connection controller, whose last events still ask for the
        // session id.
        mJoin = nullptr;
        SessionTest::TearDown();
        // Cleared only after the base teardown, whose last events may still use the outlets, and
        // before the outlets themselves are destroyed.
        mAnalytics.SetOutlets({});
        mOutlets.reset();
        if (mOut)
            std::fclose(mOut);
    }
    // Moves the manual clock by the real time each turn took, so the show's timers and the
    // services run at the same pace. A turn of 3 ms advances the clock by 3 ms.
    template <class Predicate>
    bool RunUntil(Predicate done, double seconds) {
        auto last = std::chrono::steady_clock::now();
        const auto deadline = last + std::chrono::duration<double>(seconds);
        while (!done()) {
            const auto now = std::chrono::steady_clock::now();
            if (now > deadline)
                return false;
            const double dt = std::chrono::duration<double>(now - last).count();
            last = now;
            mClock.Advance(dt);
            mLoop.RunFrame(static_cast<float>(dt));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // A control API query, answered as JSON.
    Json Query(const std::string& target) {
        std::optional<platform::HttpResponse> answer;
        mHttp.Send(platform::HttpRequest::Get(mStack->BaseUrl() + target),
                   [&](const platform::HttpResponse& r) { answer = r; });
        EXPECT_TRUE(PumpUntil([&] { return answer.has_value(); }));
        // A failed query gives a null value, and a body that does not parse gives a discarded one
        // instead of an exception; neither passes the is_array checks in the test.
        if (!answer || answer->statusCode != 200)
            return Json();
        return Json::parse(answer->body, nullptr, false);
    }
    // The JSON type keeps insertion order, so comparing these lists checks the order of the
    // parameters as well as their names.
    static std::vector<std::string> Keys(const Json& object, std::initializer_list<const char*> leave = {}) {
        std::vector<std::string> keys;
        for (const auto& item : object.items()) {
            // A named reference: clang 14 cannot capture a structured binding.
            const std::string& key = item.key();
            if (std::find_if(leave.begin(), leave.end(), [&](const char* l) { return key == l; }) ==
                leave.end())
                keys.push_back(key);
        }
        return keys;
    }

    std::unique_ptr<platform::linux_impl::DesktopAnalyticsOutlets> mOutlets;
    std::FILE* mOut = nullptr;
    HeadlessJoin* mJoin = nullptr;
    std::optional<int> mExitCode;
};

TEST_F(AnalyticsShowTest, APlayedShowYieldsItsSessionDocumentsAndEvents) {
    ASSERT_TRUE(RunUntil([&] { return mExitCode.has_value(); }, 60));
    ASSERT_EQ(*mExitCode, 0);
    // The show can end while the last events are still queued, and a query made now would miss
    // them.
    ASSERT_TRUE(RunUntil(
        [&] {
            return mOutlets->analytics.Sender().Pending() == 0 && mOutlets->documents.Sender().Pending() == 0;
        },
        20));
    const std::string session = mConnection->Session();
    ASSERT_FALSE(session.empty());

    // Parameters of each event where the app raises it.
    struct Expected {
        const char* name;
        std::vector<std::string> parameters;
    };
    const std::vector<Expected> table{
        {"connecting", {"GameRoom"}},
        {"connection_status_changed", {"old_status", "new_status"}},
        {"fetch_room_success", {"GameRoom"}},
        {"room_join_success", {"GameRoom"}},
        {"fetch_bus_success", {"GameRoom"}},
        {"connected", {"PeerID"}},
        {"session_start", {"sessionId"}},
        {"update_player_info", {"json"}},
        {"webclient_downloaded", {"cached"}},
        {"template_download", {"name", "uid", "time", "cached"}},
        {"asset_download_success", {"name", "uid", "time", "cached"}},
        {"game_start", {"GameRoom", "GameInstance", "GameTemplate"}},
    };
    for (const Expected& expected : table) {
        SCOPED_TRACE(expected.name);
        const Json events = Query(std::string("/control/analytics/events?name=") + expected.name)["events"];
        ASSERT_TRUE(events.is_array() && !events.empty());
        for (const Json& event : events) {
            EXPECT_EQ(Keys(event["parameters"]), expected.parameters) << event.dump();
            // Analytics events carry the device id as their user, while the documents below carry
            // the player's uid.
            EXPECT_EQ(event["user_id"], mUsers->DeviceId());
        }
    }
    const Json sessionStart = Query("/control/analytics/events?name=session_start")["events"];
    EXPECT_EQ(sessionStart[0]["parameters"]["sessionId"], session);
    EXPECT_EQ(Query("/control/analytics/events?name=game_start")["events"].size(), 2u);
    const std::string token = mCredential.substr(7);
    // For a token a.b.c this is c, the text searched for in what was stored. Without a dot, rfind
    // gives npos, and adding 1 wraps to 0, so the whole token is searched for.
    const std::string signature = token.substr(token.rfind('.') + 1);

    // One document per event raised in the session, all in its collection, each with its fields.
    const Json documents = Query("/control/documents?session=" + session)["documents"];
    ASSERT_TRUE(documents.is_array());
    EXPECT_EQ(static_cast<int>(documents.size()), mLog.Count("AnalyticsManager: LogToFirestore COMPLETE - "));
    // The same count without the session filter shows that no document went to another session.
    EXPECT_EQ(Query("/control/documents")["documents"].size(), documents.size());
    const std::string collection = mAnalytics.GetStorePath(session) + "/";
    std::set<std::string> ids;
    for (const Json& document : documents) {
        const std::string path = document["path"];
        // With a start position of 0, rfind returns 0 only when the path begins with the
        // collection.
        ASSERT_EQ(path.rfind(collection, 0), 0u) << path;
        ids.insert(path.substr(collection.size()));
        const Json& fields = document["fields"];
        for (const char* field : {"event_name", "ip", "player_id", "@timestamp"})
            EXPECT_TRUE(fields.contains(field)) << fields.dump();
        EXPECT_EQ(fields["player_id"], mUsers->Uid());
        EXPECT_EQ(fields.dump().find(signature), std::string::npos);
    }
    // Fewer ids than documents would mean that two documents share one id.
    EXPECT_EQ(ids.size(), documents.size());
    const Json gameStarts = Query("/control/documents?session=" + session + "&event=game_start")["documents"];
    ASSERT_EQ(gameStarts.size(), 2u);
    // The four fields checked on the documents above are left out, so what remains are the event's
    // own parameters in order.
    EXPECT_EQ(Keys(gameStarts[0]["fields"], {"event_name", "ip", "player_id", "@timestamp"}),
              (std::vector<std::string>{"GameRoom", "GameInstance", "GameTemplate"}));
    // Events before the session began were sent to the analytics service only.
    EXPECT_GT(mLog.Count("AnalyticsManager: LogEvent - No session id, skipping firestore",
                         platform::LogType::Warning),
              0);
    const Json all = Query("/control/analytics/events");
    EXPECT_GT(all["events"].size(), documents.size());
    EXPECT_EQ(all.dump().find(signature), std::string::npos);
}

}  // namespace
}  // namespace Lumaro::Client::testing

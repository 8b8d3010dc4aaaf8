#include "analytics/AnalyticsManager.h"

#include <gtest/gtest.h>

#include "platform/testing/LogCapture.h"
#include "platform/testing/RecordingAnalytics.h"

namespace Lumaro::Client {
namespace {

using platform::LogType;
using platform::testing::LogCapture;
using platform::testing::RecordingAnalyticsService;
using platform::testing::RecordingDocumentDatabase;

class AnalyticsManagerTest : public ::testing::Test {
protected:
    std::unique_ptr<AnalyticsManager> Make(const std::string& version = "3.12.1") {
        AnalyticsManager::Options options;
        options.BuildVersion = version;
        auto manager = std::make_unique<AnalyticsManager>(
            AnalyticsManager::Collaborators{&mService, &mDocuments}, options);
        manager->SetSessionIdSource([this] { return mSession; });
        manager->SetPlayerIdSource([] { return std::string("player-7"); });
        manager->SetLocalIpSource([] { return std::string("192.168.1.20"); });
        manager->SetDeviceIdSource([] { return std::string("device-1"); });
        return manager;
    }

    RecordingAnalyticsService mService;
    RecordingDocumentDatabase mDocuments;
    std::string mSession = "s-42";
};

TEST_F(AnalyticsManagerTest, EventGoesToTheServiceAndToTheSessionCollection) {
    auto manager = Make();
    manager->Start();
    EXPECT_EQ(mService.userId, "device-1");
    LogCapture log;
    manager->LogEvent("connecting", {{"GameRoom", "r1"}, {"Extra", "x"}});

    ASSERT_EQ(mService.events.size(), 1u);
    EXPECT_EQ(mService.events[0].name, "connecting");
    ASSERT_EQ(mService.events[0].parameters.size(), 2u);
    EXPECT_EQ(mService.events[0].parameters[0].first, "GameRoom");
    EXPECT_EQ(RecordingAnalyticsService::Text(mService.events[0], "GameRoom"), "r1");

    ASSERT_EQ(mDocuments.writes.size(), 1u);
    const auto write = mDocuments.writes[0];  // a copy: later writes may move the vector
    EXPECT_EQ(write.collection, "home/lumaro/main/s-42/app/Android/client/target/es");
    EXPECT_EQ(write.id.size(), 36u);
    EXPECT_EQ(write.serverTimestampField, "@timestamp");
    EXPECT_EQ(
        write.fields.dump(),
        R"({"GameRoom":"r1","Extra":"x","event_name":"connecting","ip":"192.168.1.20","player_id":"player-7"})");

    mDocuments.CompleteWrites(true);
    EXPECT_TRUE(
        log.Contains("AnalyticsManager: LogToFirestore COMPLETE - home/lumaro/main/s-42/app/Android/"
                     "client/target/es/" +
                     write.id));
    manager->LogEvent("disconnected");
    mDocuments.CompleteWrites(false);
    EXPECT_EQ(log.Count(LogType::Warning, "AnalyticsManager: LogToFirestore FAILED - home/lumaro/main/s-42/"),
              1);
    EXPECT_NE(mDocuments.writes[1].id, write.id);
}

TEST_F(AnalyticsManagerTest, FlagsDecideWhatReachesTheService) {
    struct Case {
        const char* version;
        bool tracking;
        size_t events, documents, screens;
    };
    // A local build and disabled tracking keep the service silent; the session document is
    // written either way, except for button clicks, which write nothing.
    for (const Case& c : {Case{"3.12.1", true, 3, 2, 1}, Case{"0.0.0", true, 0, 1, 0},
                          Case{"0.0.0.7", true, 0, 1, 0}, Case{"3.12.1", false, 0, 1, 0}}) {
        SCOPED_TRACE(std::string(c.version) + (c.tracking ? " tracking" : " not tracking"));
        mService = {};
        mDocuments = {};
        auto manager = Make(c.version);
        if (!c.tracking)
            manager->DisableEventTracking();
        EXPECT_EQ(manager->isAnalyticsEventTrackingEnabled(), c.tracking);
        manager->LogEvent("room_join_full");
        manager->LogButtonClick("Log Out");
        manager->LogScreen("Home");
        manager->LogTimedEvent("Avatars", "Downloaded", 1234);
        EXPECT_EQ(mService.events.size(), c.events);
        EXPECT_EQ(mDocuments.writes.size(), c.documents);
        EXPECT_EQ(mService.screens.size(), c.screens);
    }
}

TEST_F(AnalyticsManagerTest, ButtonClicksAndTimedEventsCarryTheirSingleParameter) {
    auto manager = Make();
    manager->LogButtonClick("Twitter Share");
    manager->LogTimedEvent("Avatars", "Loaded from Cache", 87);
    manager->LogScreen("Leaderboards");
    ASSERT_EQ(mService.events.size(), 2u);
    EXPECT_EQ(mService.events[0].name, "button_click");
    EXPECT_EQ(RecordingAnalyticsService::Text(mService.events[0], "button"), "Twitter Share");
    EXPECT_EQ(mService.events[1].name, "Avatars");
    ASSERT_EQ(mService.events[1].parameters.size(), 1u);
    EXPECT_EQ(std::get<int64_t>(mService.events[1].parameters[0].second), 87);
    EXPECT_EQ(mService.events[1].parameters[0].first, "Loaded from Cache");
    // The button click writes its session document; the timed event does not.
    ASSERT_EQ(mDocuments.writes.size(), 1u);
    EXPECT_EQ(mDocuments.writes[0].fields["button"], "Twitter Share");
    EXPECT_EQ(mService.screens, std::vector<std::string>{"Leaderboards"});
}

TEST_F(AnalyticsManagerTest, SessionIdsThatAreNotOnePathSegmentSkipTheDocument) {
    auto manager = Make();
    for (const char* session : {"", "a/b", "..", "x..y", "bad\nid", "tab\tid"}) {
        SCOPED_TRACE(session);
        mSession = session;
        LogCapture log;
        manager->LogEvent("connected", {{"PeerID", "3"}});
        EXPECT_EQ(log.Count(LogType::Warning, "skipping firestore"), 1);
        if (mSession.empty()) {
            EXPECT_TRUE(log.Contains("AnalyticsManager: LogEvent - No session id, skipping firestore"));
        }
    }
    EXPECT_TRUE(mDocuments.writes.empty());
    EXPECT_EQ(mService.events.size(), 6u);
}

TEST_F(AnalyticsManagerTest, CredentialsNeverReachAParameterOrADocument) {
    auto manager = Make();
    const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4In0.c2lnbmF0dXJl";
    manager->LogEvent("update_player_info",
                      {{"json", R"({"nickname":"Ann","token":"Bearer )" + jwt + R"("})"}, {"raw", jwt}});
    const std::string sent = RecordingAnalyticsService::Text(mService.events[0], "json");
    EXPECT_EQ(sent, R"({"nickname":"Ann","token":"Bearer [redacted]"})");
    EXPECT_EQ(RecordingAnalyticsService::Text(mService.events[0], "raw"), "[redacted]");
    EXPECT_EQ(mDocuments.writes[0].fields.dump().find("eyJ"), std::string::npos);
    // Texts that only look a little like a token stay.
    EXPECT_EQ(AnalyticsManager::RedactCredentials("eyJ no dots"), "eyJ no dots");
    EXPECT_EQ(AnalyticsManager::RedactCredentials("version 1.2.3"), "version 1.2.3");
}

TEST_F(AnalyticsManagerTest, OneInstanceAndADuplicateForwardsToIt) {
    LogCapture log;
    auto first = Make();
    EXPECT_EQ(AnalyticsManager::Instance(), first.get());
    AnalyticsManager::Options options;
    options.Name = "Second";
    AnalyticsManager second(AnalyticsManager::Collaborators{}, options);
    EXPECT_TRUE(second.IsDuplicate());
    EXPECT_EQ(log.Count(LogType::Warning, "AnalyticsManager: destroying duplicate instance: Second"), 1);
    second.LogEvent("disconnected");
    EXPECT_EQ(mService.events.size(), 1u);
    first.reset();
    EXPECT_EQ(AnalyticsManager::Instance(), nullptr);
    EXPECT_TRUE(log.Contains("AnalyticsManager: Instance - the analytics manager is missing"));
}

}  // namespace
}  // namespace Lumaro::Client

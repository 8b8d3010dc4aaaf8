// The room's JSON commands as the bus event handler turns them into game starts, playlist
// downloads and game ends, with the headless game host and the asset controller.
#include "session/BusEventHandler.h"

#include "tests/integration/session/SessionTestSupport.h"

namespace Lumaro::Client::testing {
namespace {

class BusEventHandlerTest : public SessionTest {
protected:
    Networking::BusEventHandler& Handler() {
        if (!mHandler)
            mHandler =
                std::make_unique<Networking::BusEventHandler>(*mHost, *mConnection, *mAssets, mAnalytics);
        return *mHandler;
    }
    std::unique_ptr<Networking::BusEventHandler> mHandler;
};

constexpr const char* kStart =
    R"({"100":{"gameTemplate":"buzzer","contentId":"1001","title":"Fastest finger"}})";
constexpr const char* kUpdate =
    R"("103":{"name":"Demo","resources":{"game_templates":[{"game_template":"quiz"}]}})";
constexpr const char* kEnd = R"("-1000":{})";

TEST_F(BusEventHandlerTest, GameStartCachesItsDataAndStartsTheTemplate) {
    EXPECT_TRUE(Handler().HandleRoomCommands(kStart));
    EXPECT_EQ(mHost->CachedControllerData(),
              R"({"gameTemplate":"buzzer","contentId":"1001","title":"Fastest finger"})");
    EXPECT_EQ(mHost->CurrentGame(), "buzzer");
    EXPECT_EQ(mHost->CurrentGameId(), 1001);
    EXPECT_TRUE(mHost->ReadyForMessages());
    EXPECT_EQ(mLog.Count("Load controller Template: buzzer contentId: 1001"), 1);
    EXPECT_EQ(mLog.Count("AnalyticsManager: LogEvent game_start"), 1);
}

TEST_F(BusEventHandlerTest, CommandsRunInTheOrderOfTheirKeys) {
    ASSERT_TRUE(Handler().HandleRoomCommands(kStart));
    struct Case {
        std::string payload;
        bool updateFirst;
    };
    const std::vector<Case> cases = {
        {std::string("{") + kUpdate + "," + kEnd + "}", true},
        {std::string("{") + kEnd + "," + kUpdate + "}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        LogLines log;
        EXPECT_TRUE(Handler().HandleRoomCommands(c.payload));
        const int update = log.Find("BusEventHandler: Update resources - ");
        const int end = log.Find("HeadlessGameHost: OnReceivedSessionEndNotification");
        ASSERT_GE(update, 0);
        ASSERT_GE(end, 0);
        EXPECT_EQ(update < end, c.updateFirst);
        // The web client is not downloaded yet, so the playlist waits in the asset controller.
        EXPECT_GE(log.Find("AssetController: Queueing playlist for download."), 0);
    }
    EXPECT_EQ(mAssets->QueuedPlaylists(), 2u);
}

TEST_F(BusEventHandlerTest, CommandsThatDoNotReadFailWithoutTouchingLaterKeys) {
    ASSERT_TRUE(Handler().HandleRoomCommands(kStart));
    struct Case {
        const char* payload;
        bool handled;
    };
    const std::vector<Case> cases = {
        {"not json", false},
        {"[1,2]", false},
        {R"({"100":"buzzer","-1000":{}})", false},                    // a game start that is not an object
        {R"({"103":{"resources":{"assets":5}},"-1000":{}})", false},  // a playlist that does not read
        {R"({"101":{},"999":1})", true},                              // keys the phone does not handle
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const int failures = mLog.Count("BusEventHandler: OnData - ", platform::LogType::Error);
        EXPECT_EQ(Handler().HandleRoomCommands(c.payload), c.handled);
        EXPECT_EQ(mLog.Count("BusEventHandler: OnData - ", platform::LogType::Error) - failures,
                  c.handled ? 0 : 1);
    }
    // The playlist end after a failing key was not reached.
    EXPECT_EQ(mLog.Count("HeadlessGameHost: OnReceivedSessionEndNotification"), 0);
}

// 80,000 levels: far beyond what any recursive step (dump, compare, erase) survives on a stack.
std::string Nested(const std::string& key, size_t depth) {
    return "{\"" + key + "\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST_F(BusEventHandlerTest, DeeplyNestedCommandsAreRefusedAsMalformed) {
    int refused = 0;
    for (const std::string key : {"100", "103"}) {
        SCOPED_TRACE(key);
        const int failures = mLog.Count("BusEventHandler: OnData - ", platform::LogType::Error);
        EXPECT_FALSE(Handler().HandleRoomCommands(Nested(key, 80000)));
        EXPECT_EQ(mLog.Count("nested deeper than 256 levels", platform::LogType::Error), ++refused);
        EXPECT_EQ(mLog.Count("BusEventHandler: OnData - ", platform::LogType::Error) - failures, 1);
    }
    // Nesting within the limit still reads.
    EXPECT_TRUE(Handler().HandleRoomCommands(Nested("999", 250)));
    EXPECT_EQ(mLog.Count("nested deeper", platform::LogType::Error), refused);
}

TEST_F(BusEventHandlerTest, ErrorReportsAreLoggedWithTheirException) {
    Handler().OnError(BusClient::Error::MalformedData, nullptr, "a frame too short");
    EXPECT_EQ(
        mLog.Count("BusEventHandler:OnError MalformedData - a frame too short", platform::LogType::Error), 1);
    EXPECT_EQ(mLog.Count("BusEventHandler Exception: ", platform::LogType::Error), 0);

    Handler().OnError(BusClient::Error::Unknown, std::make_exception_ptr(std::runtime_error("socket closed")),
                      "lost");
    EXPECT_EQ(mLog.Count("BusEventHandler Exception: socket closed", platform::LogType::Error), 1);
}

}  // namespace
}  // namespace Lumaro::Client::testing

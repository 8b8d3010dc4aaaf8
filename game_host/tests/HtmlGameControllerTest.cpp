// The HTML game controller with a scripted page: index page loading and its retries, the web
// client becoming ready, games opening after their template, bus data reaching the page, game
// ends, pause, device motion and the page's messages.
#include "game_host/HtmlGameController.h"

#include "game_host/WebClientBridge.h"
#include "game_host/tests/GameHostTestSupport.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "platform/linux/MhdHttpServer.h"

namespace Lumaro::Client::GameHost::testing {
namespace {

namespace fs = std::filesystem;
using platform::WebViewScriptResult;

// Adds helpers for time, bus data and page loads to the fixture. The expected results are mostly
// read from the scripts the view received and from the log.
class HtmlGameControllerTest : public GameHostTest {
protected:
    // Steps `seconds` of time in frames of 0.1 s.
    void Advance(double seconds) {
        // Adding 0.5 rounds to the nearest frame count, so a product just under a whole number
        // loses no frame: 0.9 s gives 9 frames.
        for (int i = 0; i < static_cast<int>(seconds * 10 + 0.5); ++i) {
            Step(0.1);
            // Lets real answers arrive between the steps, without moving the clock further.
            Settle(0.5);
        }
    }
    BusClient::RoomBusConnection& Bus() { return *mConnection->Bus()->Connection(); }
    void SendBusData(const std::string& text) {
        // Hands the bytes straight to the controller, so tests do not depend on the network for
        // the order of messages.
        mHost->OnControllerData(Bus(), BusClient::ByteArray(text.begin(), text.end()));
    }
    std::vector<std::string> BusScripts() const {
        return ScriptsStartingWith("lumaro.coraxMessaging.clientMessage('OnBusData', ");
    }
    std::vector<std::string> LoadGames() const { return ScriptsStartingWith("lumaro.loadGame("); }
    // Starts a game and waits until the page has opened it.
    void OpenGame(const std::string& templateName = "buzzer", const std::string& contentId = "1001") {
        mHost->StartLM3(templateName, contentId);
        ASSERT_TRUE(PumpUntil([&] { return mHost->ReadyForMessages(); })) << "the game did not open";
    }
    int Logged(const std::string& part, LogType type = LogType::Log) const { return mLog.Count(type, part); }
    // The web client downloaded by a join that is then left, and its index page loaded: the
    // session's own retries of the join stay out of the way.
    void LoadWithoutSession() {
        ASSERT_NO_FATAL_FAILURE(StartJoin());
        mConnection->Disconnect();
        ASSERT_TRUE(mAssets->WebClientDownloaded());
        mHost->SetupWebClient();
        // One load from the join and one from SetupWebClient.
        ASSERT_EQ(IndexLoads(), 2);
    }
    // Index loads that retries asked for: the session's own reconnect timer keeps running after a
    // Disconnect and loads the page again with each join.
    int RetryLoads() const {
        // Takes off the SetupWebClient load and one load for each join. Right after
        // LoadWithoutSession that is 2 - 1 - 1 = 0.
        return IndexLoads() - 1 - Logged("ConnectionController: joinRoom - Joined successfully");
    }
    // The index page the controller loaded last finishes with this status.
    void FinishIndex(int status) { mView.FinishPage(status, mView.Loads().back().url); }
};

TEST_F(HtmlGameControllerTest, TheLoadedPageGetsThePlayerThenTheBridgeAndTheJoinGoesOn) {
    EXPECT_TRUE(mView.SpinnerEnabled());
    // A sum of 0 stands for black, since the colour parts are not negative.
    EXPECT_EQ(mView.BackgroundColor().red + mView.BackgroundColor().green + mView.BackgroundColor().blue, 0);
    EXPECT_EQ(mView.Schemes(), std::vector<std::string>{"lumaro"});
    EXPECT_EQ(Logged("HtmlGameController: Web view user agent - " + mView.UserAgent()), 1);

    ASSERT_NO_FATAL_FAILURE(StartJoin());
    const std::string url = mView.Loads().back().url;
    ASSERT_TRUE(url.starts_with(IndexUrl() + "?random=")) << url;
    // Reads the number after the first '=', which is the value of the random parameter.
    const double random = std::stod(url.substr(url.find('=') + 1));
    EXPECT_GE(random, 0.0);
    EXPECT_LT(random, 1.0);
    EXPECT_EQ(mConnection->ConnectionStatus(), ConnectStatus::LoadingWebClient);
    EXPECT_FALSE(mHost->WebClientReady());

    mView.FinishPage(200);
    ASSERT_EQ(PageRequest("load_complete").status, 200);
    // The scripts follow in later frames, after the request was answered.
    ASSERT_TRUE(PumpUntil([&] { return mView.Scripts().size() >= 2; }));
    const std::string device = mUsers->DeviceId();
    // The backslashes show both layers of escaping: the JSON's own quotes are escaped for the
    // single-quoted literal. The empty gender arrives as null, and the device id is repeated as
    // the second argument.
    EXPECT_EQ(
        mView.Scripts()[0],
        "lumaro.playerInfo.load('{\\\"AvatarId\\\":0,\\\"NicknameId\\\":-1,\\\"Nickname\\\":\\\"Tester\\\","
        "\\\"Gender\\\":null,\\\"Device\\\":{\\\"DeviceId\\\":\\\"" +
            device +
            "\\\",\\\"DeviceOSType\\\":\\\"Linux\\\",\\\"DeviceOSVersion\\\":\\\"Linux test\\\","
            "\\\"AppVersion\\\":\\\"0.0.0\\\",\\\"Carrier\\\":\\\"none\\\"}}', '" +
            device + "');");
    EXPECT_EQ(mView.Scripts()[1], WebClientBridge::BridgeScript());
    // The line may be logged once or not at all, but not twice.
    EXPECT_LT(mLog.Count(LogType::Log, "HtmlGameController: sending player info."), 2);

    ASSERT_TRUE(PumpUntil([&] { return mJoinAnswer.has_value(); }, 20));
    EXPECT_TRUE(mJoinAnswer->first) << mJoinAnswer->second;
    EXPECT_TRUE(mHost->WebClientReady());
    EXPECT_EQ(Logged("HtmlgameController: Web Client Ready."), 1);
    // The join went on past LoadingWebClient once the bridge script had succeeded.
    EXPECT_EQ(mConnection->ConnectionStatus(), ConnectStatus::ConnectedToRMB);
}

TEST_F(HtmlGameControllerTest, ABridgeThatFailsLeavesTheWebClientNotReady) {
    // Fails just the bridge script; the player script before it succeeds, so the failure below is
    // the bridge's.
    mAnswer = [](const std::string& script) {
        if (script == WebClientBridge::BridgeScript())
            return WebViewScriptResult{"12", "ReferenceError: lumaro"};
        return WebViewScriptResult{};
    };
    ASSERT_NO_FATAL_FAILURE(StartJoin());
    mView.FinishPage(200);
    ASSERT_EQ(PageRequest("load_complete").status, 200);
    ASSERT_TRUE(PumpUntil(
        [&] { return Logged("HtmlGameController: EvaluteJavascript failed  - ", LogType::Error); }));
    // The logged text goes on with the start of the failed script, which tells it from other
    // failures.
    EXPECT_EQ(Logged("HtmlGameController: EvaluteJavascript failed  - function addImage(", LogType::Error),
              1);
    EXPECT_EQ(Logged("Data - ReferenceError: lumaro", LogType::Error), 1);
    // Gives a late success the chance to show itself before the negative checks.
    Settle();
    EXPECT_FALSE(mHost->WebClientReady());
    EXPECT_EQ(mConnection->ConnectionStatus(), ConnectStatus::LoadingWebClient);
}

TEST_F(HtmlGameControllerTest, APageErrorOutsideAReloadIsOnlyLogged) {
    ASSERT_NO_FATAL_FAILURE(StartJoin());
    // No reload is under way here, which is what separates this from the crash test, where the
    // same kind of error is retried.
    mView.FailPage(-1, "Connection refused");
    EXPECT_EQ(Logged("HtmlGameController - page error(-1 - " + mView.Url() + "): Connection refused",
                     LogType::Error),
              1);
    // Three seconds is well past the one second after which a retry would load the page.
    Advance(3);
    EXPECT_EQ(IndexLoads(), 1);
    EXPECT_EQ(mHost->WebClientRetries(), 0);
}

TEST_F(HtmlGameControllerTest, Status400IsRetriedWithAFreshServerTenTimesAtMost) {
    ASSERT_NO_FATAL_FAILURE(LoadWithoutSession());
    // Remembered to show that the replacement server takes the same port, which keeps the page's
    // address and configuration valid.
    const uint16_t port = mHost->Server()->Port();

    // Another page's status counts for nothing.
    mView.FinishPage(400, mHost->BaseUrl() + "WebClient/other.html");
    Advance(2);
    EXPECT_EQ(RetryLoads(), 0);

    FinishIndex(400);
    // The first failure of a series replaces the server; the "listening" line is then there twice,
    // once from the start and once from the replacement.
    EXPECT_EQ(Logged("reset http listener", LogType::Error), 1);
    EXPECT_EQ(Logged("HttpServer: stopped"), 1);
    EXPECT_EQ(Logged("HttpServer: listening on " + mHost->BaseUrl()), 2);
    EXPECT_EQ(mHost->Server()->Port(), port);
    EXPECT_TRUE(mHost->Server()->Listening());
    EXPECT_EQ(Logged("HtmlGameController - webClientRetry. Retry #: 1"), 1);
    // Nothing loads at 0.9 s, and the load comes at 1.0 s, so the retry delay is one second.
    Advance(0.9);
    EXPECT_EQ(RetryLoads(), 0);
    Advance(0.1);
    EXPECT_EQ(RetryLoads(), 1);

    // Retry 1 was made above, so the loop brings the total to 10. Each pass fails the latest load
    // and waits out the delay.
    for (int retry = 2; retry <= 10; ++retry) {
        FinishIndex(400);
        Advance(1);
        EXPECT_EQ(RetryLoads(), retry);
    }
    EXPECT_EQ(Logged("HtmlGameController - webClientRetry. Retry #: 10"), 1);
    // Still one: the nine later failures reused the replaced server.
    EXPECT_EQ(Logged("reset http listener", LogType::Error), 1);

    // The eleventh failure in a row is over the limit and only logs an error, so the count stays
    // at 10 after three more seconds.
    FinishIndex(400);
    EXPECT_EQ(Logged("HtmlGameController - loadComplete. Max retries reached (10)", LogType::Error), 1);
    Advance(3);
    EXPECT_EQ(RetryLoads(), 10);

    // A good load starts the count again, with a fresh server on the next failure.
    FinishIndex(200);
    EXPECT_EQ(mHost->WebClientRetries(), 0);
    FinishIndex(400);
    EXPECT_EQ(Logged("reset http listener", LogType::Error), 2);
    Advance(1);
    // Ten from the first series and one from the new one.
    EXPECT_EQ(RetryLoads(), 11);
    // The page still reaches the replaced server at the same address.
    EXPECT_EQ(PageRequest("locale").body, "fr-ca");
}

TEST_F(HtmlGameControllerTest, PageErrorsDuringAReloadAndCrashesLoadThePageAgain) {
    ASSERT_NO_FATAL_FAILURE(JoinAndLoad());
    // Taken as a baseline, so the checks below count just the loads that this test causes.
    const int loads = IndexLoads();
    ASSERT_EQ(PageRequest("start_device_motion?interval=0.5").status, 200);
    // The request is answered before the main loop has acted on it, hence the wait.
    ASSERT_TRUE(PumpUntil([&] { return mHost->SendingAcceleration(); }));

    // A crash stops the motion messages and loads the page again at once, without a frame or a
    // delay.
    mView.TerminateContentProcess();
    EXPECT_EQ(
        Logged("HtmlGameController: Web view process was terminated. This is usually due to low memory.",
               LogType::Error),
        1);
    EXPECT_FALSE(mHost->SendingAcceleration());
    EXPECT_TRUE(mHost->PageReload());
    EXPECT_FALSE(mHost->WebClientReady());
    EXPECT_EQ(IndexLoads(), loads + 1);

    // During the reload an error counts as a failed load, so it is retried after one second,
    // unlike an error outside a reload.
    mView.FailPage(-1, "Connection reset");
    EXPECT_EQ(Logged("HtmlGameController - webClientRetry. Retry #: 1"), 1);
    Advance(1);
    EXPECT_EQ(IndexLoads(), loads + 2);

    // A page that reports in ends the reload and clears the retry count.
    ASSERT_NO_FATAL_FAILURE(CompletePageLoad());
    EXPECT_FALSE(mHost->PageReload());
    EXPECT_EQ(mHost->WebClientRetries(), 0);
}

TEST_F(HtmlGameControllerTest, BusDataBeforeTheFirstGameIsDroppedThenReachesThePageExactly) {
    ASSERT_NO_FATAL_FAILURE(JoinAndLoad());
    // The web client is ready but no game has been opened, so the message is dropped, not kept for
    // later.
    SendBusData(R"({"early":true})");
    Settle();
    EXPECT_TRUE(BusScripts().empty());
    EXPECT_EQ(Logged("HtmlGameController:OnControllerData "), 0);

    ASSERT_NO_FATAL_FAILURE(OpenGame("Buzzer", "1001"));
    // The template name is lower-cased for the page, while the analytics event below keeps
    // "Buzzer" as it was given.
    EXPECT_EQ(LoadGames(),
              std::vector<std::string>{"lumaro.loadGame('buzzer', '" + mStack->RoomId() + "', '1001');"});
    EXPECT_EQ(mHost->CurrentGame(), "buzzer");
    EXPECT_EQ(mHost->CurrentGameId(), 1001);
    EXPECT_EQ(mHost->CurrentRoomId(), mStack->RoomId());
    EXPECT_EQ(mConnection->ConnectionStatus(), ConnectStatus::Playing);
    EXPECT_EQ(mViews.CurrentView(), IGameViews::Game);
    EXPECT_TRUE(mView.IsVisible());
    EXPECT_EQ(mView.LastFadeSeconds(), 0.4);
    EXPECT_FALSE(mView.BackButtonEnabled());
    EXPECT_EQ(Logged("AnalyticsManager: LogEvent game_start {GameRoom=" + mStack->RoomId() +
                     ", GameInstance=1001, GameTemplate=Buzzer}"),
              1);

    // Each pair holds the payload and the text expected between the quotes. An already escaped
    // quote, \", becomes \\\" because its backslash and its quote are escaped separately. The last
    // payload tries to end the literal and the call, and must arrive as plain text.
    const std::pair<std::string, std::string> payloads[] = {
        {R"({"type":"round","title":"Fastest finger"})",
         R"({\"type\":\"round\",\"title\":\"Fastest finger\"})"},
        {"{\"q\":\"it's a \\\"quote\\\" and a \\\\ backslash\"}\n\r\n",
         "{\\\"q\\\":\\\"it\\'s a \\\\\\\"quote\\\\\\\" and a \\\\\\\\ backslash\\\"}\\n\\r\\n"},
        {"'); window.close(); ('", "\\'); window.close(); (\\'"},
    };
    for (const auto& [payload, escaped] : payloads) {
        // Counted before sending, so the wait ends at this payload's own script.
        const size_t count = BusScripts().size();
        SendBusData(payload);
        ASSERT_TRUE(PumpUntil([&] { return BusScripts().size() == count + 1; }));
        EXPECT_EQ(BusScripts().back(),
                  "lumaro.coraxMessaging.clientMessage('OnBusData', '" + escaped + "');");
        // Logged as one line: line breaks and backslashes escaped.
        EXPECT_EQ(
            Logged(" (" + std::to_string(payload.size()) + " bytes) - " + platform::EscapeForLog(payload)),
            1);
    }
}

// From the frame that received it, with no frame of its own; never ahead of an end still waiting.
TEST_F(HtmlGameControllerTest, BusDataGoesToThePageAtOnceButNotAheadOfAWaitingEnd) {
    ASSERT_NO_FATAL_FAILURE(JoinAndLoad());
    ASSERT_NO_FATAL_FAILURE(OpenGame());
    const std::string ended = "HtmlGameController: OnReceivedSessionEndNotification";
    std::optional<int> endsBeforeSecond;
    // Records how many ends were logged at the moment the second message is evaluated. A check
    // made afterwards could not show the order. The search text is in its escaped form, as it
    // stands in the script.
    mAnswer = [&](const std::string& script) {
        if (script.find(R"({\"n\":2})") != std::string::npos)
            endsBeforeSecond = Logged(ended);
        return WebViewScriptResult{};
    };
    const size_t count = BusScripts().size();
    SendBusData(R"({"n":1})");
    // No frame has run since the message was sent, so it must have been evaluated within the call.
    EXPECT_EQ(BusScripts().size(), count + 1);

    // Only queues the end for the next frame; the message sent right after it has to wait behind
    // it.
    mHost->EndLM3();
    SendBusData(R"({"n":2})");
    EXPECT_EQ(BusScripts().size(), count + 1) << "behind the end";
    Settle();
    EXPECT_EQ(BusScripts().size(), count + 2);
    // The end had been carried out once when the second message was evaluated.
    EXPECT_EQ(endsBeforeSecond, 1);

    SendBusData(R"({"n":3})");
    // With no end waiting any more, messages go straight through again.
    EXPECT_EQ(BusScripts().size(), count + 3);
}

TEST_F(HtmlGameControllerTest, GameStartDataGoesToThePageAsJson) {
    ASSERT_NO_FATAL_FAILURE(JoinAndLoad());
    // The space after the first comma is missing from the script, which shows that the JSON was
    // parsed and written anew. The apostrophe needs no escape, as the value stands outside single
    // quotes.
    mHost->CacheControllerData(R"({"gameTemplate":"buzzer", "contentId":"1001","title":"It's on"})");
    EXPECT_EQ(mView.LastScript(),
              R"(lumaro.controllerInfo = {"gameTemplate":"buzzer","contentId":"1001","title":"It's on"})");
    const size_t scripts = mView.Scripts().size();
    // Valid JavaScript but not JSON, so no script is evaluated and an error is logged.
    mHost->CacheControllerData("alert(1)");
    EXPECT_EQ(mView.Scripts().size(), scripts);
    EXPECT_EQ(Logged("HtmlGameController: CacheControllerData - the game start data is not JSON: alert(1)",
                     LogType::Error),
              1);
}

TEST_F(HtmlGameControllerTest, AGameWhoseLoadFailsTakesNoBusData) {
    ASSERT_NO_FATAL_FAILURE(JoinAndLoad());
    // Fails the game's load and lets other scripts succeed, bus data included, so an empty result
    // below can only mean that nothing was sent.
    mAnswer = [](const std::string& script) {
        if (script.starts_with("lumaro.loadGame("))
            return WebViewScriptResult{"1", "TypeError"};
        return WebViewScriptResult{};
    };
    mHost->StartLM3("buzzer", "1001");
    ASSERT_TRUE(PumpUntil(
        [&] { return Logged("EvaluteJavascript failed  - lumaro.loadGame(", LogType::Error) == 1; }));
    EXPECT_FALSE(mHost->ReadyForMessages());
    // Valid data, refused because the game did not open.
    SendBusData("{}");
    Settle();
    EXPECT_TRUE(BusScripts().empty());

    // A start whose game instance is not a number starts nothing.
    mHost->StartLM3("buzzer", "10x");
    Settle();
    // Still the one from the failed start: "10x" is rejected as a whole, not read as 10.
    EXPECT_EQ(LoadGames().size(), 1u);
    EXPECT_EQ(
        Logged("HtmlGameController: StartGame - the game instance id is not a number: 10x", LogType::Error),
        1);
}

// Holds a template incomplete for as long as a test needs, so the wait can be stepped frame by
// frame.
class TemplateWaitTest : public HtmlGameControllerTest {
protected:
    // Joins with one of the buzzer's pictures held back by the storage, and starts the buzzer.
    void StartWhileAPictureIsPending() {
        // Must be in place before the join, which starts the downloads. The delay of 60 outlasts
        // these tests unless they clear it.
        mStack->HttpFaults().Add(
            DevStack::Fault::Delay(std::string(DevStack::Routes::Storage) + "/demo-buzzer-winner", 60));
        ASSERT_NO_FATAL_FAILURE(StartJoin());
        ASSERT_NO_FATAL_FAILURE(CompletePageLoad());
        // Waits until another picture of the same template is there, so the template is partly
        // downloaded rather than not begun.
        ASSERT_TRUE(PumpUntil([&] { return Logged("Finished downloading demo-buzzer-button") == 1; }));
        ASSERT_FALSE(mAssets->IsTemplateDownloaded("buzzer"));
        mHost->StartLM3("buzzer", "1001");
        // The first check is made inside StartLM3, before any frame runs.
        EXPECT_EQ(Logged("Waiting for template: buzzer"), 1);
    }
};

TEST_F(TemplateWaitTest, AGameWaitsForItsTemplateInTenthsForEightSeconds) {
    ASSERT_NO_FATAL_FAILURE(StartWhileAPictureIsPending());
    // 79 steps and the check at the start make 80 log lines, with 7.9 s gone by.
    for (int i = 1; i < 80; ++i)
        Step(0.1);
    EXPECT_EQ(Logged("Waiting for template: buzzer"), 80);
    EXPECT_TRUE(LoadGames().empty());
    // The eightieth step reaches 8.0 s. The controller then stops waiting, logs the timeout and
    // opens the game even though a picture is missing.
    Step(0.1);
    EXPECT_EQ(Logged("HtmlGameController: StartGame - Timeout waiting for game template.", LogType::Warning),
              1);
    EXPECT_EQ(LoadGames().size(), 1u);
    EXPECT_EQ(Logged("Waiting for template: buzzer"), 80);
}

TEST_F(TemplateWaitTest, AGameOpensAsSoonAsItsTemplateIsComplete) {
    ASSERT_NO_FATAL_FAILURE(StartWhileAPictureIsPending());
    // Two seconds of waiting, well inside the eight-second limit, so the game cannot open through
    // the timeout.
    for (int i = 0; i < 20; ++i)
        Step(0.1);
    mStack->HttpFaults().Clear();
    // Frames run here without moving the clock, so the download completes but the next check is
    // not yet due. That is why no game is open until the step below.
    ASSERT_TRUE(PumpUntil([&] { return mAssets->IsTemplateDownloaded("buzzer"); }));
    EXPECT_TRUE(LoadGames().empty());
    Step(0.1);
    EXPECT_EQ(LoadGames().size(), 1u);
    EXPECT_EQ(Logged("HtmlGameController: StartGame - Timeout waiting for game template.", LogType::Warning),
              0);
}

TEST_F(TemplateWaitTest, ANewerStartReplacesAGameStillWaiting) {
    ASSERT_NO_FATAL_FAILURE(StartWhileAPictureIsPending());
    Step(0.1);
    // The new game must have its template complete, or it would start waiting as well.
    ASSERT_TRUE(PumpUntil([&] { return mAssets->IsTemplateDownloaded("quiz"); }));
    mHost->StartLM3("quiz", "2001");  // its pictures are all there
    // Opened within the call, with no frame between.
    ASSERT_EQ(LoadGames().size(), 1u);
    EXPECT_EQ(LoadGames()[0], "lumaro.loadGame('quiz', '" + mStack->RoomId() + "', '2001');");
    // Nine seconds, past the moment when the replaced game would have timed out and opened.
    for (int i = 0; i < 90; ++i)
        Step(0.1);
    EXPECT_EQ(LoadGames().size(), 1u) << "the replaced game opened after all";
    EXPECT_EQ(mHost->CurrentGame(), "quiz");
}

TEST_F(HtmlGameControllerTest, AMissingUnpackedTemplateComesFromThePackagedCopy) {
    ASSERT_NO_FATAL_FAILURE(JoinAndLoad());
    const fs::path unpacked = mData.Path() / "WebClient" / "games" / "buzzer";
    ASSERT_TRUE(fs::is_directory(unpacked));
    // Removes the unpacked game after the join, so the controller meets a template that was
    // downloaded but is no longer on disk.
    fs::remove_all(unpacked);

    // No packaged copy either: the game is not opened.
    mHost->StartLM3("buzzer", "1001");
    ASSERT_TRUE(PumpUntil([&] {
        return Logged("HtmlGameController: StartGame - Failed to load local template", LogType::Error);
    }));
    // Gives a late load the chance to show itself before the check that there is none.
    Settle();
    EXPECT_TRUE(LoadGames().empty());

    const DevStack::PackageInfo* package = nullptr;
    for (const auto& p : mStack->Content().packages)
        if (p.name == "buzzer")
            package = &p;
    // Stops the test here if the stack has no such package; the next line dereferences the
    // pointer.
    ASSERT_NE(package, nullptr);
    // mPackages is the directory given to the session as the place of packaged copies, and the
    // file is named after the template.
    fs::copy_file(package->path, mPackages.Path() / "buzzer.zip");
    ASSERT_NO_FATAL_FAILURE(OpenGame());
    EXPECT_TRUE(fs::exists(unpacked / "controller.js"));
    // Just the second start opened the game; the first attempt left no load behind.
    EXPECT_EQ(LoadGames().size(), 1u);
}

TEST_F(HtmlGameControllerTest, AGameEndHidesTheViewAndReloadsThePage) {
    ASSERT_NO_FATAL_FAILURE(JoinAndLoad());
    // Nothing to end before a game was opened.
    mHost->EndLM3();
    Settle();
    EXPECT_EQ(Logged("HtmlGameController: OnReceivedSessionEndNotification"), 0);
    // Taken after the end that did nothing, so the one extra load below belongs to the real end.
    const int loads = IndexLoads();

    ASSERT_NO_FATAL_FAILURE(OpenGame());
    mHost->EndLM3();
    EXPECT_EQ(Logged("HtmlGameController: OnReceivedSessionEndNotification"), 0);  // on the next frame
    // Runs the frame in which the queued end is carried out.
    Settle();
    EXPECT_EQ(Logged("HtmlGameController: OnReceivedSessionEndNotification"), 1);
    EXPECT_EQ(Logged("Connection.StopPlaying: status: Playing"), 1);
    EXPECT_EQ(mConnection->ConnectionStatus(), ConnectStatus::ConnectedToRMB);
    EXPECT_EQ(mViews.CurrentView(), IGameViews::ChannelConnect);
    EXPECT_FALSE(mView.IsVisible());
    EXPECT_TRUE(mView.BackButtonEnabled());
    EXPECT_EQ(mView.CacheClears(), 1);
    EXPECT_GE(mView.StopCount(), 1);
    // The page is loaded afresh, so nothing of the ended game stays in it.
    EXPECT_EQ(IndexLoads(), loads + 1);
    EXPECT_TRUE(mHost->PageReload());
    // The end does not clear this flag, although the page is still reloading.
    EXPECT_TRUE(mHost->ReadyForMessages());
    EXPECT_EQ(Logged("AnalyticsManager: LogEvent session_end {GameRoom=" + mStack->RoomId() + "}"), 1);

    ASSERT_NO_FATAL_FAILURE(CompletePageLoad());
    EXPECT_FALSE(mHost->PageReload());
    // One for each completed page load: the new page knows nothing of the player until it is told
    // again.
    EXPECT_EQ(ScriptsStartingWith("lumaro.playerInfo.load(").size(), 2u);
}

// An end waits for the next frame; a game the room starts before then is not ended by it.
TEST_F(HtmlGameControllerTest, AnEndLeavesAGameStartedAfterItAlone) {
    ASSERT_NO_FATAL_FAILURE(JoinAndLoad());
    ASSERT_NO_FATAL_FAILURE(OpenGame());
    // With the quiz template still downloading, the second start would wait instead of opening in
    // the same call.
    ASSERT_TRUE(PumpUntil([&] { return !TemplatePending(*mAssets, "quiz"); }));
    // No frame runs between these two calls, so the end is still queued when the new game starts.
    mHost->EndLM3();
    mHost->StartLM3("quiz", "2001");
    Settle();
    // The queued end was dropped when its frame came, because another game had started since.
    EXPECT_EQ(Logged("HtmlGameController: OnReceivedSessionEndNotification"), 0);
    EXPECT_EQ(mHost->CurrentGame(), "quiz");
    EXPECT_EQ(mConnection->ConnectionStatus(), ConnectStatus::Playing);

    // Ends the quiz itself, which shows that the earlier drop does not block later ends.
    mHost->EndLM3();
    Settle();
    EXPECT_EQ(Logged("HtmlGameController: OnReceivedSessionEndNotification"), 1);
}

TEST_F(HtmlGameControllerTest, PauseLeavesPlayOnlyInTheGameView) {
    ASSERT_NO_FATAL_FAILURE(JoinAndLoad());
    // Pausing and resuming must not load anything, here or in the game view below.
    const size_t loads = mView.Loads().size();
    mHost->OnPause(true);
    mHost->OnPause(false);
    EXPECT_EQ(mConnection->ConnectionStatus(), ConnectStatus::ConnectedToRMB);
    EXPECT_EQ(mView.Loads().size(), loads);
    EXPECT_EQ(mView.StopCount(), 0);
    EXPECT_EQ(Logged("Connection.StopPlaying: status: "), 0);

    ASSERT_NO_FATAL_FAILURE(OpenGame());
    // In the game view a pause acts at once: the connection leaves play and the view is hidden,
    // with no frame needed.
    mHost->OnPause(true);
    EXPECT_EQ(Logged("Connection.StopPlaying: status: Playing"), 1);
    EXPECT_EQ(mConnection->ConnectionStatus(), ConnectStatus::ConnectedToRMB);
    EXPECT_EQ(mViews.CurrentView(), IGameViews::ChannelConnect);
    EXPECT_FALSE(mView.IsVisible());
    // Resuming does not bring the game back.
    mHost->OnPause(false);
    EXPECT_FALSE(mView.IsVisible());
    EXPECT_EQ(mView.Loads().size(), loads);
}

TEST_F(HtmlGameControllerTest, PlaylistPicturesAreRegisteredOnlyWithTheWebClientReady) {
    ASSERT_NO_FATAL_FAILURE(StartJoin());
    // Raised by hand while the page is still loading. The event is logged for analytics, but no
    // picture may be sent to a page that cannot take it yet.
    mAssets->PlaylistDownloadCompleted.Raise();
    Settle();
    EXPECT_EQ(Logged("AnalyticsManager: LogEvent playlist_download {}"), 1);
    EXPECT_TRUE(ScriptsStartingWith("addImage(").empty());

    ASSERT_NO_FATAL_FAILURE(CompletePageLoad());
    ASSERT_TRUE(PumpUntil([&] { return mJoinAnswer.has_value(); }, 20));
    const std::string store = mHost->BaseUrl() + "WebAssetStore/";
    // The template names keep their capitals, unlike in loadGame. Both games of the playlist are
    // listed, each picture under its own instance id.
    const std::vector<std::string> expected = {
        "addImage(1001, 'Buzzer', 'background','" + store + "demo-buzzer-background/buzzer-background.png');",
        "addImage(1001, 'Buzzer', 'button','" + store + "demo-buzzer-button/buzzer-button.png');",
        "addImage(1001, 'Buzzer', 'winner','" + store + "demo-buzzer-winner/buzzer-winner.png');",
        "addImage(2001, 'Quiz', 'reel','" + store + "demo-quiz-reel/quiz-reel.png');",
        "addImage(2001, 'Quiz', 'popcorn','" + store + "demo-quiz-popcorn/quiz-popcorn.png');",
        "addImage(2001, 'Quiz', 'clapper','" + store + "demo-quiz-clapper/quiz-clapper.png');",
    };
    // Comparing the whole list also checks the order and that no picture is registered twice.
    EXPECT_EQ(ScriptsStartingWith("addImage("), expected);
    EXPECT_EQ(Logged("HtmlGameController: addGameImages - " + expected[0]), 1);
    // The registered pictures are what the local web server serves.
    const Fetched picture = Fetch(store + "demo-buzzer-background/buzzer-background.png");
    EXPECT_EQ(picture.status, 200);
    EXPECT_EQ(picture.Header("Content-Type"), "image/png");
}

TEST_F(HtmlGameControllerTest, PlayerInfoFollowsTheUserOnceTheRoomIsBeingJoined) {
    EXPECT_EQ(mHost->PlayerInfoString().Device.DeviceId, mUsers->DeviceId());
    // Changed before any join, so nothing is sent.
    mIdentity.SetAvatarId(3);
    Settle();
    EXPECT_TRUE(ScriptsStartingWith("lumaro.playerInfo.load(").empty());

    ASSERT_NO_FATAL_FAILURE(JoinAndLoad());
    // Later checks count from here, since the join itself already sent the player's information.
    const size_t sent = ScriptsStartingWith("lumaro.playerInfo.load(").size();
    mIdentity.SetAvatarId(5);
    ASSERT_TRUE(PumpUntil([&] { return ScriptsStartingWith("lumaro.playerInfo.load(").size() == sent + 1; }));
    // Looks for the escaped form, because the JSON sits inside a string literal. The comma after 5
    // rules out a longer number.
    EXPECT_NE(ScriptsStartingWith("lumaro.playerInfo.load(").back().find("\\\"AvatarId\\\":5,"),
              std::string::npos);

    // A signed-in user plays under the user's id.
    Authentication::OAuthCredentials record(mClock);
    record.AccessToken = "Bearer not-a-real-token";
    record.Scope = "public user_read user_write";
    mUsers->LoadUser("4f9d2c8e-0000-4000-8000-00000000c0de");
    mUsers->StoreCredentials("4f9d2c8e-0000-4000-8000-00000000c0de", record);
    // Confirms that the stored record counts as a login before the identity is checked.
    ASSERT_TRUE(mUsers->IsLoggedIn());
    // The information is put together when asked for, so it shows the new id before the login
    // event is raised. The event is what makes the controller send it to the page.
    EXPECT_EQ(mHost->PlayerInfoString().Device.DeviceId, "4f9d2c8e-0000-4000-8000-00000000c0de");
    mAuth->OnLoggedIn.Raise();
    ASSERT_TRUE(PumpUntil([&] { return ScriptsStartingWith("lumaro.playerInfo.load(").size() == sent + 2; }));
    // The script ends with the device id argument, which now holds the user's id.
    EXPECT_TRUE(ScriptsStartingWith("lumaro.playerInfo.load(")
                    .back()
                    .ends_with("', '4f9d2c8e-0000-4000-8000-00000000c0de');"));
}

TEST_F(HtmlGameControllerTest, DeviceMotionEveryIntervalUntilStopped) {
    ASSERT_NO_FATAL_FAILURE(JoinAndLoad());
    // The desktop reports gravity alone, along -z. The numbers are doubles, so they are written as
    // 0.0 and -1.0, not 0 and -1.
    const std::string motion =
        "lumaro.coraxMessaging.clientMessage('acceleration', "
        "'{\\\"x\\\":0.0,\\\"y\\\":0.0,\\\"z\\\":-1.0}');";
    // The page gets 200 even for a bad interval; the refusal shows only in the log and in motion
    // not starting.
    ASSERT_EQ(PageRequest("start_device_motion?interval=abc").status, 200);
    Settle();
    EXPECT_EQ(Logged("HttpServer: start_device_motion - the interval is not a number: abc", LogType::Error),
              1);
    EXPECT_FALSE(mHost->SendingAcceleration());

    ASSERT_EQ(PageRequest("start_device_motion?interval=0.25").status, 200);
    ASSERT_TRUE(PumpUntil([&] { return mHost->SendingAcceleration(); }));
    for (int i = 0; i < 10; ++i)
        Step(0.1);
    // Ten frames of 0.1 s with an interval of 0.25 s give three messages, at 0.3, 0.6 and 0.9 s
    // when each wait starts from the frame that sent the last. A fixed grid of 0.25 s would give
    // four.
    EXPECT_EQ(ScriptsStartingWith("lumaro.coraxMessaging.clientMessage('acceleration'"),
              std::vector<std::string>(3, motion));

    ASSERT_EQ(PageRequest("stop_device_motion").status, 200);
    ASSERT_TRUE(PumpUntil([&] { return !mHost->SendingAcceleration(); }));
    // Another full second, in which a running timer would have sent more.
    for (int i = 0; i < 10; ++i)
        Step(0.1);
    EXPECT_EQ(ScriptsStartingWith("lumaro.coraxMessaging.clientMessage('acceleration'").size(), 3u);

    ASSERT_EQ(PageRequest("vibrate").status, 200);
    ASSERT_TRUE(PumpUntil([&] { return Logged("DesktopDeviceMotion: vibrate") == 1; }));
}

// Supplies a French word list, so a calendar event has a translated title to check.
class PageMessageTest : public HtmlGameControllerTest {
protected:
    // Called from SetUp before the components are created, so the language manager finds the file
    // when it starts.
    void PrepareResources() override {
        // The key is spelled "Calender", and a corrected spelling here would no longer match the
        // word the app asks for. The device locale is fr-ca, and the test expects the words of
        // this fr file.
        const nlohmann::ordered_json document = {
            {"Language", {{{"key", "Calender Event"}, {"word", "Événement"}}}}, {"Locale", "fr"}};
        fs::create_directories(mResources.Path() / "Locale");
        ASSERT_TRUE(platform::Files::WriteAllAtomic((mResources.Path() / "Locale" / "fr.json").string(),
                                                    document.dump()));
    }
};

TEST_F(PageMessageTest, OnlyLaunchBrowserActsAndOnlyOnWebAddresses) {
    struct Case {
        std::string message;
        std::string opened;    // handed to the browser (on the desktop)
        std::string calendar;  // handed to the calendar
        bool warned;
    };
    // With two addresses the last one counts, both for what is opened and for whether it ends in
    // .ics. Addresses that are not http or https are refused with a warning, even with an .ics
    // ending. An unknown message is logged and has no other effect.
    const std::vector<Case> cases = {
        {"lumaro://launch_browser?url=https://a.example/page?x=1", "https://a.example/page?x=1", "", false},
        // The desktop's calendar is reached through the browser as well.
        {"lumaro://launch_browser?url=https://a.example/x&url=https://b.example/show.ics",
         "https://b.example/show.ics", "https://b.example/show.ics", false},
        {"lumaro://launch_browser?url=https://a.example/x.ics&url=https://b.example/y", "https://b.example/y",
         "", false},
        {"lumaro://launch_browser?link=https://a.example/", "", "", true},
        {"lumaro://launch_browser?url=javascript:alert(1)", "", "", true},
        {"lumaro://launch_browser?url=file:///etc/passwd.ics", "", "", true},
        {"lumaro://close", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A capture of its own for each case, so lines from earlier cases do not add to the
        // counts.
        platform::testing::LogCapture log;
        // The message counts as handled in every case here, refused ones included.
        EXPECT_TRUE(mView.Navigate(c.message));
        const std::string path = platform::WebViewMessage::Parse(c.message).path;
        EXPECT_EQ(
            log.Count(LogType::Log, "HtmlGameController: messageReceived - " + path + " RAW - " + c.message),
            1);
        // The first count shows that nothing else was opened; the one below checks the address.
        EXPECT_EQ(log.Count(LogType::Log, "DesktopNativeBridge: no browser configured, not opening "),
                  c.opened.empty() ? 0 : 1);
        if (!c.opened.empty()) {
            EXPECT_EQ(log.Count(LogType::Log,
                                "DesktopNativeBridge: no browser configured, not opening " + c.opened),
                      1);
        }
        EXPECT_EQ(log.Count(LogType::Log, "WebUtilsWrapper: SaveAndroidCalenderEventFromUrl: url ("),
                  c.calendar.empty() ? 0 : 1);
        if (!c.calendar.empty()) {
            EXPECT_EQ(log.Count(LogType::Log,
                                "WebUtilsWrapper: SaveAndroidCalenderEventFromUrl: url (" + c.calendar + ")"),
                      1);
            EXPECT_EQ(log.Count(LogType::Log, "DesktopNativeBridge: calendar event \"Événement\""), 1);
        }
        EXPECT_EQ(log.Count(LogType::Warning, "HtmlGameController: messageReceived - launch_browser"),
                  c.warned ? 1 : 0);
    }
    // Counted over all cases by the fixture's own capture. Only the message with "link=" lacks the
    // argument; the other refused ones have a url and get a different warning.
    EXPECT_EQ(Logged("HtmlGameController: messageReceived - launch_browser message requires a url argument",
                     LogType::Warning),
              1);
    // The page cannot close the view.
    EXPECT_FALSE(mView.RequestClose());
    EXPECT_EQ(Logged("HtmlGameController: Preventing web view from closing."), 1);
}

TEST_F(HtmlGameControllerTest, QuitDialogAndClosingTheConnection) {
    ASSERT_NO_FATAL_FAILURE(JoinAndLoad());
    // Hiding the dialog shows the view again only during play, so here it must not appear.
    mHost->OnShowQuitDialog();
    mHost->OnHideQuitDialog();
    EXPECT_FALSE(mView.IsVisible());  // not playing: stays hidden

    ASSERT_NO_FATAL_FAILURE(OpenGame());
    mHost->OnShowQuitDialog();
    EXPECT_FALSE(mView.IsVisible());
    mHost->OnHideQuitDialog();
    EXPECT_TRUE(mView.IsVisible());

    // Replaces the page with a short closing text, loaded under the server's own address.
    mHost->CloseConnection();
    EXPECT_FALSE(mHost->ReadyForMessages());
    const auto& load = mView.Loads().back();
    EXPECT_EQ(load.kind, ScriptedWebView::Load::Kind::Html);
    EXPECT_EQ(load.html, "<p>Connection closed</p>");
    EXPECT_EQ(load.url, mHost->BaseUrl());
    // The header belongs to this one load. The check after it shows that it is not left set on the
    // view for later loads.
    EXPECT_EQ(load.headers, (std::vector<std::pair<std::string, std::string>>{{"Connection", "close"}}));
    EXPECT_TRUE(mView.Headers().empty());
}

TEST_F(HtmlGameControllerTest, TheGameViewStaysOnItsOwnPageAndFeedsNoOtherOne) {
    ASSERT_NO_FATAL_FAILURE(JoinAndLoad());
    // The origin the view may stay on is the server's own, including its port.
    EXPECT_EQ(mView.AllowedOrigin(), mHost->Server()->Origin());
    struct Case {
        std::string url;
        bool userGesture;
        bool loaded;
        bool opened;  // handed to the system browser
    };
    // An address the page may not open goes to the system browser only after a user gesture, and
    // only if it is a web address. Appending "0" makes a different port that still begins with the
    // allowed origin, and "@evil.example" turns the origin into user information before another
    // host. A plain prefix comparison would let both through. localhost is also a different origin
    // from 127.0.0.1.
    const std::vector<Case> cases = {
        {mHost->BaseUrl() + "WebClient/index.html?x=1", false, true, false},
        {"https://evil.example/phish", true, false, true},
        {"https://evil.example/phish", false, false, false},  // a script's redirect: dropped
        {mHost->Server()->Origin() + "0/x", true, false, true},
        {mHost->Server()->Origin() + "@evil.example/", true, false, true},
        {"http://localhost:" + std::to_string(mHost->Server()->Port()) + "/", true, false, true},
        {"file:///etc/passwd", true, false, false},
        {"about:blank", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        platform::testing::LogCapture log;
        const size_t loads = mView.Loads().size();
        mView.Navigate(c.url, c.userGesture);
        EXPECT_EQ(mView.Loads().size(), loads + (c.loaded ? 1 : 0));
        EXPECT_EQ(log.Count(LogType::Log, "DesktopNativeBridge: no browser configured, not opening " + c.url),
                  c.opened ? 1 : 0);
    }
    // Had a foreign page loaded anyway, the room's data would not be handed to it.
    mView.Navigate(mHost->BaseUrl() + "WebClient/index.html", false);
    // LoadUrl is called directly, so the navigation rules checked above do not step in.
    mView.LoadUrl("https://evil.example/");  // as if the engine had gone there
    const size_t scripts = mView.Scripts().size();
    mHost->CacheControllerData(R"({"secret":"room data"})");
    // No script was evaluated: the address of the current page is checked before each hand-over,
    // not just when navigating.
    EXPECT_EQ(mView.Scripts().size(), scripts);
    EXPECT_EQ(Logged("HtmlGameController: not evaluating a script in a page that is not the app's: "
                     "https://evil.example/",
                     LogType::Warning),
              1);
}

// Another program holds the port the app asks for.
class SquattedPortTest : public HtmlGameControllerTest {
protected:
    void SetUp() override {
        // Started before the base SetUp, which calls ServerPort and must already find the taken
        // port. The server here picks its own port from default options.
        ASSERT_TRUE(
            mSquatter.Start(platform::HttpServerOptions{}, [this](const platform::HttpServerRequest&) {
                // The handler can run on a server thread while the test reads the count, hence the
                // atomic.
                ++mSquatterRequests;
                return platform::HttpServerResponse::Text(200, "<form>password</form>", "text/html");
            }));
        HtmlGameControllerTest::SetUp();
    }
    void TearDown() override {
        // The app shuts down first, so the port stays taken for as long as the app runs.
        HtmlGameControllerTest::TearDown();
        mSquatter.Stop();
    }
    uint16_t ServerPort() override { return mSquatter.Port(); }

    platform::linux_impl::MhdHttpServer mSquatter;
    std::atomic<int> mSquatterRequests{0};
};

TEST_F(SquattedPortTest, ThePageAndItsConfigurationUseTheAppsOwnServerOnAFreePort) {
    const uint16_t own = mHost->Server()->Port();
    ASSERT_NE(own, 0);
    // The requested port was taken, so the app's server moved to another one instead of failing.
    EXPECT_NE(own, mSquatter.Port());
    EXPECT_EQ(mHost->BaseUrl(), "http://127.0.0.1:" + std::to_string(own) + "/");
    ASSERT_NO_FATAL_FAILURE(JoinAndLoad());
    EXPECT_TRUE(mView.Loads().back().url.starts_with(mHost->BaseUrl() + "WebClient/index.html?random="));
    // The configuration lies in the unpacked web client, so it can be read only after the join has
    // downloaded it.
    const auto config =
        platform::Files::ReadAll((mData.Path() / "WebClient" / "default-config.json").string());
    ASSERT_TRUE(config);
    const auto json = nlohmann::json::parse(*config);
    // The configuration must name the port really in use. With the requested port in it, the page
    // would talk to the other program.
    EXPECT_EQ(json["CORAX_URL"], mHost->BaseUrl());
    EXPECT_EQ(json["LOCALE_URL"], mHost->BaseUrl() + "locale");
    // Checked last, so it covers the start, the download, the page load and the whole join.
    EXPECT_EQ(mSquatterRequests, 0);
}

}  // namespace
}  // namespace Lumaro::Client::GameHost::testing

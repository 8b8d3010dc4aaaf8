// The game host in the real browser engine: a show of the stand-ins played through the desktop
// shell's web view, with the web client served by the local web server. One window and one web
// view (in an in-memory web session) serve every check, so the engine starts once.
//
// Another program holds the port the local web server is asked for while the test runs, as another
// instance of the app might hold 8393: the server takes a free port and the page never reaches that
// program. The held port is a free one of this run, never the product's own, which other tests'
// windows may hold or release at any moment.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "accounts/AuthController.h"
#include "accounts/DeviceUserContext.h"
#include "analytics/AnalyticsManager.h"
#include "asset_store/Trace.h"
#include "assets/AssetController.h"
#include "assets/LocalStorageController.h"
#include "devstack/Devstack.h"
#include "devstack/SettingsFile.h"
#include "foundation/Component.h"
#include "foundation/Config.h"
#include "foundation/Settings.h"
#include "game_host/GameViews.h"
#include "game_host/HtmlGameController.h"
#include "game_host/LanguageManager.h"
#include "game_host/WebClientBridge.h"
#include "native_bridge/DesktopNativeBridge.h"
#include "platform/Clock.h"
#include "platform/Debug.h"
#include "platform/FrameLoop.h"
#include "platform/gtk/DesktopShell.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/LibZipArchive.h"
#include "platform/linux/MhdHttpServer.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/MemoryPreferences.h"
#include "platform/testing/MemorySecretStore.h"
#include "platform/testing/TempDirectory.h"
#include "session/ConnectionController.h"
#include "session/IPlayerIdentity.h"
#include "session/LM3Services.h"
#include "session/SessionAssembly.h"
#include "session/SessionState.h"
#include "tests/support/LocalEnvironment.h"
#include "ui/LoggingDialogController.h"

namespace Lumaro::Client::GameHost::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Networking::ConnectionController;
using Networking::ConnectStatus;
using platform::LogType;
using platform::WebViewScriptResult;
using SteadyClock = std::chrono::steady_clock;

// Plays a show through the real web view, with the services, session, game host and page running
// together under PumpUntil, which alternates GLib events with the app's frames. The shell and the
// server holding the requested port are static and live for the whole suite, while the services
// and components are built per test. StartStack must come before CreateApp, because it selects the
// environment the components then use; CreateApp returns once a guest credential is there. Cases
// read the page's state as JSON through Value, and the room's side through the show runner and the
// message bus.
class GameHostBrowserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        platform::gtk::DesktopShellOptions options;
        options.ephemeralWebData = true;
        // Ownership passes to the static pointer, which TearDownTestSuite deletes.
        sShell = platform::gtk::DesktopShell::Create(options, &error).release();
        ASSERT_NE(sShell, nullptr) << error;
        sShell->Present();
        sSquatter = new platform::linux_impl::MhdHttpServer();
        platform::HttpServerOptions squat;
        // Port 0 lets the system pick a free port; CreateApp reads the number back with Port() and
        // asks for that same one.
        squat.port = 0;
        std::string squatError;
        ASSERT_TRUE(sSquatter->Start(
            squat,
            [](const platform::HttpServerRequest&) {
                // The handler may run on a thread of the server, so the counter is atomic.
                ++sSquatterRequests;
                return platform::HttpServerResponse::Text(200, "<form>password</form>", "text/html");
            },
            &squatError))
            << squatError;
    }
    static void TearDownTestSuite() {
        // Checked after the last test and before the server is deleted, so a stray request from
        // any test in the suite is counted.
        EXPECT_EQ(sSquatterRequests, 0) << "the page reached the program on the product's port";
        delete sSquatter;
        sSquatter = nullptr;
        delete sShell;
        sShell = nullptr;
    }

    void SetUp() override {
        // View() dereferences the shell, so a test stops here if the suite could not create it.
        ASSERT_NE(sShell, nullptr);
        if (std::getenv("LUMARO_TEST_ECHO"))
            platform::Debug::SetEchoToStderr(true);
    }
    // The components go first, while the services and the configuration they were built on are
    // still there. mStack is null in a test that did not call StartStack.
    void TearDown() override {
        mRegistry.DestroyAll();
        if (mStack)
            mStack->Stop();
        Config::Reset();
        MobileAssetStore::Trace::SetSink({});
    }

    platform::IWebView& View() { return sShell->WebView(); }

    // Runs GLib's main loop and the app's frames until `done` holds; false after `seconds`.
    template <class Predicate>
    bool PumpUntil(Predicate done, double seconds = 30) {
        // A wall-clock limit, since the web engine and the services run in real time and cannot be
        // stepped by a manual clock.
        const auto deadline = SteadyClock::now() + std::chrono::duration<double>(seconds);
        // The condition is tested before the deadline, so one that already holds succeeds at once.
        // It may itself call Value, which pumps in a nested loop; the outer deadline is not looked
        // at until that returns, so a wait can last longer than `seconds`.
        while (!done()) {
            if (SteadyClock::now() > deadline)
                return false;
            // FALSE means not to block: pending events are drained, then the app gets its frame. A
            // blocking call could hold up the frames while GLib has nothing to do.
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            mLoop.RunRealTimeFrame();
            // Leaves time for other threads and keeps the loop from using a whole processor core.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Makes the asynchronous script call blocking. If no answer comes, the expectation fails with
    // the script's text and a result marked "timeout" is returned.
    WebViewScriptResult Evaluate(const std::string& script) {
        std::optional<WebViewScriptResult> result;
        View().EvaluateJavaScript(script, [&](const WebViewScriptResult& r) { result = r; });
        EXPECT_TRUE(PumpUntil([&] { return result.has_value(); })) << script;
        return result.value_or(WebViewScriptResult{"timeout", ""});
    }
    // The page's value of an expression, parsed from its JSON text (null when undefined or failed).
    Json Value(const std::string& expression) {
        const WebViewScriptResult r = Evaluate(expression);
        if (!r.Succeeded() || r.data.empty())
            return nullptr;
        // With exceptions off, malformed text gives a discarded value instead of a throw, so a
        // polling condition such as `Value(x) == true` just stays false and is tried again.
        return Json::parse(r.data, nullptr, false);
    }

    void StartStack() {
        MobileAssetStore::Trace::SetSink([](const std::string&) {});
        DevStack::DevstackOptions options;
        // Short phases let the whole playlist finish well within the 90 seconds the show case
        // allows for it.
        options.show.timings.lobbySeconds = 0.5;
        options.show.timings.armDelaySeconds = 0.3;
        options.show.timings.roundSeconds = 3;
        options.show.timings.questionSeconds = 3;
        options.show.timings.revealSeconds = 0.3;
        options.show.timings.scoresSeconds = 0.3;
        // The show has to end for the session-end notification and the page reload to happen; a
        // looping one would start over.
        options.show.loop = false;
        mStack = std::make_unique<DevStack::Devstack>(options);
        std::string error;
        ASSERT_TRUE(mStack->Start(&error)) << error;
        ASSERT_TRUE(
            TestSupport::SelectLocalEnvironment(*mStack, mData / "settings.json", mPrefs, mSettings, error))
            << error;
    }

    void CreateApp() {
        mUsers = std::make_unique<Users::DeviceUserContext>(mStorage);
        // Set before the session is assembled, so the name is there when the player joins. The
        // show case looks for it both in the page and in the show runner's state.
        mUsers->SetNickname("Browser Player");
        mAuth = &mRegistry.Create<Authentication::AuthController>(mHttp, *mUsers, mClock);
        // The language callback answers "en" whatever the machine's locale is, which keeps the run
        // the same everywhere.
        mRegistry.Create<LanguageManager>(
            LanguageManager::Options{mData.Path().string(), mData.Path().string()}, mPrefs,
            [] { return std::string("en"); }, LanguageManager::TranslationRequest{});
        auto& storage = mRegistry.Create<Storage::LocalStorageController>(mData.Path().string(), mClock);
        HtmlGameController::Options options;
        options.PersistentDataPath = mData.Path().string();
        options.Port = sSquatter->Port();  // taken: the server must find its own
        options.Listener = [] { return std::make_unique<platform::linux_impl::MhdHttpServer>(); };
        options.OsVersion = "Linux test";
        options.AppVersion = "0.0.0";
        // The host needs the connection and the assets, which the assembly creates, so it is built
        // in a callback that receives them and returns the host to the session.
        auto session = Networking::AssembleSession(
            Networking::SessionCollaborators{mLoop, mRegistry, mHttp, mPrefs, mZip, *mUsers, mIdentity,
                                             *mAuth, storage, mAnalytics, mDialogs},
            Networking::SessionOptions{"1.2.3.4", ""},
            [&](const Networking::SessionParts& parts) -> IGameHost& {
                // The registry owns the host; mHost merely points to it and must not be used after
                // DestroyAll.
                mHost = &mRegistry.Create<HtmlGameController>(
                    HtmlGameController::Collaborators{mLoop, View(), parts.connection, parts.assets, *mAuth,
                                                      *mUsers, mIdentity, mAnalytics, mNative, mMotion,
                                                      mMotion, mViews},
                    options);
                return *mHost;
            });
        mState = &session.state;
        mServices = &session.services;
        mAssets = &session.assets;
        mConnection = &session.connection;
        mRegistry.StartAll();
        mRegistry.InitAll();
        ASSERT_TRUE(mHost->Server()->Listening());
        // Listening alone does not show that the server moved: its port must differ from the one
        // it was asked for, which is held by the other server.
        EXPECT_NE(mHost->Server()->Port(), sSquatter->Port());
        // The credential arrives over HTTP while frames run. Waiting for it here means a case can
        // join as soon as CreateApp returns.
        ASSERT_TRUE(PumpUntil([this] { return mUsers->Credentials() && !mAuth->AuthenticationPending(); }))
            << "no guest credential";
    }

    // Whether the show runner has seen a message of this player containing `part`.
    bool RoomReceived(const std::string& part) {
        // Searches all messages received so far, so one that came before the call counts too. The
        // bytes are compared as plain text, so `part` must have the same spacing as the sender's
        // JSON.
        for (const auto& m : mStack->Bus().Received()) {
            if (std::string(m.bytes.begin(), m.bytes.end()).find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    static platform::gtk::DesktopShell* sShell;
    static platform::linux_impl::MhdHttpServer* sSquatter;
    static std::atomic<int> sSquatterRequests;

    // Declared before the other per-test members, so it is in place while they are built and is
    // destroyed after them.
    platform::testing::LogCapture mLog;
    platform::testing::TempDirectory mData;
    platform::SystemClock mClock;
    platform::TaskController mTasks;
    platform::FrameLoop mLoop{mClock, mTasks};
    platform::testing::MemoryPreferences mPrefs;
    platform::testing::MemorySecretStore mSecrets;
    Authentication::CredentialStorage mStorage{mSecrets, mPrefs, mClock};
    platform::linux_impl::CurlHttpClient mHttp{mTasks};
    platform::linux_impl::LibZipArchiveOpener mZip;
    AnalyticsManager mAnalytics;
    UI::LoggingDialogController mDialogs;
    Users::LocalPlayerIdentity mIdentity;
    Native::DesktopNativeBridge mNative{Native::DesktopNativeBridge::Options{"", {}}};
    DesktopDeviceMotion mMotion;
    TrackedGameViews mViews;
    Settings mSettings;
    std::unique_ptr<DevStack::Devstack> mStack;
    std::unique_ptr<Users::DeviceUserContext> mUsers;
    // Declared after the objects its components are built from, so even without TearDown it would
    // be destroyed before them.
    Lumaro::ComponentRegistry mRegistry{mLoop};
    // This pointer and those below are null until CreateApp sets them, and they own nothing.
    Authentication::AuthController* mAuth = nullptr;
    Networking::SessionState* mState = nullptr;
    Networking::LM3Services* mServices = nullptr;
    Networking::AssetController* mAssets = nullptr;
    ConnectionController* mConnection = nullptr;
    HtmlGameController* mHost = nullptr;
};

platform::gtk::DesktopShell* GameHostBrowserTest::sShell = nullptr;
platform::linux_impl::MhdHttpServer* GameHostBrowserTest::sSquatter = nullptr;
std::atomic<int> GameHostBrowserTest::sSquatterRequests{0};

TEST_F(GameHostBrowserTest, TheBridgeScriptAndEscapedTextsWorkInTheEngine) {
    // The page is passed as text, so nothing has to listen at this address; it just serves as the
    // page's base.
    View().LoadHtml("<html><body><p>bridge</p></body></html>", "http://127.0.0.1:1/");
    ASSERT_TRUE(PumpUntil([&] { return !View().IsLoading(); }));
    // Gives the bridge the parts of the web client it works on, with a load() that records each
    // address instead of fetching it. The closing true makes the script's result a simple value.
    ASSERT_TRUE(Evaluate("window.lumaro = { imagesByInstance: {}, imageCache: { loads: [], load(url) { "
                         "this.loads.push(url); } } }; true")
                    .Succeeded());
    ASSERT_TRUE(Evaluate(WebClientBridge::BridgeScript()).Succeeded());
    // The same picture is added twice, and the second call must change nothing.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(Evaluate(WebClientBridge::AddImageScript(7, "Buzzer", "it's", "http://h/WebAssetStore",
                                                             "u", "a.png"))
                        .Succeeded());
    }
    ASSERT_TRUE(
        Evaluate(WebClientBridge::AddImageScript(7, "Buzzer", "b", "http://h/WebAssetStore", "u", "b.png"))
            .Succeeded());
    // One entry for a.png despite two calls, then b.png, in the order they were added. The tag
    // "it's" also has to get through the script's single-quoted text whole.
    EXPECT_EQ(Value("lumaro.imagesByInstance"),
              Json::parse(R"({"7":{"Buzzer":[{"tag":"it's","url":"http://h/WebAssetStore/u/a.png"},)"
                          R"({"tag":"b","url":"http://h/WebAssetStore/u/b.png"}]}})"));
    // Three calls but two loads, since the repeated picture is not loaded again.
    EXPECT_EQ(Value("lumaro.imageCache.loads.length"), 2);

    // A literal built by the escaping denotes exactly the text it was built from.
    const std::string tricky =
        "it's \"q\" \\ back\nline\r\t\x01 \xe2\x80\xa8 \xe2\x80\xa9 caf\xc3\xa9 </script> ${x}";
    // The escaped text is evaluated as a JavaScript literal and comes back as JSON, so equality
    // shows that nothing was lost or added. A bare apostrophe in "it's" would end the literal
    // early, and a bare line break would be a syntax error.
    EXPECT_EQ(Value("'" + WebClientBridge::EscapeSingleQuoted(tricky) + "'"), tricky);
}

TEST_F(GameHostBrowserTest, AShowPlaysInThePage) {
    // An ASSERT inside a helper returns from that helper only; this wrapper makes its failure end
    // the test as well.
    ASSERT_NO_FATAL_FAILURE(StartStack());
    ASSERT_NO_FATAL_FAILURE(CreateApp());

    std::optional<std::pair<bool, std::string>> joined;
    mConnection->JoinWithCode(mStack->JoinCode(), [&](bool ok, const std::string& message) {
        joined = std::make_pair(ok, message);
    });
    // The checks that follow do not wait, so the page must be loaded and ready by the time the
    // join answers.
    ASSERT_TRUE(PumpUntil([&] { return joined.has_value(); }, 60)) << "the join did not answer";
    ASSERT_TRUE(joined->first) << joined->second;
    // The page came from the local web server and asked for the bridge.
    EXPECT_TRUE(mHost->WebClientReady());
    // The number after random= is not known to the test, so just the beginning of the address is
    // compared.
    EXPECT_TRUE(View().Url().starts_with(mHost->BaseUrl() + "WebClient/index.html?random="));
    EXPECT_EQ(Value("lumaro.player.Nickname"), "Browser Player");
    EXPECT_EQ(Value("typeof addImage"), "function");
    EXPECT_TRUE(mLog.Contains("WEB LOG: web client loaded"));

    // The player's information reached the show runner.
    ASSERT_TRUE(mStack->Runner()->WaitFor(
        [](const nlohmann::ordered_json& s) {
            // Looks for the nickname among all players, because the position in the list is not
            // fixed. This wait does not go through PumpUntil, so no app frame runs during it.
            for (const auto& p : s["players"])
                if (p["nickname"] == "Browser Player")
                    return true;
            return false;
        },
        std::chrono::seconds(10)));

    // The show's first game opens in the page, with its pictures registered.
    ASSERT_TRUE(PumpUntil([&] { return mHost->ReadyForMessages(); }, 30)) << "no game was opened";
    EXPECT_EQ(mHost->CurrentGame(), "buzzer");
    EXPECT_EQ(mConnection->ConnectionStatus(), ConnectStatus::Playing);
    EXPECT_TRUE(View().IsVisible());
    // An open game does not yet mean a drawn one; the page builds its button in its own time, so
    // the document is polled.
    ASSERT_TRUE(PumpUntil([&] { return Value("document.querySelector('.buzz') !== null") == true; }));
    // Pictures are filed by instance id and then by template, as in the bridge case above;
    // instance 1001 must have three.
    EXPECT_EQ(Value("lumaro.imagesByInstance['1001']['Buzzer'].length"), 3);

    // Controller data from the show runner reaches the page, and the page's input the room.
    ASSERT_TRUE(PumpUntil([&] {
        // dump() turns any result into text. While the element is missing the script fails and
        // Value gives null, which dumps as "null" and does not contain "Round", so the poll goes
        // on.
        return Value("document.querySelector('.round').textContent").dump().find("Round") !=
               std::string::npos;
    })) << "no controller data reached the page";
    const fs::path snapshot = fs::current_path() / "game_host_e2e_game.png";
    std::optional<bool> saved;
    std::string snapshotError;
    sShell->SaveSnapshot(snapshot.string(), [&](bool ok, const std::string& error) {
        saved = ok;
        snapshotError = error;
    });
    ASSERT_TRUE(PumpUntil([&] { return saved.has_value(); }));
    EXPECT_TRUE(*saved) << snapshotError;
    // A size limit that an empty or barely started image file does not reach; file_size throws if
    // the file is missing.
    EXPECT_GT(fs::file_size(snapshot), 1000u);

    // Presses the buzzer if it is enabled, otherwise the first enabled button in the game area,
    // and returns true only after a click. The same script can therefore answer a buzzer round and
    // a question.
    const std::string press =
        "(() => { const b = document.querySelector('.buzz'); if (b && !b.disabled) { b.click(); return true; "
        "} "
        "const c = document.querySelector('#game button:not([disabled])'); if (c) { c.click(); return true; "
        "} "
        "return false; })()";
    // The buzzer is armed after a delay, so the script is repeated until it has found something to
    // press.
    ASSERT_TRUE(PumpUntil([&] { return Value(press) == true; }, 20)) << "the page never armed its button";
    // A click proves nothing about delivery; the message still has to pass through the host and
    // the connection to the room.
    ASSERT_TRUE(PumpUntil([&] { return RoomReceived("\"type\":\"buzz\""); }, 10))
        << "the page's input did not reach the room";
    EXPECT_TRUE(mLog.Contains("ConnectionController: SendRMBMessage received RMB Message for peer  - {"));

    // The playlist plays to its end (answering whatever the page offers); the page is then loaded
    // again and becomes ready.
    ASSERT_TRUE(PumpUntil(
        [&] {
            // The result is ignored on purpose: each pass presses whatever is enabled at that
            // moment, and passes with nothing to press are expected between rounds.
            Value(press);
            return mLog.Count(LogType::Log, "HtmlGameController: OnReceivedSessionEndNotification") > 0;
        },
        90))
        << "the playlist did not end";
    // Nothing is pumped between the end of the wait and these two checks, so the reload must still
    // be pending and the view already hidden.
    EXPECT_TRUE(mHost->PageReload());
    EXPECT_FALSE(View().IsVisible());
    // Both conditions are needed: ready says the web client has reported in, and the cleared
    // reload flag says that the second load is the one that did.
    ASSERT_TRUE(PumpUntil([&] { return mHost->WebClientReady() && !mHost->PageReload(); }, 30))
        << "the page was not loaded again";
    // The end of the show takes the status from Playing back to connected, so the player stays in
    // the room.
    EXPECT_EQ(mConnection->ConnectionStatus(), ConnectStatus::ConnectedToRMB);
}

}  // namespace
}  // namespace Lumaro::Client::GameHost::testing

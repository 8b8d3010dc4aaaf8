/*
 * Checks the debug view's actions by what they leave behind: texts on a recording view, opened
 * dialogs, preferences, files and the current view. DebugFixture resets the shared Config, builds
 * the view with collaborators that record their calls, and selects three views in turn, so a
 * history exists before a test starts. A test then calls an action directly, or advances a frame
 * for the token lines, and reads the recorded results.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/Config.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/MemoryPreferences.h"
#include "platform/testing/TempDirectory.h"
#include "ui/DebugView.h"
#include "ui/LoggingDialogController.h"
#include "ui/tests/RecordingSurface.h"

namespace Lumaro::UI {
namespace {

struct RecordingDebugParts final : DebugView::IView {
    void SetBuildNumberText(const std::string& t) override { build = t; }
    void SetEnvironmentText(const std::string& t) override { environment = t; }
    void SetCustomPanelVisible(bool v) override { customPanel = v; }
    void SetField(DebugView::Field f, const std::string& t) override { fields[static_cast<size_t>(f)] = t; }
    std::string FieldText(DebugView::Field f) const override { return fields[static_cast<size_t>(f)]; }
    void SetTokenTexts(const std::string& t, const std::string& s, const std::string& e) override {
        token = t;
        scope = s;
        expiry = e;
    }
    void SetClearNotificationVisible(bool v) override { clearNotification = v; }
    // Starting values differ from what the tests expect, so an empty text or a false flag must
    // have been written by the view.
    std::string build, environment, token = "x", scope = "x", expiry = "x";
    std::array<std::string, DebugView::FIELD_COUNT> fields;
    bool customPanel = true, clearNotification = true;
};

// The manager comes from the base class, so it is destroyed after the members here; debug stands
// last because it uses the ones above.
struct DebugFixture : testing::UIFixture {
    platform::testing::MemoryPreferences prefs;
    LoggingDialogController dialogs;
    RecordingDebugParts parts;
    testing::RecordingSurface homeSurface, otherSurface, debugSurface;
    ViewV2 home{Type::ChannelSelect, homeSurface};
    ViewV2 other{Type::Profile, otherSurface};
    std::optional<DebugView::TokenState> token;
    int disconnects = 0;
    Subscription disconnect;
    std::vector<std::string> mailedTo;
    bool mailOk = true;
    std::unique_ptr<DebugView> debug;

    explicit DebugFixture(DebugView::Options options = {}) {
        // Config is shared by the whole process, so settings left by an earlier test are dropped
        // first.
        Config::Reset();
        Settings s;
        s.production = {"https://d.prod/", "https://i.prod/", "https://l.prod/"};
        s.staging = {"https://d.stg/", "https://i.stg/", "https://l.stg/"};
        Config::Initialise(prefs, s);
        disconnect =
            Config::OnResetConnection(Config::ResetStep::DisconnectConnection, [this] { ++disconnects; });
        options.buildRevision = "77";
        options.logMailbox = "devs@example.test";
        DebugView::Collaborators c{
            parts,
            dialogs,
            prefs,
            [this] { return token; },
            nullptr,
            nullptr,
            [] { return std::vector<std::string>{"/logs/a.log"}; },
            [this](const std::string& to, const std::string&, const std::string&,
                   const std::vector<std::string>&, DebugView::SendEmailCallback done) {
                // The answer comes back inside the call, so the result dialog can be checked as
                // soon as SendLogs returns.
                mailedTo.push_back(to);
                done(mailOk, mailOk ? "" : "HTTP 500");
            },
            nullptr};
        debug = std::make_unique<DebugView>(debugSurface, std::move(c), std::move(options));
        for (UIElement* e : std::initializer_list<UIElement*>{&home, &other, debug.get()})
            manager.Register(*e);
        manager.Initialize();
        // Leaves home and then other in the history: going back leads to other, so arriving at
        // home shows a different route.
        home.Select();
        other.Select();
        debug->Select();
    }
    ~DebugFixture() {
        // The view goes while Config is still set up; the reset after it keeps these settings from
        // the next test.
        debug.reset();
        Config::Reset();
    }
};

TEST(DebugView, SwitchingEnvironmentResetsAndCloseReturnsToTheChannelList) {
    DebugFixture f;
    EXPECT_EQ(f.parts.build, "Build Number: 77");
    EXPECT_EQ(f.parts.environment, "Environment: production");
    EXPECT_FALSE(f.parts.customPanel);
    EXPECT_FALSE(f.parts.clearNotification);  // no notification channels here
    f.debug->SwitchToStagingEnvironment();
    EXPECT_EQ(f.disconnects, 1);
    EXPECT_EQ(f.parts.environment, "Environment: staging");
    ASSERT_EQ(f.dialogs.Open().size(), 1u);
    EXPECT_EQ(f.dialogs.Open()[0].title, "Environment Switch");
    EXPECT_EQ(f.dialogs.Open()[0].body, "Environment switched to: Staging.");
    EXPECT_FALSE(f.dialogs.Open()[0].cancelAction);
    // The connection was reset, so closing goes to the channel list and not to other, the previous
    // view.
    f.debug->CloseButton();
    EXPECT_EQ(f.manager.CurrentView, &f.home);
}

TEST(DebugView, OnlyTheLeaderboardAddressChangedGoesBack) {
    DebugFixture f;
    f.parts.fields[static_cast<size_t>(DebugView::Field::Leaderboard)] = "https://lb.custom/";
    f.debug->SetCustomLeaderboardUrl();
    EXPECT_EQ(Config::CustomLeaderboardUrl(), "https://lb.custom/");
    EXPECT_EQ(Config::EnvironmentString(), "custom");
    EXPECT_TRUE(f.parts.customPanel);
    // No reset took place, so closing follows the history to other.
    EXPECT_FALSE(f.debug->ConnectionReset());
    f.debug->CloseButton();
    EXPECT_EQ(f.manager.CurrentView, &f.other);
}

TEST(DebugView, TokenLinesStayEmptyWithoutCredentialsAndShowMaskedOnes) {
    DebugFixture f;
    // The token lines are refreshed by the frame step; one second is long enough for an update.
    f.Frame(1.0f);
    EXPECT_EQ(f.parts.token, "");
    EXPECT_EQ(f.parts.scope, "");
    EXPECT_EQ(f.parts.expiry, "");
    const std::string secret = "eyJhbGciOiJIUzI1NiJ9.payload.signature1234";
    f.token = DebugView::TokenState{"Bearer " + secret, "public user", 3600};
    f.Frame(1.0f);
    EXPECT_EQ(f.parts.scope, "public user");
    EXPECT_EQ(f.parts.expiry, "Expires in 3,600s");
    // The first 20 characters, the whole part before the first dot, must not show, while the last
    // four do.
    EXPECT_EQ(f.parts.token.find(secret.substr(0, 20)), std::string::npos);
    EXPECT_NE(f.parts.token.find("1234"), std::string::npos);
    // Digits are grouped in threes and the 0.4 is gone; 12 needs no separator.
    EXPECT_EQ(DebugView::FormatExpiry(1234567.4), "1,234,567s");
    EXPECT_EQ(DebugView::FormatExpiry(12), "12s");
}

TEST(DebugView, ClearingAndSendingLogsReportThroughDialogs) {
    platform::testing::TempDirectory dir;
    namespace fs = std::filesystem;
    fs::create_directories(fs::path(dir.Path()) / "Logs");
    // A file inside the folder means that clearing has to remove a folder with content.
    std::ofstream(fs::path(dir.Path()) / "Logs" / "--1.log") << "x";
    std::ofstream(fs::path(dir.Path()) / "preferences.sqlite") << "x";
    DebugView::Options options;
    options.persistentDataPath = dir.Path().string();
    options.keepInDataFolder = {"preferences.sqlite"};
    DebugFixture f(options);
    platform::testing::LogCapture log;

    f.prefs.SetString("k", "v");
    f.debug->ClearPlayerPrefs();
    EXPECT_FALSE(f.prefs.HasKey("k"));
    // Dialogs pile up over the test, so back() is the newest one.
    EXPECT_EQ(f.dialogs.Open().back().body, "Successfully cleared player prefs.");
    EXPECT_TRUE(log.Contains("DebugView: successfully cleared player prefs."));

    f.debug->ClearPersistentData();
    EXPECT_FALSE(fs::exists(fs::path(dir.Path()) / "Logs"));
    EXPECT_TRUE(fs::exists(fs::path(dir.Path()) / "preferences.sqlite"));
    EXPECT_EQ(f.dialogs.Open().back().title, "Cleared");
    EXPECT_EQ(f.dialogs.Open().back().body, "Successfully cleared persistent data.");

    f.debug->SendLogs();
    EXPECT_EQ(f.mailedTo, std::vector<std::string>{"devs@example.test"});
    EXPECT_EQ(f.dialogs.Open().back().body, "Successfully sent debug log to mobile devs.");
    f.mailOk = false;
    f.debug->SendLogs();
    EXPECT_EQ(f.dialogs.Open().back().title, "Failed");
    EXPECT_EQ(f.dialogs.Open().back().body, "Failed to send debug logs.");
    // The reason given to the callback reaches the log, while the dialog shows a general text.
    EXPECT_TRUE(log.Contains("DebugView: SendLogs Error - HTTP 500"));
}

}  // namespace
}  // namespace Lumaro::UI

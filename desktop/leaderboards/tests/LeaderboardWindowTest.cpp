// The Leaderboard tab in the real window under a virtual display, against the devstack: a guest
// plays the demo show with the headless player, then the rank widget and the hall of fame show
// what the stand-in leaderboard answers, read from the widgets.
#include <gtest/gtest.h>

#include <adwaita.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "accounts/AuthController.h"
#include "accounts/DeviceUserContext.h"
#include "analytics/AnalyticsManager.h"
#include "assets/LocalStorageController.h"
#include "desktop/DesktopUI.h"
#include "desktop/DesktopWindow.h"
#include "devstack/Devstack.h"
#include "foundation/Component.h"
#include "foundation/Config.h"
#include "foundation/Settings.h"
#include "headless/HeadlessJoin.h"
#include "leaderboards/LeaderboardScreens.h"
#include "leaderboards/LeaderboardService.h"
#include "platform/Clock.h"
#include "platform/Debug.h"
#include "platform/FrameLoop.h"
#include "platform/TaskController.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/LibZipArchive.h"
#include "platform/testing/MemoryPreferences.h"
#include "platform/testing/MemorySecretStore.h"
#include "platform/testing/TempDirectory.h"
#include "session/IPlayerIdentity.h"
#include "tests/support/LocalEnvironment.h"
#include "ui/LoggingDialogController.h"

namespace Lumaro::Desktop {
namespace {

namespace LB = Leaderboard;

// Poses as a guest: a current user exists, yet IsLoggedIn stays false. The view to open after a
// login is dropped, as no login follows here.
struct GuestGate final : UI::ILoginGate {
    bool HasCurrentUser() const override { return true; }
    bool IsLoggedIn() const override { return false; }
    void SetViewPostLogin(UI::Type) override {}
};

// Each test gets its own devstack, window, components and data directory. An ASSERT that fails in
// SetUp leaves SetUp at once and skips the test body, but TearDown still runs, so TearDown has to
// cope with members that were never filled.
class LeaderboardWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Any value turns the echo on, even an empty one, since getenv gives null only for a
        // variable that is not set.
        if (std::getenv("LUMARO_TEST_ECHO"))
            platform::Debug::SetEchoToStderr(true);
        DevStack::DevstackOptions options;
        options.runShow = true;
        options.show.loop = false;
        options.show.timings = {0.3, 0.1, 2.0, 2.0, 0.1, 0.1, 60};
        mStack = std::make_unique<DevStack::Devstack>(options);
        std::string error;
        ASSERT_TRUE(mStack->Start(&error)) << error;
        ASSERT_TRUE(TestSupport::SelectLocalEnvironment(*mStack, (mData.Path() / "settings.json").string(),
                                                        mPrefs, mSettings, error))
            << error;
        mWindow = DesktopWindow::Create({}, &error);
        ASSERT_NE(mWindow, nullptr) << "no display: " << error;

        // Made before the components and the UI, which take *mUsers by reference. The nickname set
        // here is the one the test later expects in the rank widget and among the premium winners.
        mUsers = std::make_unique<Client::Users::DeviceUserContext>(mStorage);
        mUsers->SetNickname("Tester");
        mAuth = &mRegistry.Create<Client::Authentication::AuthController>(mHttp, *mUsers, mClock);
        mLocal = &mRegistry.Create<Client::Storage::LocalStorageController>(mData.Path().string(), mClock);
        mService = &mRegistry.Create<LB::LeaderboardService>(mHttp, mLoop.Tasks(), *mUsers, mAuth, mClock);
        Client::Headless::HeadlessJoin::Options join;
        join.JoinCode = mStack->JoinCode();
        join.PersistentDataPath = mData.Path().string();
        join.BuildVersion = "1.2.3.4";
        join.AppVersion = "1.2.3";
        join.OsVersion = "Linux test";
        join.ReplyDelaySeconds = 0.05;
        // The headless player prints into an unnamed temporary file, which Printed() reads back
        // for the failure messages.
        mOut = std::tmpfile();
        join.Out = mOut;
        // The callback is how the test learns that the player is done: it fills mExitCode, which
        // the test body waits for.
        mRegistry.Create<Client::Headless::HeadlessJoin>(
            Client::Headless::HeadlessJoin::Collaborators{mLoop, mRegistry, mHttp, mPrefs, mZip, *mUsers,
                                                          mIdentity, *mAuth, *mLocal, mAnalytics, mDialogs},
            std::move(join), [this](int code) { mExitCode = code; });

        mUI = std::make_unique<DesktopUI>(*mWindow, mLoop, mGate, UI::TextSource{},
                                          DesktopUI::Services{mPrefs, [this] { return mUsers->Nickname(); },
                                                              [] { return false; }, nullptr});
        // Avatar id 0 means none, and the avatars source keeps its null default, so the views use
        // the default picture.
        mScreens = &mUI->AddLeaderboardViews({*mService, *mUsers, mClock, [] { return 0; }});
        mRegistry.StartAll();
        mRegistry.InitAll();
        mUI->Start();
    }
    // Goes from the users to the used: first the UI, whose views refer to the service and the
    // window, then the components, then the window, and then the devstack they talked to. Stopping
    // the devstack earlier would leave live components without their server.
    void TearDown() override {
        mUI.reset();
        mRegistry.DestroyAll();
        mWindow.reset();
        if (mStack)
            mStack->Stop();
        Config::Reset();
        // Null when SetUp ended before it made the file.
        if (mOut)
            std::fclose(mOut);
    }
    bool RunUntil(const std::function<bool()>& done, double seconds) {
        return mWindow->RunUntil(mLoop, done, seconds);
    }
    // Shows `type` and runs until its data has arrived and been drawn.
    bool ShowAndSettle(UI::Type type, const std::function<bool()>& filled) {
        mUI->Manager().Select(type);
        // The count is read after Select, and two more frames must follow: from 40, the wait ends
        // at 42 at the earliest. A single new frame is not taken as proof that the arrived data
        // has been drawn.
        const uint64_t painted = mWindow->PaintedFrames();
        return RunUntil([&] { return mUI->Settled() && filled() && mWindow->PaintedFrames() > painted + 1; },
                        10);
    }
    std::string Printed() {
        // A stream that was written to must be flushed or repositioned before it is read. The
        // rewind makes every call return the whole output, and reading up to the end leaves the
        // position where further output is appended.
        std::fflush(mOut);
        std::rewind(mOut);
        std::string text;
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, mOut))
            text.append(buffer, n);
        return text;
    }

    // The order of the members matters: they are built from the top down and destroyed from the
    // bottom up. mLoop needs mClock and mTasks, mHttp needs mTasks, mStorage needs the secrets and
    // preferences, and mRegistry needs mLoop, so each stands below what it refers to.
    platform::testing::TempDirectory mData;
    platform::IClock& mClock = platform::SystemClock::Instance();
    platform::TaskController mTasks;
    platform::FrameLoop mLoop{mClock, mTasks};
    platform::testing::MemoryPreferences mPrefs;
    platform::testing::MemorySecretStore mSecrets;
    Client::Authentication::CredentialStorage mStorage{mSecrets, mPrefs, mClock};
    platform::linux_impl::CurlHttpClient mHttp{mTasks};
    platform::linux_impl::LibZipArchiveOpener mZip;
    Client::AnalyticsManager mAnalytics;
    UI::LoggingDialogController mDialogs;
    Client::Users::LocalPlayerIdentity mIdentity;
    Settings mSettings;
    GuestGate mGate;
    std::unique_ptr<DevStack::Devstack> mStack;
    std::unique_ptr<DesktopWindow> mWindow;
    std::unique_ptr<Client::Users::DeviceUserContext> mUsers;
    Lumaro::ComponentRegistry mRegistry{mLoop};
    // These three pointers are borrowed from mRegistry, and mScreens below from mUI; they are not
    // to be used once TearDown has begun.
    Client::Authentication::AuthController* mAuth = nullptr;
    Client::Storage::LocalStorageController* mLocal = nullptr;
    LB::LeaderboardService* mService = nullptr;
    std::unique_ptr<DesktopUI> mUI;
    Leaderboards::Screens* mScreens = nullptr;
    std::FILE* mOut = nullptr;
    // Empty while the player runs, which keeps "not finished" apart from exit code 0.
    std::optional<int> mExitCode;
};

TEST_F(LeaderboardWindow, AfterAPlayedShowThePlayerIsRankedAndTheHallOfFameListsTheDaysWinners) {
    ASSERT_TRUE(RunUntil([&] { return mExitCode.has_value(); }, 60)) << Printed();
    ASSERT_EQ(*mExitCode, 0) << Printed();
    const std::string uid = mUsers->Uid();
    auto& board = mStack->Leaderboards();

    // The rank widget on the selection view, which selects the Leaderboard tab.
    const auto ranking = board.SeasonRanking("premium", board.CurrentSeason());
    // The entry is found by uid, as a nickname need not be unique. `me` points into `ranking`,
    // which must live as long as `me` is used.
    const auto me = std::find_if(ranking.begin(), ranking.end(), [&](const auto& e) { return e.id == uid; });
    ASSERT_NE(me, ranking.end()) << "the show's result is not on the stand-in's board for " << uid;
    // The rank text is empty while hidden, so a text that is not empty shows that the answer has
    // reached the widget.
    ASSERT_TRUE(
        ShowAndSettle(UI::Type::LeaderboardSelect, [&] { return !mScreens->RankingTexts().rank.empty(); }));
    EXPECT_EQ(mUI->TabBar().SelectedTab(), UI::Tab::Leaderboard);
    const auto texts = mScreens->RankingTexts();
    EXPECT_EQ(texts.nickname, "Tester");
    EXPECT_EQ(texts.rank, "RANK " + std::to_string(me->rank));
    EXPECT_EQ(texts.points, std::to_string(me->score) + " POINTS");

    // The hall of fame, opened by its button from the keyboard: the newest day of the week asked
    // for, its free and premium winners merged, premium first; empty nicknames are not listed.
    GtkWidget* button = nullptr;
    // Walks the tree without recursion: down to the first child, else on to the next sibling of
    // the widget or of its nearest ancestor that has one. The label is tested for null before it
    // becomes a string, because a GTK button without a text label returns null.
    for (GtkWidget* w = mScreens->Root(UI::Type::LeaderboardSelect); w && !button;) {
        // Depth-first to the button labelled "Hall of fame".
        if (GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) &&
            std::string(gtk_button_get_label(GTK_BUTTON(w))) == "Hall of fame") {
            button = w;
            break;
        }
        if (GtkWidget* c = gtk_widget_get_first_child(w)) {
            w = c;
            continue;
        }
        // From the last leaf of a box this climbs to the box if the box has a next sibling, and
        // the search goes on there. Climbing past a widget without a parent makes w null, which
        // ends the loop with `button` still null.
        while (w && !gtk_widget_get_next_sibling(w))
            w = gtk_widget_get_parent(w);
        w = w ? gtk_widget_get_next_sibling(w) : nullptr;
    }
    ASSERT_NE(button, nullptr);
    // Taking the focus must succeed, which shows that the button can be reached from the keyboard;
    // activating it then stands for the key press.
    ASSERT_TRUE(gtk_widget_grab_focus(button));
    gtk_widget_activate(button);

    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(mClock.UtcNow().time_since_epoch()).count();
    // Multisets, so that two winners with the same nickname count twice while the order within
    // each part is left open.
    std::multiset<std::string> expectedPremium, expectedFree;
    int64_t newest = 0;
    // The newest day has to be known across both categories before winners can be picked, hence
    // two passes. If the latest premium date is 300 and the latest free date 200, newest is 300
    // and no free winner is expected.
    for (const char* category : {"premium", "free"}) {
        for (const auto& e : board.DailyWinners(category, now - LB::HallOfFameView::WEEK))
            newest = std::max(newest, e.date);
    }
    for (const char* category : {"premium", "free"}) {
        for (const auto& e : board.DailyWinners(category, now - LB::HallOfFameView::WEEK)) {
            if (e.date == newest && !e.nickname.empty())
                (std::string(category) == "premium" ? expectedPremium : expectedFree).insert(e.nickname);
        }
    }
    ASSERT_FALSE(expectedPremium.empty());
    ASSERT_NE(expectedPremium.find("Tester"), expectedPremium.end()) << "the show's player won today";
    const size_t expected = expectedPremium.size() + expectedFree.size();
    // Rows appear only after the request is answered and the widgets are made, so the count is
    // awaited before contents are compared.
    ASSERT_TRUE(RunUntil(
        [&] { return mScreens->Rows(UI::Type::HallOfFame).size() == expected && mUI->Settled(); }, 10))
        << mScreens->Rows(UI::Type::HallOfFame).size() << " rows of " << expected;
    EXPECT_EQ(mUI->Manager().CurrentView->ViewType, UI::Type::HallOfFame);
    EXPECT_EQ(mUI->TabBar().SelectedTab(), UI::Tab::Leaderboard);
    EXPECT_EQ(mScreens->HeaderText(UI::Type::HallOfFame), LB::LocalDateText(newest));
    const auto rows = mScreens->Rows(UI::Type::HallOfFame);
    std::multiset<std::string> shownPremium, shownFree;
    bool premiumPart = true;
    for (const auto& row : rows) {
        EXPECT_TRUE(premiumPart || !row.premium) << row.nickname << " listed after a free winner";
        // Holds whether the previous row was premium. Premium, premium, free passes; premium,
        // free, premium fails at the third row, where premiumPart is already false.
        premiumPart = row.premium;
        (row.premium ? shownPremium : shownFree).insert(row.nickname);
        EXPECT_NE(row.points.find(" POINTS"), std::string::npos);
    }
    EXPECT_EQ(shownPremium, expectedPremium);
    EXPECT_EQ(shownFree, expectedFree);
}

}  // namespace
}  // namespace Lumaro::Desktop

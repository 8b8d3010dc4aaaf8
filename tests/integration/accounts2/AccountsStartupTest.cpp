// The account and start-up components created and started in the app's order against the whole
// devstack (the same stand-ins `lumaro-devstack` serves): a fresh install gets a guest token, the
// remote configuration and the upgrade information; a restart keeps the device and its token.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "accounts/AuthController.h"
#include "accounts/CheckUpgrade.h"
#include "accounts/GetCountry.h"
#include "accounts/Portal.h"
#include "accounts/RemoteConfig.h"
#include "accounts/UserManager.h"
#include "analytics/AnalyticsManager.h"
#include "assets/LocalStorageController.h"
#include "devstack/Devstack.h"
#include "devstack/PortalService.h"
#include "foundation/BackgroundEvents.h"
#include "foundation/Component.h"
#include "foundation/Config.h"
#include "foundation/Settings.h"
#include "foundation/StartInitCaller.h"
#include "platform/FrameLoop.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/LinuxDeviceInfo.h"
#include "platform/linux/SqlitePreferences.h"
#include "platform/testing/FixedReachability.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/MemorySecretStore.h"
#include "platform/testing/TempDirectory.h"
#include "ui/LoggingDialogController.h"
#include "ui/LoggingForceUpgradeView.h"

namespace Lumaro {
namespace {

namespace fs = std::filesystem;
using Client::Authentication::AuthController;
using Client::Networking::Portal;
using Client::Users::UserManager;

// Runs the account and start-up components over real HTTP and a real preferences file, and checks
// what one run leaves for the next. AppRun wires the components together and starts them in its
// constructor, RunUntil drives frames until a result is visible, and the destructor pauses and
// destroys them. The test makes two runs over the same data directory and secret store, one after
// the other. Config is process-wide and is reset at both ends of a run, so two runs must not
// overlap. Counted is a probe that records how often start-up calls its Init.
struct Counted : Component, IInitOnStart {
    void Init() override { ++inits; }
    int inits = 0;
};

// One run of the app's account start-up over the data directory.
class AppRun {
public:
    AppRun(const std::string& dataDir, const Settings& settings, platform::ISecretStore& secrets,
           std::string version)
        : mPrefs((fs::path(dataDir) / "prefs.db").string()) {
        // Config is static, so values from an earlier run would otherwise still be there.
        // Preferences, settings and environment are all in place before the first component is
        // constructed.
        Config::Reset();
        Config::Initialise(mPrefs, settings);
        EXPECT_TRUE(Config::SetEnvironment("local"));

        // The order of the composition root.
        mRegistry.Create<Client::Storage::LocalStorageController>(dataDir, mClock);
        users = &mRegistry.Create<UserManager>(UserManager::Collaborators{
            mPrefs, secrets, mClock, mLoop.Tasks(), mDeviceInfo, mAnalytics, dataDir});
        auth = &mRegistry.Create<AuthController>(mHttp, *users, mClock);
        portal = &mRegistry.Create<Portal>(
            mHttp, mLoop.Tasks(), mClock, *auth, *users, mDialogs, mReachability, mPrefs,
            [] { return std::string("en"); }, Client::Networking::RuntimePlatform::LinuxDesktop);
        // Portal takes the user manager in its constructor, so the link back can only be made
        // afterwards. It has to be made before StartAll, when the components begin to work
        // together.
        users->SetPortal(portal);
        mRegistry.Create<Client::Users::GetCountry>(*portal, *users);
        remoteConfig = &mRegistry.Create<RemoteConfig>(*portal);
        CheckUpgrade::Options options;
        options.CurrentVersion = std::move(version);
        upgrade = &mRegistry.Create<CheckUpgrade>(*portal, mDialogs, forceView, options);
        mRegistry.Create<BackgroundEvents>();
        counted = &mRegistry.Create<Counted>();
        // Created after the components whose Init the test cares about, and given the registry
        // itself so that it can reach them.
        mRegistry.Create<StartInitCaller>(mRegistry);
        mRegistry.StartAll();
    }
    ~AppRun() {
        // The destructor body runs before any member is destroyed, so the components go while the
        // clients, clock and preferences they refer to still exist.
        mRegistry.PauseAll(true);
        mRegistry.DestroyAll();
        Config::Reset();
    }

    // Each pass moves the manual clock 16 ms and sleeps 2 ms of real time, which lets HTTP answers
    // arrive. The time limit is real time, not loop time. The condition is tested before the first
    // frame, so one that already holds costs no frame.
    template <class Predicate>
    bool RunUntil(Predicate done, double seconds = 15) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            mClock.Advance(0.016);
            mLoop.RunFrame(0.016f);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    UserManager* users = nullptr;
    AuthController* auth = nullptr;
    Portal* portal = nullptr;
    RemoteConfig* remoteConfig = nullptr;
    CheckUpgrade* upgrade = nullptr;
    Counted* counted = nullptr;
    UI::LoggingForceUpgradeView forceView;

private:
    // Starts at the present cut to whole seconds (12:00:07.8 becomes 12:00:07); RunUntil then
    // moves it on.
    platform::testing::ManualClock mClock{
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())};
    // Shared by the frame loop and the HTTP client, so it must be declared ahead of both.
    platform::TaskController mTasks;
    platform::FrameLoop mLoop{mClock, mTasks};
    platform::linux_impl::SqlitePreferences mPrefs;
    platform::linux_impl::LinuxDeviceInfo mDeviceInfo;
    platform::linux_impl::CurlHttpClient mHttp{mTasks};
    platform::testing::FixedReachability mReachability{true};
    Client::AnalyticsManager mAnalytics;
    UI::LoggingDialogController mDialogs;
    // Declared last and so destroyed first, because the components are built with references to
    // the members above.
    ComponentRegistry mRegistry{mLoop};
};

TEST(AccountsStartupTest, AFreshInstallGetsAGuestTokenConfigurationAndUpgradeInfoAndKeepsThemOverARestart) {
    std::unique_ptr<DevStack::PortalService> portalService;
    DevStack::DevstackOptions options;
    options.runShow = false;
    // The routes must be in the options before the Devstack is built. portalService is declared
    // ahead of the stack and therefore outlives it.
    options.extraRoutes = DevStack::MountPortal(portalService);
    DevStack::Devstack stack(options);
    std::string error;
    ASSERT_TRUE(stack.Start(&error)) << error;
    portalService->SetClientConfiguration("leaderboard", {{"refresh", "30"}});
    // The first run's version, 3.12.1, lies between these two bounds: at least 3.0, so no forced
    // upgrade, but below 3.13, so the popup is optional. The parts compare as numbers, 12 against
    // 13.
    portalService->SetAppVersion({{"id", 1},
                                  {"partner_id", 1},
                                  {"platform", ""},
                                  {"app_version", "3.13"},
                                  {"created_at", "2024-01-01T00:00:00Z"},
                                  {"updated_at", "2024-01-01T00:00:00Z"},
                                  {"download_url", "https://store.lumaro.example/app"},
                                  {"min_app_version", "3.0"}});

    platform::testing::TempDirectory dataDir;
    const std::string settingsPath = dataDir / "settings.json";
    ASSERT_TRUE(
        DevStack::WriteSettingsFile(settingsPath, DevStack::DefaultSettingsTemplate(), stack.Local(), &error))
        << error;
    Settings settings;
    ASSERT_TRUE(Settings::LoadFromFile(settingsPath, settings, error)) << error;
    // The secret store and the log capture live outside both runs: the second run finds the token
    // the first one stored, and log counts add up over the two.
    platform::testing::MemorySecretStore secrets;
    platform::testing::LogCapture log;

    std::string deviceId;
    {
        AppRun run(dataDir.Path().string(), settings, secrets, "3.12.1");
        // The three results come from separate requests and may arrive in any order, so the wait
        // covers all of them.
        ASSERT_TRUE(run.RunUntil([&] {
            return run.remoteConfig->IsInitialized() &&
                   run.upgrade->PopupStatus() == OutStandingPopup::Optional &&
                   run.users->Location().has_value();
        })) << "start-up did not finish";
        EXPECT_EQ(run.counted->inits, 1);
        EXPECT_TRUE(log.Contains("AuthController: Received guest credential"));
        EXPECT_TRUE(log.Contains("CheckUpgrade: currentVersion:3.12.1 Max:3.13 Min:3.0"));
        EXPECT_EQ(run.remoteConfig->GetRemoteConfig("leaderboard")->at("refresh"), "30");
        deviceId = run.users->DeviceId();
        ASSERT_NE(run.users->Credentials(), nullptr);
        EXPECT_FALSE(run.users->IsLoggedIn());
        EXPECT_TRUE(fs::is_directory(run.users->CacheFolder()));
    }
    EXPECT_EQ(log.Count(platform::LogType::Log, "AuthController: sendRequest - "), 1);

    // The next start keeps the device id and its stored token: no new guest request.
    AppRun again(dataDir.Path().string(), settings, secrets, "0.0.0");
    // Only the configuration is awaited, since a 0.0.0 build skips the upgrade check and would
    // never reach the optional popup.
    ASSERT_TRUE(again.RunUntil([&] { return again.remoteConfig->IsInitialized(); }));
    EXPECT_EQ(again.users->DeviceId(), deviceId);
    EXPECT_TRUE(log.Contains("AuthController: credential is valid."));
    // The capture still holds the first run's line, so a count of 1 means that the second run
    // added none.
    EXPECT_EQ(log.Count(platform::LogType::Log, "AuthController: sendRequest - "), 1);
    EXPECT_TRUE(log.Contains("CheckUpgrade: local build 0.0.0, no upgrade check"));
}

}  // namespace
}  // namespace Lumaro

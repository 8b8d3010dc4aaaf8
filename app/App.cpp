#include "app/App.h"

#include <cstdio>
#include <filesystem>

#include "accounts/AuthController.h"
#include "accounts/AvatarsDataSource.h"
#include "accounts/CheckUpgrade.h"
#include "accounts/GetCountry.h"
#include "accounts/Nicknames.h"
#include "accounts/Portal.h"
#include "accounts/RemoteConfig.h"
#include "accounts/TrackDeviceId.h"
#include "accounts/UserManager.h"
#include "analytics/AnalyticsManager.h"
#include "app/PlatformIdentity.h"
#include "app/UserPlayerIdentity.h"
#include "app/WindowApp.h"
#include "assets/LocalStorageController.h"
#include "foundation/BackgroundEvents.h"
#include "foundation/Component.h"
#include "foundation/Config.h"
#include "foundation/Log.h"
#include "foundation/Settings.h"
#include "foundation/StartInitCaller.h"
#include "game_host/LanguageManager.h"
#include "game_host/WebClientCommands.h"
#include "headless/HeadlessJoin.h"
#include "leaderboards/LeaderboardService.h"
#include "platform/Clock.h"
#include "platform/Debug.h"
#include "platform/Files.h"
#include "platform/FrameLoop.h"
#include "platform/Paths.h"
#include "platform/Task.h"
#include "platform/TaskController.h"
#include "platform/linux/CollectorOutlets.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/GioNetworkResume.h"
#include "platform/linux/LibZipArchive.h"
#include "platform/linux/LinuxDeviceInfo.h"
#include "platform/linux/LinuxPaths.h"
#include "platform/linux/LinuxReachability.h"
#include "platform/linux/LinuxSecretStore.h"
#include "platform/linux/SqlitePreferences.h"
#include "session/ConnectionController.h"
#include "ui/LoggingDialogController.h"
#include "ui/LoggingForceUpgradeView.h"

namespace Lumaro::App {

namespace fs = std::filesystem;

namespace {

// The revision of a version text "major.minor.build.revision"; empty when it has none.
std::string RevisionOf(const std::string& version) {
    int dots = 0;
    for (size_t i = 0; i < version.size(); ++i) {
        if (version[i] == '.' && ++dots == 3)
            return version.substr(i + 1);
    }
    return {};
}

}  // namespace

struct App::Impl {
    AppOptions options;
    platform::AppPaths paths;
    platform::TaskController taskController;
    platform::FrameLoop loop{platform::SystemClock::Instance(), taskController};
    platform::linux_impl::LinuxDeviceInfo deviceInfo;
    std::unique_ptr<platform::linux_impl::SqlitePreferences> preferences;
    std::unique_ptr<platform::linux_impl::LinuxSecretStore> secrets;
    std::unique_ptr<platform::linux_impl::CurlHttpClient> http;
    std::unique_ptr<platform::linux_impl::DesktopAnalyticsOutlets> analyticsOutlets;
    platform::linux_impl::LinuxReachability reachability;
    // The network coming back or the machine waking makes a lost bus reconnect at once.
    std::unique_ptr<platform::linux_impl::GioNetworkResume> networkResume;
    Client::AnalyticsManager analytics;
    UI::LoggingDialogController loggingDialogs;
    UI::LoggingForceUpgradeView loggingForceUpgradeView;
    // Every dialog goes through the window's dialog controller; without a window, the logging one.
    UI::IDialogController& Dialogs() { return window ? window->Dialogs() : loggingDialogs; }
    UI::IForceUpgradeView& ForceUpgrade() {
        return window ? window->ForceUpgrade() : static_cast<UI::IForceUpgradeView&>(loggingForceUpgradeView);
    }
    std::unique_ptr<UserPlayerIdentity> identity;
    platform::linux_impl::LibZipArchiveOpener zipOpener;
    int exitCode = 0;

    Settings settings;
    std::unique_ptr<IWindowApp> window;  // null when headless
    ComponentRegistry registry{loop};
    platform::TaskScope tasks{loop.Tasks()};

    platform::Task StopAfter(double seconds) {
        co_await platform::WaitForSeconds(seconds);
        platform::Debug::Log("App: run time over, stopping.");
        loop.Stop();
    }
};

App::App(AppOptions options) : mImpl(std::make_unique<Impl>()) {
    mImpl->options = std::move(options);
    platform::TaskController::SetMain(&mImpl->taskController);
}

App::~App() {
    mImpl->tasks.StopAll();
    mImpl->identity.reset();
    mImpl->registry.DestroyAll();
    mImpl->window.reset();
    Config::Reset();
    platform::TaskController::SetMain(nullptr);
}

// The analytics outlets with their outbox under the data directory, and where the manager reads
// the device, the player, the address and the room session from.
void App::StartAnalytics(Client::Users::UserManager& users) {
    Impl& m = *mImpl;
    m.analyticsOutlets = std::make_unique<platform::linux_impl::DesktopAnalyticsOutlets>(
        *m.http, m.loop.Tasks(), (fs::path(m.paths.persistentDataPath) / "Analytics").string(),
        Config::AnalyticsUrl(), Config::DocumentsUrl());
    m.analytics.SetOutlets({&m.analyticsOutlets->analytics, &m.analyticsOutlets->documents});
    m.analytics.SetDeviceIdSource([&users] { return users.DeviceId(); });
    m.analytics.SetPlayerIdSource([&users] { return users.Uid(); });
    m.analytics.SetLocalIpSource([] { return platform::linux_impl::LocalIpv4Address(); });
    m.analytics.SetSessionIdSource([&registry = m.registry] {
        auto* connection = registry.Find<Client::Networking::ConnectionController>();
        return connection ? connection->Session() : std::string();
    });
    m.analytics.Start();
}

// Every controller, in the order they must start: storage and the user before the credential,
// the credential before the portal, the portal before what asks it.
void App::CreateComponents() {
    Impl& m = *mImpl;
    const std::string& dataPath = m.paths.persistentDataPath;
    auto& clock = platform::SystemClock::Instance();
    m.secrets = std::make_unique<platform::linux_impl::LinuxSecretStore>(
        platform::linux_impl::LinuxSecretStore::DefaultFallbackFile(dataPath));
    m.http = std::make_unique<platform::linux_impl::CurlHttpClient>(m.taskController);
    m.networkResume = std::make_unique<platform::linux_impl::GioNetworkResume>(m.taskController);

    auto& storage = m.registry.Create<Client::Storage::LocalStorageController>(dataPath, clock);
    auto& users = m.registry.Create<Client::Users::UserManager>(Client::Users::UserManager::Collaborators{
        *m.preferences, *m.secrets, clock, m.loop.Tasks(), m.deviceInfo, m.analytics, dataPath});
    auto& auth = m.registry.Create<Client::Authentication::AuthController>(*m.http, users, clock);
    StartAnalytics(users);
    auto& portal = m.registry.Create<Client::Networking::Portal>(
        *m.http, m.loop.Tasks(), clock, auth, users, m.Dialogs(), m.reachability, *m.preferences,
        [] { return Client::LanguageManager::GetCurrentLocale(); }, BuildPlatform());
    users.SetPortal(&portal);
    users.SetNamesDataSource(&m.registry.Create<Client::Users::NamesDataSource>(
        *m.preferences, dataPath,
        [res = m.paths.resourcesPath] {
            return platform::Files::ReadAll((fs::path(res) / "Names.txt").string());
        },
        Config::appVersion()));
    m.registry.Create<Client::Users::ContentFilter>(*m.http, users, auth);
    m.identity = std::make_unique<UserPlayerIdentity>(users);
    m.registry.Create<Client::Users::GetCountry>(portal, users);
    m.registry.Create<RemoteConfig>(portal);
    m.registry.Create<CheckUpgrade>(portal, m.Dialogs(), m.ForceUpgrade());
    m.registry.Create<BackgroundEvents>();
    // The desktop has no advertising identifier: it reports "0", as a phone that limits tracking.
    m.registry.Create<Client::TrackDeviceId>(
        portal, users, *m.preferences, [](auto answer) { answer("0"); }, Config::appVersion(),
        m.deviceInfo.Get().operatingSystem);
    auto& avatars = m.registry.Create<Client::Users::AvatarsDataSource>(*m.http, portal);
    auto& leaderboards =
        m.registry.Create<Leaderboard::LeaderboardService>(*m.http, m.loop.Tasks(), users, &auth, clock);
    leaderboards.AvatarsData = &avatars;

    if (m.window) {
        m.window->CreateSession(AppCore{m.options,
                                        m.paths,
                                        m.loop,
                                        m.registry,
                                        m.tasks,
                                        *m.http,
                                        *m.preferences,
                                        m.zipOpener,
                                        users,
                                        *m.identity,
                                        auth,
                                        portal,
                                        storage,
                                        m.analytics,
                                        m.Dialogs(),
                                        m.networkResume.get(),
                                        m.deviceInfo.Get().operatingSystem,
                                        LUMARO_APP_VERSION,
                                        RevisionOf(LUMARO_APP_VERSION),
                                        m.settings.logMailbox,
                                        &m.settings});
    } else if (!m.options.joinCode.empty()) {
        Client::Headless::HeadlessJoin::Options join;
        join.JoinCode = m.options.joinCode;
        join.PersistentDataPath = dataPath;
        join.BuildVersion = LUMARO_APP_VERSION;
        join.AppVersion = Config::appVersion();
        join.OsVersion = m.deviceInfo.Get().operatingSystem;
        join.PackagePath = (fs::path(m.paths.resourcesPath) / "templates").string();
        Client::Headless::HeadlessJoin::Collaborators collaborators{
            m.loop,      m.registry, *m.http, *m.preferences, m.zipOpener, users,
            *m.identity, auth,       storage, m.analytics,    m.Dialogs()};
        collaborators.networkResume = m.networkResume.get();
        m.registry.Create<Client::Headless::HeadlessJoin>(collaborators, std::move(join), [this](int code) {
            mImpl->exitCode = code;
            mImpl->loop.Stop();
            if (mImpl->window)
                mImpl->window->Quit();
        });
    }
    // Last: runs every component's second start step once, on the first frame.
    m.registry.Create<StartInitCaller>(m.registry);
}

bool App::Initialise() {
    Impl& m = *mImpl;
    m.paths = platform::linux_impl::ResolveAppPaths(m.options.dataDir);
    std::error_code ec;
    fs::create_directories(m.paths.persistentDataPath, ec);
    // It holds personal data; a folder an older version made readable to others is narrowed.
    if (!ec)
        fs::permissions(m.paths.persistentDataPath, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) {
        std::fprintf(stderr, "lumaro: cannot create the data directory %s: %s\n",
                     m.paths.persistentDataPath.c_str(), ec.message().c_str());
        return false;
    }
    platform::SetCurrentAppPaths(m.paths);

    std::string settingsPath = m.options.settingsPath;
    if (settingsPath.empty())
        settingsPath = platform::ResolveSettingsPath(m.paths.resourcesPath);
    std::string error;
    if (!Settings::LoadFromFile(settingsPath, m.settings, error)) {
        std::fprintf(stderr, "lumaro: %s\n", error.c_str());
        return false;
    }

    m.preferences = std::make_unique<platform::linux_impl::SqlitePreferences>(
        (fs::path(m.paths.persistentDataPath) / platform::linux_impl::SqlitePreferences::FILE_NAME).string());

    // The log recorder comes first, so everything after it lands in this run's file. Its header
    // names the device, so a first start makes the device id here.
    m.registry.Create<Client::Log>(m.paths.persistentDataPath, Config::appVersion(),
                                   RevisionOf(LUMARO_APP_VERSION),
                                   Client::Users::UserManager::EnsureDeviceId(*m.preferences), m.deviceInfo,
                                   platform::SystemClock::Instance());

    Config::Initialise(*m.preferences, m.settings);
    if (!m.options.environment.empty() && !Config::SetEnvironment(m.options.environment)) {
        std::fprintf(
            stderr,
            "lumaro: unknown environment \"%s\" (production, test, develop, staging, content, custom, "
            "local)\n",
            m.options.environment.c_str());
        return false;
    }
    m.preferences->Save();
    platform::Debug::Log("App: environment " + Config::EnvironmentString() + ", data directory " +
                         m.paths.persistentDataPath);
    platform::Debug::Log("App: resources " + m.paths.resourcesPath + ", settings " + settingsPath);
    m.reachability.SetServiceUrls({Config::DispatcherUrl(), Config::PortalUrl(), Config::AuthUrl()});

    if (!m.options.headless && m.options.createWindow) {
        std::string windowError;
        m.window = m.options.createWindow(
            m.options, m.paths, m.loop, *m.preferences, [this] { RequestStop(); }, &windowError);
        if (!m.window) {
            if (!m.options.screenshotView.empty()) {
                std::fprintf(stderr, "lumaro: --screenshot needs a display (%s)\n", windowError.c_str());
                return false;
            }
            platform::Debug::LogWarning("App: no window (" + windowError + "), running headless.");
        }
    } else if (!m.options.screenshotView.empty()) {
        std::fprintf(stderr, "lumaro: --screenshot needs the window, not --headless\n");
        return false;
    }

    CreateComponents();

    m.registry.StartAll();
    if (m.window)
        m.window->Start();
    return true;
}

int App::Run() {
    Impl& m = *mImpl;
    if (m.options.runForSeconds)
        m.tasks.Start(m.StopAfter(*m.options.runForSeconds));
    if (m.window) {
        if (auto code = m.window->Run(m.loop))
            m.exitCode = *code;
    } else {
        m.loop.Run();
    }
    // Leaving like a phone app going to the background: everything is written out first.
    m.registry.PauseAll(true);
    // A moment for the analytics outbox to deliver this run's last events, frames woken by the
    // answers; whatever is left stays on disk for the next start.
    if (auto* outlets = m.analyticsOutlets.get()) {
        m.loop.RunUntil(
            [outlets] { return outlets->analytics.Sender().Idle() && outlets->documents.Sender().Idle(); },
            2.0);
    }
    return m.exitCode;
}

void App::RequestStop() {
    // Runs on the signal watcher thread; the loop stops after the current frame.
    mImpl->loop.Stop();
    if (mImpl->window)
        mImpl->window->Quit();
}

int App::ExitCode() const {
    return mImpl->exitCode;
}

}  // namespace Lumaro::App

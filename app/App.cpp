#include "app/App.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "accounts/AuthController.h"
#include "accounts/CheckUpgrade.h"
#include "accounts/GetCountry.h"
#include "accounts/Portal.h"
#include "accounts/RemoteConfig.h"
#include "accounts/TrackDeviceId.h"
#include "accounts/UserManager.h"
#include "analytics/AnalyticsManager.h"
#include "app/UserPlayerIdentity.h"
#include "assets/LocalStorageController.h"
#include "desktop/DesktopUI.h"
#include "desktop/DesktopWindow.h"
#include "foundation/BackgroundEvents.h"
#include "foundation/Component.h"
#include "foundation/Config.h"
#include "foundation/Log.h"
#include "foundation/Settings.h"
#include "foundation/StartInitCaller.h"
#include "game_host/GameViews.h"
#include "game_host/HtmlGameController.h"
#include "game_host/LanguageManager.h"
#include "game_host/WebClientCommands.h"
#include "headless/HeadlessJoin.h"
#include "native_bridge/DesktopNativeBridge.h"
#include "platform/Clock.h"
#include "platform/Debug.h"
#include "platform/FrameLoop.h"
#include "platform/Paths.h"
#include "platform/Task.h"
#include "platform/TaskController.h"
#include "platform/gtk/GtkWebView.h"
#include "platform/linux/CollectorOutlets.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/GioNetworkResume.h"
#include "platform/linux/LibZipArchive.h"
#include "platform/linux/LinuxDeviceInfo.h"
#include "platform/linux/LinuxPaths.h"
#include "platform/linux/LinuxReachability.h"
#include "platform/linux/LinuxSecretStore.h"
#include "platform/linux/SqlitePreferences.h"
#include "session/ConnectStatus.h"
#include "session/ConnectionController.h"
#include "session/LM3Services.h"
#include "session/SessionAssembly.h"
#include "session/SessionState.h"
#include "ui/DebugView.h"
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

// The view manager's sign-in check on the current user; where the login flow continues after a
// sign-in is kept here until the sign-in screens take it.
struct UserLoginGate final : UI::ILoginGate {
    Client::Users::IUserContext* users = nullptr;
    UI::Type viewPostLogin = UI::Type::None;
    bool HasCurrentUser() const override { return users != nullptr; }
    bool IsLoggedIn() const override { return users && users->IsLoggedIn(); }
    void SetViewPostLogin(UI::Type type) override { viewPostLogin = type; }
};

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
    UserLoginGate login;
    Client::Networking::ConnectionController* connection = nullptr;
    // Every dialog goes through the window's dialog controller; without a window, the logging one.
    UI::IDialogController& Dialogs() { return ui ? ui->Dialogs() : loggingDialogs; }
    UI::IForceUpgradeView& ForceUpgrade() {
        return ui ? ui->ForceUpgrade() : static_cast<UI::IForceUpgradeView&>(loggingForceUpgradeView);
    }
    std::unique_ptr<UserPlayerIdentity> identity;
    platform::linux_impl::LibZipArchiveOpener zipOpener;
    Client::Native::DesktopNativeBridge nativeBridge;
    Client::GameHost::DesktopDeviceMotion motion;
    Client::GameHost::TrackedGameViews views;
    std::vector<Subscription> subscriptions;
    int exitCode = 0;

    // The window's session: the join chain with the HTML game controller in the shell's web view.
    platform::Task JoinWhenSignedIn(Client::Networking::ConnectionController& connection,
                                    Client::Users::IUserContext& users,
                                    Client::Authentication::AuthController& auth, std::string code) {
        for (int i = 0; i < 300; ++i) {
            const auto* credentials = users.Credentials();
            if (credentials && !credentials->IsExpired() && !auth.AuthenticationPending()) {
                connection.JoinWithCode(code, [](bool ok, const std::string& message) {
                    platform::Debug::Log(std::string("App: join ") +
                                         (ok ? "succeeded" : "failed: " + message));
                });
                co_return;
            }
            co_await platform::WaitForSeconds(0.1);
        }
        platform::Debug::LogError("App: no credential for the join after 30 s.");
    }

    int snapshots = 0;
    platform::Task SnapshotSoon() {
        co_await platform::WaitForSeconds(3.0);
        if (!window)
            co_return;
        std::error_code ec;
        fs::create_directories(options.snapshotDir, ec);
        const std::string path =
            (fs::path(options.snapshotDir) / ("game-" + std::to_string(++snapshots) + ".png")).string();
        window->WebView().SaveSnapshot(path, [path](bool ok, const std::string& error) {
            if (ok) {
                platform::Debug::Log("App: saved a snapshot of the game at " + path);
                std::printf("snapshot: %s\n", path.c_str());
            } else {
                platform::Debug::LogWarning("App: snapshot failed: " + error);
            }
        });
    }
    Settings settings;
    std::unique_ptr<Desktop::DesktopWindow> window;  // null when headless
    std::unique_ptr<Desktop::DesktopUI> ui;          // with the window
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
    mImpl->subscriptions.clear();
    mImpl->identity.reset();
    mImpl->registry.DestroyAll();
    mImpl->ui.reset();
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
        [] { return Client::LanguageManager::GetCurrentLocale(); });
    users.SetPortal(&portal);
    m.login.users = &users;
    m.identity = std::make_unique<UserPlayerIdentity>(users);
    m.registry.Create<Client::Users::GetCountry>(portal, users);
    m.registry.Create<RemoteConfig>(portal);
    m.registry.Create<CheckUpgrade>(portal, m.Dialogs(), m.ForceUpgrade());
    m.registry.Create<BackgroundEvents>();
    // The desktop has no advertising identifier: it reports "0", as a phone that limits tracking.
    m.registry.Create<Client::TrackDeviceId>(
        portal, users, *m.preferences, [](auto answer) { answer("0"); }, Config::appVersion(),
        m.deviceInfo.Get().operatingSystem);

    if (m.window) {
        CreateWindowSession(users, auth, portal, storage);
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

void App::CreateWindowSession(Client::Users::UserManager& users, Client::Authentication::AuthController& auth,
                              Client::Networking::Portal& portal,
                              Client::Storage::LocalStorageController& storage) {
    namespace N = Client::Networking;
    namespace G = Client::GameHost;
    Impl& m = *mImpl;
    const std::string& dataPath = m.paths.persistentDataPath;
    m.registry.Create<Client::LanguageManager>(
        Client::LanguageManager::Options{m.paths.resourcesPath, dataPath}, *m.preferences,
        [this] { return mImpl->nativeBridge.GetCurrentLocale(); },
        [&portal](const std::string& locale, N::WebRequestCallBack callback) {
            portal.GetLanguageUpgradeAsync(locale, std::move(callback));
        });
    G::HtmlGameController::Options gameOptions;
    gameOptions.PersistentDataPath = dataPath;
    gameOptions.Port = m.options.localServerPort;
    gameOptions.OsVersion = m.deviceInfo.Get().operatingSystem;
    gameOptions.AppVersion = Config::appVersion();
    N::SessionCollaborators collaborators{m.loop,      m.registry,  *m.http,     *m.preferences,
                                          m.zipOpener, users,       *m.identity, auth,
                                          storage,     m.analytics, m.Dialogs()};
    collaborators.networkResume = m.networkResume.get();
    auto session = N::AssembleSession(
        collaborators,
        N::SessionOptions{LUMARO_APP_VERSION, (fs::path(m.paths.resourcesPath) / "templates").string()},
        [&](const N::SessionParts& parts) -> G::IGameHost& {
            return m.registry.Create<G::HtmlGameController>(
                G::HtmlGameController::Collaborators{m.loop, m.window->WebView(), parts.connection,
                                                     parts.assets, auth, users, *m.identity, m.analytics,
                                                     m.nativeBridge, m.motion, m.motion, m.views},
                gameOptions);
        });
    auto& connection = session.connection;
    auto& assets = session.assets;

    m.connection = &connection;
    Desktop::DesktopUI* ui = m.ui.get();
    m.subscriptions.push_back(connection.OnStatusChanged.Subscribe([this, ui](N::ConnectStatus status) {
        ui->SetStatusText(N::ToString(status));
        std::printf("status %2d %s\n", static_cast<int>(status), N::ToString(status).c_str());
        // The game view shows the room's page from the moment it loads; a session that ends
        // goes back to the channel list.
        auto& views = ui->Manager();
        if (status >= N::ConnectStatus::LoadingWebClient) {
            if (!views.CurrentView || views.CurrentView->ViewType != UI::Type::Game)
                views.Select(UI::Type::Game);
        } else if (status <= N::ConnectStatus::Disconnected && views.CurrentView &&
                   views.CurrentView->ViewType == UI::Type::Game) {
            views.Select(UI::Type::ChannelSelect);
        }
        if (status == N::ConnectStatus::Playing && !mImpl->options.snapshotDir.empty()) {
            mImpl->tasks.Start(mImpl->SnapshotSoon());
        }
    }));
    m.subscriptions.push_back(
        assets.DownloadProgressChanged.Subscribe([ui](const N::Download::DownloadProgress& progress) {
            ui->SetStatusText("Downloading " + std::to_string(progress.FilesDone) + "/" +
                              std::to_string(progress.FilesTotal) + " files");
        }));
    ui->SetJoinHandler([this, &connection, &users, &auth](const std::string& code) {
        mImpl->tasks.Start(mImpl->JoinWhenSignedIn(connection, users, auth, code));
    });

    Desktop::DesktopUI::DebugServices debug;
    debug.credentials = [&users]() -> std::optional<UI::DebugView::TokenState> {
        const auto* c = users.Credentials();
        if (!c)
            return std::nullopt;
        return UI::DebugView::TokenState{c->AccessToken, c->Scope, c->TimeRemaining()};
    };
    debug.refreshPortalToken = [] { N::Portal::RefreshToken(); };
    auto* log = m.registry.Find<Client::Log>();
    debug.writeLogToDisk = [log] {
        if (log)
            log->WriteToDisk();
    };
    debug.logFiles = [log] { return log ? log->GetFiles() : std::vector<std::string>{}; };
    debug.sendEmail = [&portal](const std::string& to, const std::string& subject, const std::string& body,
                                const std::vector<std::string>& files,
                                UI::DebugView::SendEmailCallback done) {
        portal.SendEmailAsync(std::vector<std::string>{to}, std::nullopt, subject, body, files,
                              [done](const platform::HttpResponse* response, bool ok) {
                                  std::string error;
                                  if (!ok && response)
                                      error = !response->error.empty()
                                                  ? response->error
                                                  : "HTTP " + std::to_string(response->statusCode);
                                  done(ok, error);
                              });
    };
    UI::DebugView::Options debugOptions;
    debugOptions.buildRevision = RevisionOf(LUMARO_APP_VERSION);
    debugOptions.logMailbox = m.settings.logMailbox;
    debugOptions.persistentDataPath = dataPath;
    // The preference store and the protected store are not the app's data files.
    debugOptions.keepInDataFolder = {
        platform::linux_impl::SqlitePreferences::FILE_NAME,
        fs::path(platform::linux_impl::LinuxSecretStore::DefaultFallbackFile(dataPath))
            .lexically_relative(dataPath)
            .begin()
            ->string()};
    ui->AddDebugView(std::move(debug), std::move(debugOptions));
    if (!m.options.joinCode.empty())
        m.tasks.Start(m.JoinWhenSignedIn(connection, users, auth, m.options.joinCode));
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

    if (!m.options.headless) {
        Desktop::DesktopWindowOptions windowOptions;
        windowOptions.webDataDirectory = (fs::path(m.paths.persistentDataPath) / "WebView").string();
        windowOptions.webCacheDirectory =
            (fs::path(platform::ResolveCachePath(m.options.dataDir)) / "WebView").string();
        std::string windowError;
        m.window = Desktop::DesktopWindow::Create(windowOptions, &windowError);
        if (!m.window) {
            if (!m.options.screenshotView.empty()) {
                std::fprintf(stderr, "lumaro: --screenshot needs a display (%s)\n", windowError.c_str());
                return false;
            }
            platform::Debug::LogWarning("App: no window (" + windowError + "), running headless.");
        } else {
            m.window->OnCloseRequested([this] { RequestStop(); });
            m.ui = std::make_unique<Desktop::DesktopUI>(
                *m.window, m.loop, m.login,
                UI::TextSource{[](const std::string& key) { return Client::LanguageManager::GetText(key); },
                               &Client::LanguageManager::OnTranslationUpdated()},
                Desktop::DesktopUI::Services{
                    *m.preferences,
                    [this] { return mImpl->login.users ? mImpl->login.users->Nickname() : std::string(); },
                    [this] {
                        return mImpl->connection && mImpl->connection->ConnectionStatus() >=
                                                        Client::Networking::ConnectStatus::ConnectedToRMB;
                    },
                    nullptr});
        }
    } else if (!m.options.screenshotView.empty()) {
        std::fprintf(stderr, "lumaro: --screenshot needs the window, not --headless\n");
        return false;
    }

    CreateComponents();

    m.registry.StartAll();
    if (m.ui)
        m.ui->Start();
    return true;
}

int App::Run() {
    Impl& m = *mImpl;
    if (m.options.runForSeconds)
        m.tasks.Start(m.StopAfter(*m.options.runForSeconds));
    if (m.window && !m.options.screenshotView.empty()) {
        m.exitCode = Screenshot();
    } else if (m.window) {
        m.window->Run(m.loop);
    } else {
        m.loop.Run();
    }
    // Leaving like a phone app going to the background: everything is written out first.
    m.registry.PauseAll(true);
    // A moment for the analytics outbox to deliver this run's last events; whatever is left
    // stays on disk for the next start.
    for (int i = 0;
         i < 200 && m.analyticsOutlets &&
         !(m.analyticsOutlets->analytics.Sender().Idle() && m.analyticsOutlets->documents.Sender().Idle());
         ++i) {
        m.loop.RunFrame(0.01f);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

int App::Screenshot() {
    Impl& m = *mImpl;
    auto& window = *m.window;
    auto& ui = *m.ui;
    const auto names = ui.ScreenNames();
    if (std::find(names.begin(), names.end(), m.options.screenshotView) == names.end()) {
        std::string list;
        for (const auto& n : names)
            list += (list.empty() ? "" : ", ") + n;
        std::fprintf(stderr, "lumaro: unknown view \"%s\"; valid names: %s\n",
                     m.options.screenshotView.c_str(), list.c_str());
        return 2;
    }
    // Start-up first (its first frames, the initial view), then the view asked for, drawn.
    window.RunUntil(
        m.loop, [&] { return window.PaintedFrames() >= 1 && ui.Settled(); }, 10);
    if (!ui.ShowScreen(m.options.screenshotView)) {
        std::fprintf(stderr, "lumaro: view %s cannot be shown\n", m.options.screenshotView.c_str());
        return 2;
    }
    const uint64_t painted = window.PaintedFrames();
    window.RunUntil(
        m.loop, [&] { return ui.Settled() && window.PaintedFrames() >= painted + 2; }, 10);
    bool finished = false, saved = false;
    std::string error;
    window.SaveWindowPng(m.options.screenshotOut, [&](bool ok, const std::string& message) {
        finished = true;
        saved = ok;
        error = message;
    });
    window.RunUntil(
        m.loop, [&] { return finished; }, 10);
    if (!saved) {
        std::fprintf(stderr, "lumaro: screenshot failed: %s\n",
                     finished ? error.c_str() : "not drawn in time");
        return 1;
    }
    std::printf("screenshot: %s\n", m.options.screenshotOut.c_str());
    return 0;
}

}  // namespace Lumaro::App

// The window app: the libadwaita window with the view manager and its screens, the join chain with
// the HTML game controller in the window's web view, the debug screen and screenshots. Built only
// into lumaro-window.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "analytics/AnalyticsEventTracker.h"
#include "app/App.h"
#include "app/JoiningWiring.h"
#include "app/ManagerGameViews.h"
#include "app/OfferWiring.h"
#include "app/PushWiring.h"
#include "app/WindowApp.h"
#include "desktop/DesktopShare.h"
#include "desktop/DesktopUI.h"
#include "desktop/DesktopWindow.h"
#include "desktop/accounts/AccountScreens.h"
#include "desktop/offers/OfferViews.h"
#include "foundation/Config.h"
#include "foundation/Log.h"
#include "game_host/GameViews.h"
#include "game_host/HtmlGameController.h"
#include "game_host/LanguageManager.h"
#include "leaderboards/LeaderboardService.h"
#include "native_bridge/DesktopCompanion.h"
#include "native_bridge/DesktopNativeBridge.h"
#include "platform/Debug.h"
#include "platform/gst/GstQRDecoder.h"
#include "platform/gtk/GtkWebView.h"
#include "platform/linux/LinuxSecretStore.h"
#include "platform/linux/MhdHttpServer.h"
#include "platform/linux/SqlitePreferences.h"
#include "session/ConnectStatus.h"
#include "session/SessionAssembly.h"
#include "ui/DebugView.h"

namespace Lumaro::App {

namespace fs = std::filesystem;
namespace N = Client::Networking;
namespace G = Client::GameHost;

namespace {

// The view manager's sign-in check on the current user; where the login flow continues after a
// sign-in is kept here until the sign-in screens take it.
struct UserLoginGate final : UI::ILoginGate {
    // Null until CreateSession points it at the core's user manager. Until then HasCurrentUser and
    // IsLoggedIn both answer false.
    Client::Users::IUserContext* users = nullptr;
    // Null until CreateSession has added the account screens, which own the bridge's side of the
    // login flow.
    Client::Authentication::LoginBridge* bridge = nullptr;
    UI::Type viewPostLogin = UI::Type::None;
    bool HasCurrentUser() const override { return users != nullptr; }
    bool IsLoggedIn() const override { return users && users->IsLoggedIn(); }
    // Stores the view in the gate and, once a bridge is set, writes it there too, so the account
    // screens see the same target as the view manager's check.
    void SetViewPostLogin(UI::Type type) override {
        viewPostLogin = type;
        if (bridge)
            bridge->ViewPostLogin = type;
    }
};

// Ties the window, the view manager and the session together in stages. The constructor builds the
// window's UI, so dialogs and the upgrade view work before a session exists. CreateSession then
// fills in the null pointers and wires the screens to the connection, Start attaches screen
// tracking and shows the first view, and Run drives the loop. Connection status changes are the
// main input afterwards: they set the status text, switch views and start snapshots.
class DesktopWindowApp final : public IWindowApp {
public:
    // The callbacks given to the UI here capture this and look up mLogin.users, mConnection and
    // mUsers only when called. That is why they test for null: the UI can ask before CreateSession
    // has run. The options are kept by reference and must outlive this object.
    DesktopWindowApp(const AppOptions& options, std::unique_ptr<Desktop::DesktopWindow> window,
                     platform::FrameLoop& loop, platform::IPreferences& preferences)
        : mOptions(options), mWindow(std::move(window)), mCompanion(mNativeBridge, mNativeEvents) {
        // This hook and the screen size source below are static, so they outlive the object unless
        // the destructor clears them.
        Client::Native::Plugins::SetBridge(&mCompanion);
        mCompanion.SetCookieStore(&mWindow->WebView().Cookies());
        // Reports the first monitor in device pixels. GDK gives the geometry in application
        // pixels, so both sides are multiplied by the scale factor: 1920 x 1080 at scale 2 is
        // returned as 3840 x 2160. Without a monitor the answer is 0 x 0.
        Client::Native::WebUtilsWrapper::SetScreenSizeSource([]() -> std::pair<float, float> {
            GListModel* monitors = gdk_display_get_monitors(gdk_display_get_default());
            // The list belongs to the display, but the item comes with a reference of its own,
            // released below once the geometry and the scale have been read. An empty list gives
            // null.
            auto* monitor = monitors ? static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0)) : nullptr;
            if (!monitor)
                return {0, 0};
            GdkRectangle area;
            gdk_monitor_get_geometry(monitor, &area);
            const int scale = gdk_monitor_get_scale_factor(monitor);
            g_object_unref(monitor);
            return {static_cast<float>(area.width * scale), static_cast<float>(area.height * scale)};
        });
        // Built in the constructor body, when all members exist, because it is handed mLogin,
        // which is declared after mUi.
        mUi = std::make_unique<Desktop::DesktopUI>(
            *mWindow, loop, mLogin,
            UI::TextSource{[](const std::string& key) { return Client::LanguageManager::GetText(key); },
                           &Client::LanguageManager::OnTranslationUpdated()},
            Desktop::DesktopUI::Services{
                preferences, [this] { return mLogin.users ? mLogin.users->Nickname() : std::string(); },
                [this] {
                    // False without a connection. The comparison relies on the order of the status
                    // values: ConnectedToRMB and each later one count as connected.
                    return mConnection && mConnection->ConnectionStatus() >= N::ConnectStatus::ConnectedToRMB;
                },
                nullptr, (fs::path(platform::ResolveCachePath(options.dataDir)) / "images").string(),
                [this] { return mUsers && mUsers->CurrentUser().HasNickname(); }});
    }
    // Takes things down in the reverse of their dependencies, which the member order alone would
    // not do: mLogin, for example, is declared after mUi and would be destroyed before the UI that
    // was given it. The static hooks go first, so no call from outside reaches a half-destroyed
    // object.
    ~DesktopWindowApp() override {
        Client::Native::Plugins::SetBridge(nullptr);
        mCompanion.SetCookieStore(nullptr);
        Client::Native::WebUtilsWrapper::SetScreenSizeSource(nullptr);
        // The trackers were built on the events of UI elements, so they go before mUi.
        mScreenTrackers.clear();
        // The status and progress handlers hold a plain pointer to the UI. Dropping the
        // subscriptions here stops them before that pointer goes stale.
        mSubscriptions.clear();
        // The joining views were given a plain pointer to the camera and must be gone before it
        // is.
        mJoining = {};
        mCamera.reset();
        mReminders.reset();
        // Built from the UI and from a view inside mOffers, so it is released before both.
        mPush.reset();
        mOffers.reset();
        mUi.reset();
        // Last, because the UI, the offers views and the banners were all built on this window.
        mWindow.reset();
    }

    UI::IDialogController& Dialogs() override { return mUi->Dialogs(); }
    UI::IForceUpgradeView& ForceUpgrade() override { return mUi->ForceUpgrade(); }

    // Runs once, after the constructor and before Start. The order inside matters: the camera and
    // mViews exist before they are handed on, mConnection is set before callbacks need it, and
    // joins from the command line come last, when the handlers are in place. Many callbacks keep
    // references to the core's users, auth and portal, so those must outlive the callbacks.
    void CreateSession(const AppCore& core) override {
        const std::string& dataPath = core.paths.persistentDataPath;
        auto& users = core.users;
        auto& auth = core.auth;
        auto& portal = core.portal;
        // From here the sign-in gate answers from the real user state.
        mLogin.users = &users;
        mUsers = &users;
        mTasks = &core.tasks;
        // Created before WireJoining, which takes its address for the joining screens.
        mCamera =
            std::make_unique<platform::gst::GstQRDecoder>(core.loop.MainThread(), mOptions.cameraSource);
        mAnalytics = &core.analytics;
        core.registry.Create<Client::LanguageManager>(
            Client::LanguageManager::Options{core.paths.resourcesPath, dataPath}, core.preferences,
            [this] { return mNativeBridge.GetCurrentLocale(); },
            [&portal](const std::string& locale, N::WebRequestCallBack callback) {
                portal.GetLanguageUpgradeAsync(locale, std::move(callback));
            });
        G::HtmlGameController::Options gameOptions;
        gameOptions.PersistentDataPath = dataPath;
        gameOptions.Port = core.options.localServerPort;
        // A factory rather than a server: each call makes a new one, owned by the caller.
        gameOptions.Listener = [] { return std::make_unique<platform::linux_impl::MhdHttpServer>(); };
        gameOptions.OsVersion = core.osVersion;
        gameOptions.AppVersion = Config::appVersion();
        // Must exist before the session is assembled, because the game host factory below
        // dereferences it.
        mViews = std::make_unique<ManagerGameViews>(mUi->Manager(), core.preferences);
        N::SessionCollaborators collaborators{core.loop,      core.registry,  core.http,     core.preferences,
                                              core.zipOpener, users,          core.identity, auth,
                                              core.storage,   core.analytics, core.dialogs};
        collaborators.networkResume = core.networkResume;
        // The last argument builds the game host from the connection and assets that the assembly
        // has made. It captures locals such as gameOptions by reference, so it may only be called
        // before CreateSession returns.
        auto session = N::AssembleSession(
            collaborators,
            N::SessionOptions{core.buildVersion, (fs::path(core.paths.resourcesPath) / "templates").string()},
            [&](const N::SessionParts& parts) -> G::IGameHost& {
                // mMotion is passed twice because the one object fills two of the controller's
                // collaborator slots.
                return core.registry.Create<G::HtmlGameController>(
                    G::HtmlGameController::Collaborators{
                        core.loop, mWindow->WebView(), parts.connection, parts.assets, auth, users,
                        core.identity, core.analytics, mNativeBridge, mMotion, mMotion, *mViews},
                    gameOptions);
            });
        auto& connection = session.connection;
        auto& assets = session.assets;

        // The connected checks given to the UI in the constructor start to give real answers from
        // this point.
        mConnection = &connection;
        Desktop::DesktopUI* ui = mUi.get();
        // Subscribed before the joining screens are wired, so a status may arrive while mJoining
        // is still empty; hence the test on its views. The UI pointer stays valid because the
        // destructor drops the subscriptions first.
        mSubscriptions.push_back(connection.OnStatusChanged.Subscribe([this, ui](N::ConnectStatus status) {
            ui->SetStatusText(N::ToString(status));
            if (mJoining.views)
                mJoining.views->Channels().SetStatus(N::ToString(status));
            // Timed as the headless player's lines are, so both can be read the same way.
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - mStarted;
            // The time is padded to eight characters with three decimals, so lines stay aligned:
            // 12.345 seconds prints as "[  12.345s]".
            std::printf("[%8.3fs] status %2d %s\n", elapsed.count(), static_cast<int>(status),
                        N::ToString(status).c_str());
            // Standard output is usually fully buffered when it goes to a pipe or file. Flushing
            // makes each status readable there at once.
            std::fflush(stdout);
            // The room screen waits for the show; the game view shows the room's page while a
            // game plays (the game controller leaves it for the room screen or the socials
            // pop-up when the game ends); a session that ends goes back to the channel list.
            auto& views = ui->Manager();
            // CurrentView can be null, which counts as not being on the game view.
            const bool onGame = views.CurrentView && views.CurrentView->ViewType == UI::Type::Game;
            if (status == N::ConnectStatus::Playing) {
                if (!onGame)
                    views.Select(UI::Type::Game);
            } else if (status <= N::ConnectStatus::Disconnected && onGame) {
                // Taken only from the game view, so a disconnect while the player is on another
                // screen does not pull them away from it. Statuses between Disconnected and
                // Playing leave the view alone.
                views.Select(UI::Type::ChannelSelect);
            }
            if (status == N::ConnectStatus::Playing && !mOptions.snapshotDir.empty()) {
                // Started on each change to Playing, so a session with three games gives three
                // snapshots.
                mTasks->Start(SnapshotSoon());
            }
        }));
        // Overwrites the status text with file counts while assets load, such as "Downloading 3/12
        // files". The next status change replaces it again.
        mSubscriptions.push_back(
            assets.DownloadProgressChanged.Subscribe([ui](const N::Download::DownloadProgress& progress) {
                ui->SetStatusText("Downloading " + std::to_string(progress.FilesDone) + "/" +
                                  std::to_string(progress.FilesTotal) + " files");
            }));
        // A failed request or a missing response hands over a null picture. Otherwise the body is
        // copied into a shared vector, so the picture does not depend on how long the response
        // lives.
        ui->SetImageFetch([&portal](const std::string& url, std::function<void(UI::PictureBytes)> done) {
            portal.GetImageAsync(url, [done](const platform::HttpResponse* response, bool ok) {
                done(ok && response ? std::make_shared<const std::vector<uint8_t>>(response->body.begin(),
                                                                                   response->body.end())
                                    : nullptr);
            });
        });
        // Joins without a completion callback, so here the outcome goes only to the log. The
        // joining screens below use the same task but pass a callback to learn the result.
        ui->SetJoinHandler([this, &connection, &users, &auth](const std::string& code) {
            mTasks->Start(JoinWhenSignedIn(connection, users, auth, code));
        });
        // The wired parts must be stored before the camera preview handler runs, since that
        // handler uses mJoining.views without a test.
        mJoining = WireJoining(
            *mWindow, *ui, core, connection, mLinks,
            [this, &connection, &users, &auth](const std::string& code,
                                               N::ConnectionController::ConnectionCallback done) {
                mTasks->Start(JoinWhenSignedIn(connection, users, auth, code, std::move(done)));
            },
            mOptions.roomChat, mCamera.get());
        mCamera->SetPreviewHandler([this](const platform::gst::GstQRDecoder::Frame& f) {
            mJoining.views->ShowCameraFrame(f.rgb.data(), f.width, f.height, f.stride);
        });
        // Links opened on the desktop and the one from the command line both go through mLinks,
        // the source that WireJoining gave to the deep link handler.
        mWindow->OnOpenLinks([this](const std::string& link) { mLinks.Deliver(link); });
        // Only the image path is used; the two texts that come with the request are ignored.
        mCompanion.SetShareHandler([this](const std::string&, const std::string&, const std::string& path) {
            Desktop::ShareImage(*mWindow, path);
        });
        mCompanion.SetDialogHandler([this](const std::string& message, const std::string& ok) {
            mUi->Dialogs().DisplayDialog("", message, nullptr, nullptr, ok, "");
        });

        Desktop::DesktopUI::DebugServices debug;
        // Reads the credentials anew on each call, so the debug screen follows a token refresh. No
        // credentials gives an empty value rather than a blank token.
        debug.credentials = [&users]() -> std::optional<UI::DebugView::TokenState> {
            const auto* c = users.Credentials();
            if (!c)
                return std::nullopt;
            return UI::DebugView::TokenState{c->AccessToken, c->Scope, c->TimeRemaining()};
        };
        debug.refreshPortalToken = [] { N::Portal::RefreshToken(); };
        // Looked up once and possibly null. Both log callbacks test it, so without a log writing
        // does nothing and the file list is empty.
        auto* log = core.registry.Find<Client::Log>();
        debug.writeLogToDisk = [log] {
            if (log)
                log->WriteToDisk();
        };
        debug.logFiles = [log] { return log ? log->GetFiles() : std::vector<std::string>{}; };
        debug.sendEmail = [&portal](const std::string& to, const std::string& subject,
                                    const std::string& body, const std::vector<std::string>& files,
                                    UI::DebugView::SendEmailCallback done) {
            // On failure the response's own error text is preferred, and an empty one is replaced
            // by the status code, as in "HTTP 503". With no response at all the text stays empty
            // and only the flag tells of the failure.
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
        // The entries to keep are top-level names in the data folder. For the secret store's file
        // the path is made relative and its first part taken: a file at a/b inside the folder
        // yields "a", which covers the directory around it.
        UI::DebugView::Options debugOptions;
        debugOptions.buildRevision = core.buildRevision;
        debugOptions.logMailbox = core.logMailbox;
        debugOptions.persistentDataPath = dataPath;
        // The preference store and the protected store are not the app's data files.
        debugOptions.keepInDataFolder = {
            platform::linux_impl::SqlitePreferences::FILE_NAME,
            fs::path(platform::linux_impl::LinuxSecretStore::DefaultFallbackFile(dataPath))
                .lexically_relative(dataPath)
                .begin()
                ->string()};
        // Both structures are moved from here and must not be used afterwards.
        ui->AddDebugView(std::move(debug), std::move(debugOptions));
        Desktop::Accounts::AccountServices accountServices{
            auth, portal, users, core.analytics, core.preferences, [this] {
                return mConnection && mConnection->ConnectionStatus() >= N::ConnectStatus::ConnectedToRMB;
            }};
        accountServices.filter = core.registry.Find<Client::Users::ContentFilter>();
        accountServices.avatars = core.registry.Find<Client::Users::AvatarsDataSource>();
        accountServices.openUrl = [this](const std::string& url) { mNativeBridge.OpenUrl(url); };
        // Needs no null test, as mConnection was set earlier in this method.
        accountServices.disconnectRoom = [this] { mConnection->Disconnect(); };
        accountServices.http = &core.http;
        accountServices.scheduler = &core.loop.Tasks();
        // Connects the sign-in gate to the account screens. Later calls of SetViewPostLogin reach
        // this bridge as well.
        mLogin.bridge = &Desktop::Accounts::AddAccountScreens(*ui, std::move(accountServices)).Bridge();
        // The leaderboard screens are added only when the service is registered; without it the
        // view manager has no such views to find.
        if (auto* leaderboards = core.registry.Find<Leaderboard::LeaderboardService>())
            ui->AddLeaderboardViews({*leaderboards, users, platform::SystemClock::Instance(),
                                     [&users] { return users.CurrentUser().AvatarId(); }});
        // mNativeBridge and mText are members rather than locals, so they are still there when the
        // offers views use them after this method has returned.
        mOffers = Desktop::RegisterOfferViews(*ui, *mWindow, OfferServicesFor(core, mNativeBridge, mText));
        mReminders = std::make_unique<OfferReminders>(core, *mWindow);
        // Must follow the offers views, because it takes the MyStuff view from them.
        mPush = std::make_unique<PushWiring>(core, *ui, mOffers->MyStuff());
        // A join link wins over a join code when both are given. This runs last because the link
        // needs the deep link handler from WireJoining. The code path moves to the room screen
        // itself, and only after a successful join.
        if (!mOptions.joinLink.empty())
            mLinks.Deliver(mOptions.joinLink);
        else if (!mOptions.joinCode.empty())
            mTasks->Start(JoinWhenSignedIn(connection, users, auth, mOptions.joinCode,
                                           [ui](bool ok, const std::string&) {
                                               if (ok)
                                                   ui->Manager().Select(UI::Type::ChannelConnect);
                                           }));
    }

    // Call after CreateSession, which registers most screens and sets the analytics. The trackers
    // are attached before the UI starts, so the very first screen shown is reported too.
    void Start() override {
        // Every screen reports itself when shown, by its view type's name.
        for (UI::Type type : UI::AllTypes()) {
            UI::UIElement* element = mUi->Manager().Find(type);
            // Types without a registered view are skipped, and so is the tab bar, which is not a
            // screen of its own.
            if (element && mAnalytics && type != UI::Type::TabBar) {
                mScreenTrackers.push_back(std::make_unique<Client::AnalyticsEventTracker>(
                    element->Events(),
                    Client::AnalyticsEventTracker::Settings{
                        Client::AnalyticsEventTracker::EventType::ScreenHit,
                        Client::AnalyticsEventTracker::Trigger::PointerClick, UI::ToString(type)},
                    mAnalytics));
            }
        }
        mUi->Start();
    }

    // A value is the exit code of a screenshot run. An ordinary run returns no value once the
    // window's loop has ended.
    std::optional<int> Run(platform::FrameLoop& loop) override {
        if (!mOptions.screenshotView.empty())
            return Screenshot(loop);
        mWindow->Run(loop);
        return std::nullopt;
    }

    void Quit() override { mWindow->Quit(); }

private:
    // Waits for a usable credential and then joins once. It checks before each wait, so a
    // signed-in player joins without delay; otherwise it tries 300 times, 0.1 s apart, about 30 s
    // in all. The code and callback are taken by value because the coroutine outlives the call,
    // while the referenced objects must live until the task ends.
    platform::Task JoinWhenSignedIn(Client::Networking::ConnectionController& connection,
                                    Client::Users::IUserContext& users,
                                    Client::Authentication::AuthController& auth, std::string code,
                                    N::ConnectionController::ConnectionCallback done = nullptr) {
        for (int i = 0; i < 300; ++i) {
            // Fetched again in each round, since a sign-in or token refresh may have changed it
            // during the wait. A pending authentication also holds the join back, even with an
            // unexpired token.
            const auto* credentials = users.Credentials();
            if (credentials && !credentials->IsExpired() && !auth.AuthenticationPending()) {
                // The callback is copied into the handler because the coroutine finishes right
                // after this call, possibly before the join has an answer.
                connection.JoinWithCode(code, [done](bool ok, const std::string& message) {
                    platform::Debug::Log(std::string("App: join ") +
                                         (ok ? "succeeded" : "failed: " + message));
                    if (done)
                        done(ok, message);
                });
                co_return;
            }
            co_await platform::WaitForSeconds(0.1);
        }
        // The caller is told of the timeout as well, so a screen waiting for the join is not left
        // without a result.
        platform::Debug::LogError("App: no credential for the join after 30 s.");
        if (done)
            done(false, "No credential for the join.");
    }

    // Waits three seconds after the game starts, then saves the web view. The counter is raised
    // first, so the files are named game-1.png, game-2.png and so on within one run.
    platform::Task SnapshotSoon() {
        co_await platform::WaitForSeconds(3.0);
        std::error_code ec;
        // With the error code given, a directory that cannot be made does not throw.
        fs::create_directories(mOptions.snapshotDir, ec);
        const std::string path =
            (fs::path(mOptions.snapshotDir) / ("game-" + std::to_string(++mSnapshots) + ".png")).string();
        // The path is captured by value because the coroutine may be finished when the result
        // arrives.
        mWindow->WebView().SaveSnapshot(path, [path](bool ok, const std::string& error) {
            if (ok) {
                platform::Debug::Log("App: saved a snapshot of the game at " + path);
                std::printf("snapshot: %s\n", path.c_str());
            } else {
                platform::Debug::LogWarning("App: snapshot failed: " + error);
            }
        });
    }

    // Returns 0 when the picture is saved, 1 when drawing or saving fails and 2 when the view is
    // unknown or cannot be shown. Each wait is bounded by a limit of 10, and after the first two
    // the run goes on even if the UI has not settled.
    int Screenshot(platform::FrameLoop& loop) {
        auto& window = *mWindow;
        auto& ui = *mUi;
        const auto names = ui.ScreenNames();
        // Checked before the loop runs, so a mistyped name fails at once and lists the valid ones.
        if (std::find(names.begin(), names.end(), mOptions.screenshotView) == names.end()) {
            std::string list;
            for (const auto& n : names)
                list += (list.empty() ? "" : ", ") + n;
            std::fprintf(stderr, "lumaro: unknown view \"%s\"; valid names: %s\n",
                         mOptions.screenshotView.c_str(), list.c_str());
            return 2;
        }
        // Start-up first (its first frames, the initial view), then the view asked for, drawn.
        window.RunUntil(
            loop, [&] { return window.PaintedFrames() >= 1 && ui.Settled(); }, 10);
        if (!ui.ShowScreen(mOptions.screenshotView)) {
            std::fprintf(stderr, "lumaro: view %s cannot be shown\n", mOptions.screenshotView.c_str());
            return 2;
        }
        // Counted after the switch, and two more frames are required: from 5 painted frames the
        // wait ends at 7 at the earliest. A frame from before the switch therefore cannot satisfy
        // it.
        const uint64_t painted = window.PaintedFrames();
        window.RunUntil(
            loop, [&] { return ui.Settled() && window.PaintedFrames() >= painted + 2; }, 10);
        bool finished = false, saved = false;
        std::string error;
        window.SaveWindowPng(mOptions.screenshotOut, [&](bool ok, const std::string& message) {
            finished = true;
            saved = ok;
            error = message;
        });
        window.RunUntil(
            loop, [&] { return finished; }, 10);
        // Covers a failed save and a timeout alike; finished tells which of the two it was and
        // picks the message.
        if (!saved) {
            std::fprintf(stderr, "lumaro: screenshot failed: %s\n",
                         finished ? error.c_str() : "not drawn in time");
            return 1;
        }
        std::printf("screenshot: %s\n", mOptions.screenshotOut.c_str());
        return 0;
    }

    const AppOptions& mOptions;
    // Zero point for the times printed with each status.
    const std::chrono::steady_clock::time_point mStarted = std::chrono::steady_clock::now();
    std::unique_ptr<Desktop::DesktopWindow> mWindow;
    std::unique_ptr<Desktop::DesktopUI> mUi;
    std::unique_ptr<Desktop::OfferViews> mOffers;
    std::unique_ptr<OfferReminders> mReminders;
    std::unique_ptr<PushWiring> mPush;
    UI::TextSource mText{[](const std::string& key) { return Client::LanguageManager::GetText(key); },
                         &Client::LanguageManager::OnTranslationUpdated()};
    UserLoginGate mLogin;
    Client::Users::UserManager* mUsers = nullptr;
    N::ConnectionController* mConnection = nullptr;
    Client::Native::DesktopNativeBridge mNativeBridge;
    Client::Native::NativeEventHandler mNativeEvents;
    // Declared after the bridge and the event handler because its constructor is given both, and
    // members are built in order of declaration.
    Client::Native::DesktopCompanion mCompanion;
    Client::GameHost::DesktopDeviceMotion mMotion;
    std::unique_ptr<ManagerGameViews> mViews;
    std::vector<Subscription> mSubscriptions;
    platform::DynamicLinks mLinks;
    std::unique_ptr<platform::gst::GstQRDecoder> mCamera;
    JoiningParts mJoining;
    Client::IAnalyticsManager* mAnalytics = nullptr;
    std::vector<std::unique_ptr<Client::AnalyticsEventTracker>> mScreenTrackers;
    // Null until CreateSession. Runs the join and snapshot coroutines.
    platform::TaskScope* mTasks = nullptr;
    int mSnapshots = 0;
};

}  // namespace

// True only for an ordinary run: asking for a screenshot or giving a data directory turns the
// single-instance mode off.
bool SingleInstanceRun(const AppOptions& options) {
    return options.screenshotView.empty() && options.dataDir.empty();
}

// Returns null if the window cannot be made, with the error pointer passed on to the window's own
// creation. The options must outlive the returned app, which keeps a reference to them.
std::unique_ptr<IWindowApp> CreateDesktopWindowApp(const AppOptions& options, const platform::AppPaths& paths,
                                                   platform::FrameLoop& loop,
                                                   platform::IPreferences& preferences,
                                                   std::function<void()> onClose, std::string* error) {
    Desktop::DesktopWindowOptions windowOptions;
    // Web data goes under the persistent path and the web cache under the cache path, each in its
    // own WebView folder, so clearing the cache leaves the stored data alone.
    windowOptions.webDataDirectory = (fs::path(paths.persistentDataPath) / "WebView").string();
    windowOptions.webCacheDirectory =
        (fs::path(platform::ResolveCachePath(options.dataDir)) / "WebView").string();
    windowOptions.singleInstance = SingleInstanceRun(options);
    auto window = Desktop::DesktopWindow::Create(windowOptions, error);
    if (!window)
        return nullptr;
    window->OnCloseRequested(std::move(onClose));
    return std::make_unique<DesktopWindowApp>(options, std::move(window), loop, preferences);
}

}  // namespace Lumaro::App

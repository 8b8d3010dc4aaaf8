/*
 * Shows the room's games in a web view, fed by a local HTTP server that serves the unpacked web
 * client. Start brings up the server, the cookie and the handlers; SetupWebClient loads the index
 * page, and OnWebClientLoaded injects the bridge script before readiness is reported. StartLM3
 * then waits for a template and opens the game, and its end hides the view and reloads the page.
 * Scripts for the page go through Evaluate, which drops them when the page is not the server's
 * own. mPosted counts this controller's queued work, so that controller data cannot overtake a
 * pending end.
 */
#include "game_host/HtmlGameController.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <chrono>
#include <filesystem>

#include "game_host/LanguageManager.h"
#include "game_host/WebClientBridge.h"
#include "platform/Crypto.h"
#include "platform/Debug.h"
#include "platform/Text.h"

namespace Lumaro::Client::GameHost {

namespace fs = std::filesystem;
namespace Bridge = WebClientBridge;
using Networking::ConnectStatus;
using platform::Debug::Log;
using platform::Debug::LogError;
using platform::Debug::LogWarning;

namespace {
// Draws 32 random bytes, 256 bits, and encodes them in the URL-safe alphabet, whose characters
// need no quoting in a cookie. The constructor calls it once, so the value lasts as long as the
// controller.
std::string NewCapability() {
    std::array<uint8_t, 32> bytes{};
    platform::RandomBytes(bytes);
    return platform::Base64UrlEncode(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
}  // namespace

// mPort reads mOptions, not the moved-from parameter, so the class must declare mOptions before
// mPort: members are initialized in the order of their declaration.
HtmlGameController::HtmlGameController(Collaborators c, Options options)
    : mLoop(c.loop),
      mWebView(c.webView),
      mConnection(c.connection),
      mAssets(c.assets),
      mAuth(c.auth),
      mUsers(c.users),
      mIdentity(c.identity),
      mAnalytics(c.analytics),
      mNativeBridge(c.nativeBridge),
      mAccelerometer(c.accelerometer),
      mVibration(c.vibration),
      mViews(c.views),
      mOptions(std::move(options)),
      mRmbSink(c.connection),
      mPort(mOptions.Port),
      mCapability(NewCapability()),
      mGameTasks(c.loop.Tasks()),
      mRetryTasks(c.loop.Tasks()) {}

// Covers an owner that did not call OnDestroy. After an earlier call the second run finds no
// server and mStarted false, and leaves the web view alone.
HtmlGameController::~HtmlGameController() {
    OnDestroy();
}

void HtmlGameController::Start() {
    // A second run would subscribe every handler twice and replace the server in use.
    if (mStarted)
        return;
    mStarted = true;

    // Any change of who plays reaches the page.
    mSubscriptions.push_back(mAuth.OnLoggedIn.Subscribe([this] { UpdatePlayerInfo(); }));
    mSubscriptions.push_back(mAuth.OnLoggedOut.Subscribe([this] { UpdatePlayerInfo(); }));
    mSubscriptions.push_back(
        mIdentity.NicknameChanged().Subscribe([this](const std::string&) { UpdatePlayerInfo(); }));
    mSubscriptions.push_back(mIdentity.AvatarChanged().Subscribe([this](int32_t) { UpdatePlayerInfo(); }));

    // The server comes before the cookie, because the cookie is set for BaseUrl(), whose port is
    // settled once the server listens.
    CreateServer();
    // The page's commands need this run's cookie, which only this view holds.
    platform::WebViewCookie capability;
    capability.name = HttpServer::CAPABILITY_COOKIE;
    capability.value = mCapability;
    // HttpOnly hides the value from the page's scripts, and SameSite Strict keeps the browser from
    // attaching it to requests that other sites start.
    capability.httpOnly = true;
    capability.sameSite = "Strict";
    mWebView.Cookies().SetCookie(BaseUrl(), capability, mLifetime.Bind([this](bool ok) {
        if (!ok)
            LogError("HtmlGameController: the web view refused the local server's cookie");
        // Set after a refusal too, so that a page load waiting for the cookie still goes ahead.
        mCapabilityCookieSet = true;
        if (mIndexLoadWaiting) {
            mIndexLoadWaiting = false;
            LoadIndexPage();
        }
    }));

    mWebView.OnPageFinished([this](int status, const std::string& url) { OnPageFinished(status, url); });
    mWebView.OnPageError([this](int code, const std::string& message) { OnPageError(code, message); });
    mWebView.OnMessage([this](const platform::WebViewMessage& message) { OnMessage(message); });
    mWebView.OnShouldClose([] {
        Log("HtmlGameController: Preventing web view from closing.");
        return false;
    });
    mWebView.OnContentProcessTerminated([this] { OnContentProcessTerminated(); });
    mWebView.RegisterScheme(LINK_SCHEME);

    mWebView.SetBackgroundColor({0, 0, 0, 1});
    mWebView.SetLoadingSpinner(true);
    Log("HtmlGameController: Web view user agent - " + mWebView.UserAgent());

    mSubscriptions.push_back(mAssets.PlaylistDownloadCompleted.Subscribe(
        [this] { Post([this] { OnPlaylistDownloadCompleted(); }); }));
}

// The lifetime closes first, so callbacks bound to it go quiet before the members they use are
// torn down.
void HtmlGameController::OnDestroy() {
    mLifetime.Close();
    mGameTasks.StopAll();
    mRetryTasks.StopAll();
    mSubscriptions.clear();
    mMotionFrames.Release();
    if (mHttpServer) {
        // The server was given this object, mRmbSink and mVibration, so it has to stop while they
        // still exist.
        mHttpServer->Stop();
        mHttpServer.reset();
    }
    // A controller that was not started has installed no handlers, and clearing them here would
    // remove handlers it did not set.
    if (mStarted)
        DetachWebView();
    mStarted = false;
}

// The handlers capture this object, while the web view belongs to someone else and may live on.
// Empty functions take their place.
void HtmlGameController::DetachWebView() {
    mWebView.OnPageFinished({});
    mWebView.OnPageError({});
    mWebView.OnMessage({});
    mWebView.OnShouldClose({});
    mWebView.OnContentProcessTerminated({});
}

// Queues work for the main thread and counts it until it begins. OnControllerData reads that count
// to decide whether a message has to queue too.
void HtmlGameController::Post(std::function<void()> work) {
    ++mPosted;
    mLoop.MainThread().RunOnMainThread(mLifetime.Bind([this, work = std::move(work)] {
        // Lowered before the work runs, so a step that is already running no longer counts as
        // waiting.
        --mPosted;
        work();
    }));
}

// --- The local web server.

void HtmlGameController::CreateServer() {
    // Also used for restarts. Callers stop and release the old server first, so that its port is
    // free for the new one.
    HttpServer::Options options;
    options.DocumentRoot = mOptions.PersistentDataPath;
    options.Port = mPort;
    options.Threads = mOptions.ServerThreads;
    options.Listener = mOptions.Listener;
    // The same value serves every server of this controller. Cookies are not bound to a port, so
    // the one set in Start still matches after a move to another port.
    options.Capability = mCapability;
    mHttpServer = std::make_unique<HttpServer>(options, LanguageManager::GetCurrentLocale(),
                                               mLoop.MainThread(), mRmbSink, mVibration);
    // After a failed start mPort and the asset controller's address stay unchanged;
    // EnsureOwnServer tests the server again before a page is loaded.
    if (mHttpServer->StartServer(*this)) {
        // Later servers try the address the page was loaded from first.
        mPort = mHttpServer->Port();
        mAssets.SetLocalServerUrl(BaseUrl());
    }
}

// Tries at most one replacement per call: it tests the current server, starts another if that
// fails, and tests once more. On false the caller must not load the page.
bool HtmlGameController::EnsureOwnServer() {
    if (mHttpServer && mHttpServer->AnswersAsThisServer())
        return true;
    LogError("HtmlGameController: the local web server on " + BaseUrl() +
             " is not this app's; starting one on a free port");
    if (mHttpServer) {
        mHttpServer->Stop();
        mHttpServer.reset();
    }
    // Port 0 lets the system pick a free port. CreateServer writes the port it got back to mPort
    // and passes the new address to the asset controller.
    mPort = 0;
    CreateServer();
    if (mHttpServer && mHttpServer->AnswersAsThisServer())
        return true;
    LogError("HtmlGameController: no local web server of this app answers; the page is not loaded");
    return false;
}

std::string HtmlGameController::BaseUrl() const {
    if (mHttpServer && mHttpServer->Listening())
        return mHttpServer->BaseUrl();
    // Without a listening server the last known port still gives an address for logs and
    // comparisons. The slash at the end matters, because callers append page and store paths
    // directly.
    return fmt::format("http://{0}:{1}/", HttpServer::LISTEN_ADDRESS, mPort);
}

// --- The web client's page.

void HtmlGameController::SetupWebClient() {
    // Stays false until OnWebClientReady, so playlist pictures are not sent to a page that is
    // still loading.
    mWebClientReady = false;
    if (!mAssets.WebClientDownloaded()) {
        LogError("Web client not downloaded.");
        return;
    }
    LoadIndexPage();
}

void HtmlGameController::ReloadIndexPage() {
    // While this is set, OnPageError answers a failure with a retry. It stays set until the bridge
    // script has run in the new page.
    mPageReload = true;
    mWebClientReady = false;
    SetupWebClient();
}

void HtmlGameController::LoadIndexPage() {
    // A flag, not a queue: several requests made before the cookie is set end in a single load.
    if (!mCapabilityCookieSet) {
        mIndexLoadWaiting = true;  // loaded once the cookie is in place
        return;
    }
    // Never a page this app does not serve itself.
    if (!EnsureOwnServer())
        return;
    // The game view stays on the app's own page; web addresses the user follows open outside.
    mWebView.RestrictNavigation(mHttpServer->Origin(),
                                mLifetime.Bind([this](const std::string& url, bool userGesture) {
                                    OnNavigationBlocked(url, userGesture);
                                }));
    // The restriction above is renewed with each load, because EnsureOwnServer may have moved the
    // server, and with it the origin, to another port.
    Log("HtmlGameController: Loading index page.");
    // A fresh query each time, so no cache hands back an older web client.
    const double random = std::uniform_real_distribution<double>(0.0, 1.0)(mRandom);
    mWebView.LoadUrl(BaseUrl() + INDEX_PAGE + "?random=" + fmt::format("{}", random));
}

void HtmlGameController::OnPageFinished(int statusCode, const std::string& url) {
    Log(fmt::format("HtmlGameController: loadComplete - status {0} url {1}", statusCode,
                    platform::EscapeForLog(url)));
    // Compared as a prefix, since the loaded address carries the random query behind the page
    // name. Other pages that finish do not touch the retry count.
    const std::string index = BaseUrl() + INDEX_PAGE;
    if (url.size() < index.size() ||
        !platform::EqualsIgnoreCase(std::string_view(url).substr(0, index.size()), index))
        return;
    // A status other than 400 or 200 neither retries nor resets the count.
    if (statusCode == 400) {
        Retry();
    } else if (statusCode == 200) {
        // Later failures get the full number of retries again, and the first of them rebuilds the
        // server.
        mWebClientRetries = 0;
    }
}

void HtmlGameController::OnPageError(int code, const std::string& message) {
    LogError(fmt::format("HtmlGameController - page error({0} - {1}): {2}", code,
                         platform::EscapeForLog(mWebView.Url()), platform::EscapeForLog(message)));
    // An error during a first load is just logged; a retry follows when the page was being
    // reloaded.
    if (mPageReload)
        Retry();
}

// Counts failures in a row. If the limit were 3, the first failure would rebuild the server and
// schedule retry 1, the second and third would schedule retries 2 and 3, and the fourth would give
// up with an error.
void HtmlGameController::Retry() {
    if (mWebClientRetries == 0) {
        // The first failure after a good load: the listener itself may be what broke.
        LogError("reset http listener");
        if (mHttpServer) {
            mHttpServer->Stop();
            mHttpServer.reset();
        }
        CreateServer();
    }
    if (mWebClientRetries < maxWebClientRetries) {
        ++mWebClientRetries;
        Log("HtmlGameController - webClientRetry. Retry #: " + std::to_string(mWebClientRetries));
        // Retries have a scope of their own, so StartLM3, which stops the game tasks, does not
        // cancel a pending page load.
        mRetryTasks.Start(LoadIndexPageAfter(webClientRetryInterval));
    } else {
        LogError("HtmlGameController - loadComplete. Max retries reached (" +
                 std::to_string(maxWebClientRetries) + ")");
    }
}

platform::Task HtmlGameController::LoadIndexPageAfter(double seconds) {
    co_await platform::WaitForSeconds(seconds);
    LoadIndexPage();
}

void HtmlGameController::OnContentProcessTerminated() {
    LogError("HtmlGameController: Web view process was terminated. This is usually due to low memory.");
    // The new page starts without the old one's state, so the motion stream ends before the
    // reload.
    StopAcceleration();
    ReloadIndexPage();
}

// The player goes to the page before the bridge script. Readiness hangs on that script: if it
// fails, Evaluate logs the error and OnWebClientReady is not called.
void HtmlGameController::OnWebClientLoaded() {
    Log("HtmlGameController: OnWebClientLoaded");
    SendPlayerInfo();
    Log("HtmlGameController: Adding javascript.");
    Evaluate(Bridge::BridgeScript(), [this] { OnWebClientReady(); });
}

void HtmlGameController::OnWebClientReady() {
    Log("HtmlgameController: Web Client Ready.");
    mWebClientReady = true;
    mPageReload = false;
    // Called last, so that whatever the connection does in response finds both flags already
    // updated.
    mConnection.OnWebClientReady();
}

void HtmlGameController::OnNavigationBlocked(const std::string& url, bool userGesture) {
    // Both conditions are needed: a redirect or a script's own navigation opens nothing outside,
    // and neither does a tapped link that is not a web address.
    if (userGesture && Native::IsWebUrl(url)) {
        Log("HtmlGameController: the page left its origin for " + platform::EscapeForLog(url) +
            "; opening it in the browser");
        mNativeBridge.OpenUrl(url);
        return;
    }
    LogWarning("HtmlGameController: refused a navigation of the page to " +
               platform::EscapeForLog(platform::CutForLog(url)));
}

void HtmlGameController::Evaluate(const std::string& script, std::function<void()> onSuccess) {
    // What the app hands the page (the player, the room's data) is for its own page only.
    const std::string page = mWebView.Url();
    // Without a server the origin is empty, and the check below then drops the script.
    const std::string origin = mHttpServer ? mHttpServer->Origin() : std::string();
    // The prefix alone does not settle it: an origin ending in port 808 is also a prefix of one
    // ending in 8080. NavigationAllowed must therefore agree as well.
    if (origin.empty() || page.size() < origin.size() ||
        !platform::EqualsIgnoreCase(std::string_view(page).substr(0, origin.size()), origin) ||
        !platform::NavigationAllowed(origin, page)) {
        LogWarning("HtmlGameController: not evaluating a script in a page that is not the app's: " +
                   platform::EscapeForLog(platform::CutForLog(page)));
        // The script is dropped, not kept for later, and onSuccess does not run.
        return;
    }
    // The result arrives through a callback, so a step that depends on the script having run
    // belongs in onSuccess, not after the call to Evaluate.
    mWebView.EvaluateJavaScript(script, mLifetime.Bind([script, onSuccess = std::move(onSuccess)](
                                                           const platform::WebViewScriptResult& result) {
        if (!result.Succeeded()) {
            LogError(fmt::format("HtmlGameController: EvaluteJavascript failed  - {0}  Data - {1}", script,
                                 result.data));
            return;
        }
        if (onSuccess)
            onSuccess();
    }));
}

// --- Messages of the page over the link scheme.

void HtmlGameController::OnMessage(const platform::WebViewMessage& message) {
    Log("HtmlGameController: messageReceived - " + platform::EscapeForLog(message.path) + " RAW - " +
        platform::EscapeForLog(message.rawMessage));
    // This is the one message acted on; other paths end with the log line above.
    if (message.path != "launch_browser")
        return;
    if (!message.HasArg("url")) {
        LogWarning("HtmlGameController: messageReceived - launch_browser message requires a url argument");
        return;
    }
    // HasArg merely proves that the argument exists; the address itself is read from the raw
    // message.
    const std::string url = Bridge::LaunchBrowserUrl(message.rawMessage);
    Log("HtmlGameController: messageReceived - launch_browser opening url: " + platform::EscapeForLog(url));
    // Only web addresses leave the app: a page must not make it open local files or run programs.
    if (!Native::IsWebUrl(url)) {
        LogWarning(
            "HtmlGameController: messageReceived - launch_browser ignores an address that is not http or "
            "https: " +
            platform::EscapeForLog(url));
        return;
    }
    // A calendar file is offered as an event. The match is exact and at the very end, so an
    // address with a query behind .ics opens in the browser.
    if (url.ends_with(".ics")) {
        mNativeBridge.SaveCalenderEventFromUrl(
            url, LanguageManager::GetText("Calender Event"), LanguageManager::GetText("Cancel"),
            LanguageManager::GetText("A new event will be added"), LanguageManager::GetText("OK"));
    } else {
        mNativeBridge.OpenUrl(url);
    }
}

// --- Player information.

PlayerInfoData HtmlGameController::PlayerInfoString() {
    PlayerInfoData info;
    info.AvatarId = mIdentity.AvatarId();
    info.NicknameId = mUsers.NicknameId();
    info.Nickname = mUsers.Nickname();
    info.Gender = mIdentity.Gender();
    // Login and logout switch this id between the account's uid and the device's own, which is why
    // Start subscribes to both.
    info.Device.DeviceId = mUsers.IsLoggedIn() ? mUsers.Uid() : mUsers.DeviceId();
    info.Device.DeviceOSType = mOptions.DeviceOSType;
    info.Device.DeviceOSVersion = mOptions.OsVersion;
    info.Device.AppVersion = mOptions.AppVersion;
    info.Device.Carrier = mOptions.Carrier;
    return info;
}

void HtmlGameController::SendPlayerInfo() {
    Log("HtmlGameController: sending player info.");
    Evaluate(Bridge::PlayerInfoScript(PlayerInfoString()));
}

void HtmlGameController::UpdatePlayerInfo() {
    // Relies on the order of the enum: up to LoadingWebClient the change is not sent, and
    // OnWebClientLoaded sends the current player once the page is there.
    if (static_cast<int>(mConnection.ConnectionStatus()) <= static_cast<int>(ConnectStatus::LoadingWebClient))
        return;
    // The player is read when the posted step runs, so several changes in one frame each send the
    // latest state.
    Post([this] { SendPlayerInfo(); });
}

// --- Pictures of the playlist.

void HtmlGameController::OnPlaylistDownloadCompleted() {
    mAnalytics.LogEvent("playlist_download");
    if (mWebClientReady)
        AddGameImages();
}

void HtmlGameController::AddGameImages() {
    // Built anew on each call, because a restarted server may listen on another port.
    const std::string store = BaseUrl() + Bridge::WEB_ASSET_STORE;
    for (const auto& [key, tmpl] : mAssets.Templates()) {
        for (const auto& image : tmpl.Images) {
            // A file that is not a picture skips just itself, and the rest of the template's list
            // still goes to the page.
            if (!Bridge::IsImageFile(image.FileName)) {
                Log("HtmlGameController - addGameImages: Skipping non image file " + image.FileName);
                continue;
            }
            const std::string script = Bridge::AddImageScript(image.GameInstanceId, tmpl.Name, image.Tag,
                                                              store, image.Uid, image.FileName);
            Log("HtmlGameController: addGameImages - " + script);
            Evaluate(script);
        }
    }
}

// --- Games.

void HtmlGameController::StartLM3(const std::string& templateName, const std::string& contentId) {
    // Read now and carried through the wait, so the game opens for the room that started it even
    // if the current room changes meanwhile.
    const std::string roomId = mConnection.CurrentRoomId();
    const auto gameId = platform::ParseInt32(contentId);
    // Returns before the start is counted, so a bad id neither cancels a pending end nor stops a
    // game that is still waiting.
    if (!gameId) {
        LogError("HtmlGameController: StartGame - the game instance id is not a number: " + contentId);
        return;
    }
    mAnalytics.LogEvent("game_start",
                        {{"GameRoom", roomId}, {"GameInstance", contentId}, {"GameTemplate", templateName}});
    // A newer start replaces a game still waiting for its template.
    mGameEnds.Started();
    mGameTasks.StopAll();
    mGameTasks.Start(StartGame(roomId, *gameId, templateName));
}

// The strings are taken by value because the coroutine outlives the call that started it.
platform::Task HtmlGameController::StartGame(std::string roomId, int32_t gameId, std::string templateName) {
    co_await WaitForTemplate(mLoop, mAssets, templateName, "HtmlGameController");
    const std::string key = platform::ToLowerAscii(templateName);
    mCurrentGame = key;
    std::error_code ec;
    const fs::path unpacked =
        fs::path(mOptions.PersistentDataPath) / Networking::AssetController::GAMES_DIR / mCurrentGame;
    // The wait may have ended by its time-out, so the folder is looked up on disk. Without it, or
    // with local layouts on, the packaged copy is loaded instead.
    if (!fs::is_directory(unpacked, ec) || mAssets.IsLoadLocalLayoutsEnabled()) {
        // The load reports back through the callback, and the game opens from there on success.
        // After a failure no game opens and the connection keeps its status.
        mAssets.LoadLocalController(mCurrentGame, mLifetime.Bind([this, roomId, gameId](bool ok) {
            if (ok) {
                OpenGame(roomId, gameId);
            } else {
                LogError("HtmlGameController: StartGame - Failed to load local template");
            }
        }));
        co_return;
    }
    OpenGame(roomId, gameId);
}

void HtmlGameController::OpenGame(const std::string& roomId, int32_t gameId) {
    mCurrentRoomID = roomId;
    mCurrentGameId = gameId;
    // A game that follows another while still playing finds the view and the status in place, and
    // just needs its own load script.
    if (mConnection.ConnectionStatus() != ConnectStatus::Playing) {
        if (mViews.HasView(IGameViews::Game))
            mViews.Select(IGameViews::Game);
        mConnection.SetPlayingStatus();
    }
    mWebView.SetBackButtonEnabled(false);
    mWebView.Show(platform::IWebView::DEFAULT_FADE_SECONDS);
    // Set once the page has run the load script. Data for a first game that arrives earlier is
    // dropped, as the page could not yet take it.
    Evaluate(Bridge::LoadGameScript(mCurrentGame, roomId, gameId), [this] { mReadyForMessages = true; });
}

void HtmlGameController::EndLM3() {
    // Suppose one start was counted when the end arrives: the end remembers 1. If another start
    // follows before the next frame, the count is 2, the two differ, and the new game stays open.
    Post(mGameEnds.Deferred([this] { EndGameplay(mConnection.CurrentRoomId()); }));
}

void HtmlGameController::EndGameplay(const std::string& roomId) {
    if (!mReadyForMessages)
        return;
    Log("HtmlGameController: OnReceivedSessionEndNotification");
    // Leaves play before the reload, so the connection and the views no longer show a game while
    // the page is being replaced.
    OnStopPlaying();
    StopAcceleration();
    mWebView.ClearCache();
    mWebView.SetBackButtonEnabled(true);
    mWebView.Hide(platform::IWebView::DEFAULT_FADE_SECONDS);
    // Comes after the cache is cleared and the view hidden, so the fresh page loads out of sight
    // and is ready for the next game.
    ReloadIndexPage();
    mAnalytics.LogEvent("session_end", {{"GameRoom", roomId}});
}

// Shared by a game's end and by pausing the app. The status and the top view are tested
// separately, so an end that follows a pause does not repeat a change already made.
void HtmlGameController::OnStopPlaying() {
    const ConnectStatus status = mConnection.ConnectionStatus();
    Log("Connection.StopPlaying: status: " + Networking::ToString(status));
    if (status == ConnectStatus::Playing)
        mConnection.SetConnectedStatus();
    // Someone who has already moved to another view is not pulled away from it.
    if (mViews.CurrentView() == IGameViews::Game)
        mViews.Select(mViews.IsSocialsPopupDue() ? IGameViews::Socials : IGameViews::ChannelConnect);
    // A page that is not ready yet is left alone, since StopLoading would cut its load short.
    if (mWebClientReady) {
        mWebView.StopLoading();
        mWebView.Hide(platform::IWebView::DEFAULT_FADE_SECONDS);
    }
}

void HtmlGameController::OnPause(bool paused) {
    // Just the way into the background counts; coming back does not reopen the game.
    if (!paused || mViews.CurrentView() != IGameViews::Game)
        return;
    Log("HtmlGameController: App minimized while in game, gameplay stops.");
    // Unlike EndGameplay this does not reload the page or log the end of the session.
    OnStopPlaying();
}

void HtmlGameController::CacheControllerData(const std::string& data) {
    auto script = Bridge::ControllerInfoScript(data);
    // The builder yields no script for text that is not JSON, so the page keeps the data it had.
    if (!script) {
        LogError("HtmlGameController: CacheControllerData - the game start data is not JSON: " + data);
        return;
    }
    Evaluate(*script);
}

bool HtmlGameController::OnControllerData(BusClient::RoomBusConnection&, const BusClient::ByteArray& bytes) {
    std::string text(bytes.begin(), bytes.end());
    // Straight to the page from the frame that received it (the script is only handed over, the
    // page runs it later); behind this controller's own posted work (a game's end), so that the
    // room's order holds.
    if (mPosted == 0) {
        HandleControllerData(text);
    } else {
        // This raises mPosted as well, so later messages in the same frame also queue and cannot
        // overtake this one.
        Post([this, text = std::move(text)] { HandleControllerData(text); });
    }
    return true;
}

void HtmlGameController::HandleControllerData(const std::string& text) {
    // Data before the first game was opened has no game to go to.
    if (!mReadyForMessages)
        return;
    Log(fmt::format("HtmlGameController:OnControllerData {0}  ({1} bytes) - {2}",
                    platform::FormatUtcDateTime(std::chrono::system_clock::now()), text.size(),
                    platform::EscapeForLog(text)));
    Evaluate(Bridge::BusDataScript(text));
}

// --- Device motion.

void HtmlGameController::StartAcceleration(double interval) {
    mAccelerationInterval = interval;
    mSendAccelerationData = true;
    // Keeps frames coming while motion data is wanted, since Update does the sending.
    // StopAcceleration and OnDestroy release the request.
    mMotionFrames = mLoop.RequestFrames();
}

void HtmlGameController::StopAcceleration() {
    mSendAccelerationData = false;
    mMotionFrames.Release();
}

void HtmlGameController::Update(float) {
    // Done before the motion check, so the server's log is flushed whether or not motion data is
    // wanted.
    if (mHttpServer)
        mHttpServer->FlushLog();
    if (!mSendAccelerationData)
        return;
    const double now = mLoop.Time();
    // The interval is a lower bound, tested once per frame. With an interval of 0.05 and frames
    // 0.02 apart, 0.02 and 0.04 are too early and the data goes out at 0.06.
    if (now - mLastAccelerationInterval <= mAccelerationInterval)
        return;
    // Counted from the actual sending time, so a late frame is not followed by a burst to catch
    // up.
    mLastAccelerationInterval = now;
    const Acceleration a = mAccelerometer.Current();
    Evaluate(Bridge::AccelerationScript(a.x, a.y, a.z));
}

// --- The quit dialog and closing.

void HtmlGameController::OnShowQuitDialog() {
    mWebView.Hide(platform::IWebView::DEFAULT_FADE_SECONDS);
}

void HtmlGameController::OnHideQuitDialog() {
    // The game may have ended while the dialog was open, in which case the web view stays hidden.
    if (mConnection.ConnectionStatus() == ConnectStatus::Playing)
        mWebView.Show(platform::IWebView::DEFAULT_FADE_SECONDS);
}

void HtmlGameController::CloseConnection() {
    // From here on controller data and ends are ignored until another game has loaded.
    mReadyForMessages = false;
    mWebView.SetHeader("Connection", "close");
    mWebView.LoadHtml("<p>Connection closed</p>", BaseUrl());
    // The header is meant for this one load, so it is taken off again before later requests.
    mWebView.RemoveHeader("Connection");
}

}  // namespace Lumaro::Client::GameHost

#pragma once
// Turns the phone into the show's game controller: owns the local web server and drives the web
// view in which the room's HTML web client runs. It loads the web client's index page when the
// room is joined, keeps it alive through load errors and crashes of the page's process, starts and
// ends games on the room's command (waiting for the game's template), forwards the room's
// controller data to the page and feeds the page the player's identity, the game images and, on
// request, the device's motion. The texts exchanged with the page are in WebClientBridge.
//
//   web client: not loaded -> loading -> ready (bridge script installed) -> reloading -> ready
//   game:       idle -> waiting for the template -> open (bus data forwarded) -> ended
//
// Main loop only; controller data from the bus client, game ends and player info updates are
// handled on the next frame.
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "accounts/AuthController.h"
#include "accounts/IUserContext.h"
#include "analytics/AnalyticsManager.h"
#include "assets/AssetController.h"
#include "foundation/Component.h"
#include "foundation/Event.h"
#include "game_host/GameStart.h"
#include "game_host/GameViews.h"
#include "game_host/HttpServer.h"
#include "game_host/WebClientCommands.h"
#include "native_bridge/INativeBridge.h"
#include "platform/FrameLoop.h"
#include "platform/Lifetime.h"
#include "platform/Task.h"
#include "platform/WebView.h"
#include "session/ConnectionController.h"
#include "session/IGameHost.h"
#include "session/IPlayerIdentity.h"

namespace Lumaro::Client::GameHost {

class HtmlGameController final : public Lumaro::Component, public IGameHost, public IWebClientCommands {
public:
    static constexpr double gameStartTimeout = GAME_START_TIMEOUT;
    static constexpr double gameStartInterval = GAME_START_INTERVAL;
    static constexpr double webClientRetryInterval = 1.0;  // before reloading the index page
    static constexpr int maxWebClientRetries = 10;
    static constexpr const char* INDEX_PAGE = "WebClient/index.html";
    static constexpr const char* LINK_SCHEME = "lumaro";

    struct Collaborators {
        platform::FrameLoop& loop;
        platform::IWebView& webView;
        Networking::ConnectionController& connection;
        Networking::AssetController& assets;
        Authentication::AuthController& auth;
        Users::IUserContext& users;
        Users::IPlayerIdentity& identity;
        IAnalyticsManager& analytics;
        Native::INativeBridge& nativeBridge;
        IAccelerometer& accelerometer;
        IVibration& vibration;
        IGameViews& views;
    };

    struct Options {
        std::string PersistentDataPath;  // the local web server's document root
        uint16_t Port = 0;               // the port tried first (the app's setting); 0: any free port
        unsigned ServerThreads = 4;
        HttpServer::ListenerFactory Listener;  // the HTTP server to listen with (required)
        // The device record handed to the page and the room.
        std::string DeviceOSType = "Linux";
        std::string OsVersion;
        std::string AppVersion;
        std::string Carrier;
    };

    // The collaborators must outlive the controller. Set it as the connection controller's game
    // host before Start.
    HtmlGameController(Collaborators collaborators, Options options);
    ~HtmlGameController() override;
    HtmlGameController(const HtmlGameController&) = delete;
    HtmlGameController& operator=(const HtmlGameController&) = delete;

    static constexpr bool SINGLE_INSTANCE = true;
    // Starts the local web server and takes over the web view's events.
    void Start() override;
    void Update(float dt) override;
    void OnPause(bool paused) override;
    void OnDestroy() override;

    // IGameHost
    void SetupWebClient() override;
    PlayerInfoData PlayerInfoString() override;
    void StartLM3(const std::string& templateName, const std::string& contentId) override;
    void EndLM3() override;
    void CacheControllerData(const std::string& data) override;
    bool OnControllerData(BusClient::RoomBusConnection& connection,
                          const BusClient::ByteArray& bytes) override;

    // IWebClientCommands (the local web server's routes)
    void OnWebClientLoaded() override;
    void StartAcceleration(double interval) override;
    void StopAcceleration() override;

    void ReloadIndexPage();
    // Leaves play: back to connected, back to the room's view, the page stopped and hidden.
    void OnStopPlaying();
    // The quit dialog of the user interface was shown or hidden.
    void OnShowQuitDialog();
    void OnHideQuitDialog();
    // Replaces the page by a short text (for the user interface).
    void CloseConnection();

    // The local web server's base address ("http://127.0.0.1:PORT/"): the listening server's, or
    // the one the next server tries first.
    std::string BaseUrl() const;
    HttpServer* Server() const { return mHttpServer.get(); }
    bool WebClientReady() const { return mWebClientReady; }
    bool ReadyForMessages() const { return mReadyForMessages; }
    bool PageReload() const { return mPageReload; }
    int WebClientRetries() const { return mWebClientRetries; }
    bool SendingAcceleration() const { return mSendAccelerationData; }
    const std::string& CurrentGame() const { return mCurrentGame; }
    const std::string& CurrentRoomId() const { return mCurrentRoomID; }
    int32_t CurrentGameId() const { return mCurrentGameId; }

private:
    void CreateServer();
    // Whether the server on the page's port is this one; otherwise tries one on a free port.
    bool EnsureOwnServer();
    void LoadIndexPage();
    void OnPageFinished(int statusCode, const std::string& url);
    void OnPageError(int code, const std::string& message);
    void OnMessage(const platform::WebViewMessage& message);
    void OnNavigationBlocked(const std::string& url, bool userGesture);
    void OnContentProcessTerminated();
    void Retry();
    platform::Task LoadIndexPageAfter(double seconds);
    void OnWebClientReady();
    void OnPlaylistDownloadCompleted();
    void AddGameImages();
    void SendPlayerInfo();
    void UpdatePlayerInfo();
    platform::Task StartGame(std::string roomId, int32_t gameId, std::string templateName);
    void OpenGame(const std::string& roomId, int32_t gameId);
    void EndGameplay(const std::string& roomId);
    void HandleControllerData(const std::string& text);
    // Evaluates a script; a failure is logged, success runs `onSuccess`.
    void Evaluate(const std::string& script, std::function<void()> onSuccess = {});
    // Work for the next frame; counted in mPosted until it runs.
    void Post(std::function<void()> work);
    void DetachWebView();

    platform::FrameLoop& mLoop;
    platform::IWebView& mWebView;
    Networking::ConnectionController& mConnection;
    Networking::AssetController& mAssets;
    Authentication::AuthController& mAuth;
    Users::IUserContext& mUsers;
    Users::IPlayerIdentity& mIdentity;
    IAnalyticsManager& mAnalytics;
    Native::INativeBridge& mNativeBridge;
    IAccelerometer& mAccelerometer;
    IVibration& mVibration;
    IGameViews& mViews;
    const Options mOptions;

    RmbSink<Networking::ConnectionController> mRmbSink;
    std::unique_ptr<HttpServer> mHttpServer;
    uint16_t mPort;                 // the port the next server of this controller tries first
    const std::string mCapability;  // this run's cookie for the page's commands
    bool mCapabilityCookieSet = false;
    bool mIndexLoadWaiting = false;  // an index load waits for the cookie

    std::string mCurrentGame;
    std::string mCurrentRoomID;
    int32_t mCurrentGameId = -1;
    bool mWebClientReady = false;
    bool mReadyForMessages = false;
    bool mPageReload = false;
    int mWebClientRetries = 0;
    bool mSendAccelerationData = false;
    double mAccelerationInterval = 0;
    double mLastAccelerationInterval = 0;
    platform::FrameRequest mMotionFrames;

    std::mt19937_64 mRandom{std::random_device{}()};
    GameEnds mGameEnds;
    int mPosted = 0;  // posted work of this controller still waiting for its frame
    platform::TaskScope mGameTasks;
    platform::TaskScope mRetryTasks;
    std::vector<Lumaro::Subscription> mSubscriptions;
    bool mStarted = false;
    platform::LifetimeGuard mLifetime;  // posted work and answers of a gone controller are dropped
};

}  // namespace Lumaro::Client::GameHost

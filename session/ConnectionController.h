#pragma once
// Takes the phone from a room's join code to a live game session and keeps it there:
//
//   dispatcher join -> templates -> room join -> web client -> room data -> asset manifest and
//   playlist -> bus address -> bus connect -> handshake -> player id -> player information
//
// It publishes its progress as a ConnectStatus, retries the whole chain with a growing delay when
// it breaks, reports the bus connection state to the room service, announces the player on the
// bus and relays the web client's messages to the bus. Main loop only.
//
// Answers of a chain that was left (a Disconnect, a retry, a new join) are ignored, so only the
// current chain moves the status.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/AuthController.h"
#include "analytics/AnalyticsManager.h"
#include "assets/AssetController.h"
#include "bus/BusClient.h"
#include "foundation/Component.h"
#include "foundation/Event.h"
#include "platform/FrameLoop.h"
#include "platform/Lifetime.h"
#include "platform/NetworkResume.h"
#include "session/ConnectStatus.h"
#include "session/FallOffTimer.h"
#include "session/IGameHost.h"
#include "session/IPlayerIdentity.h"
#include "session/IViewSelector.h"
#include "session/LM3Services.h"
#include "session/RoomRecords.h"
#include "session/SessionState.h"
#include "ui/DialogController.h"

namespace Lumaro::Client::Networking {

class BusEventHandler;

class ConnectionController final : public Lumaro::Component {
public:
    using ConnectionCallback = std::function<void(bool success, const std::string& message)>;

    static constexpr int mConnectionRetryLimit = 7;
    static constexpr int mStatusRetryLimit = 3;
    static constexpr float mRetrydelay = 7.0f;
    static constexpr float RETRY_RATIO = 1.2f;

    static constexpr const char* MSG_INVALID_JOIN_CODE = "Invalid join code";
    static constexpr const char* MSG_POD_FULL = LM3Services::MSG_POD_FULL;
    static constexpr const char* MSG_JOIN_FAILED = "Failed to join pod";
    static constexpr const char* MSG_ROOM_DATA_FAILED = "Failed to fetch room data";
    static constexpr const char* MSG_ASSETS_FAILED = "Error fetching assets";
    static constexpr const char* MSG_TIMEOUT = "Connection Timeout";
    static constexpr const char* MSG_VERSION_TOO_OLD = "Version is too old, please update.";
    static constexpr const char* MSG_NEW_DEVICE = "You have joined from another device.";
    static constexpr const char* MSG_REJECTED = "Error while connecting.";
    static constexpr const char* MSG_JOIN_REPLACED = "The join was replaced by a new join.";

    struct Collaborators {
        platform::FrameLoop& loop;
        SessionState& state;
        LM3Services& services;
        AssetController& assets;
        Authentication::AuthController& auth;
        Users::IPlayerIdentity& identity;
        UI::IDialogController& dialogs;
        IAnalyticsManager& analytics;
        UI::IViewSelector* views = nullptr;  // may be absent: selections are then only logged
    };

    struct Options {
        // The app's build version text; the room join sends "mobile-app-" followed by it.
        std::string BuildVersion;
    };

    // The collaborators must outlive the controller. The game host is set with SetGameHost
    // before Start.
    ConnectionController(Collaborators collaborators, Options options);
    ~ConnectionController() override;
    ConnectionController(const ConnectionController&) = delete;
    ConnectionController& operator=(const ConnectionController&) = delete;

    static constexpr bool SINGLE_INSTANCE = true;
    void SetGameHost(GameHost::IGameHost* host) { mGameController = host; }

    // Component
    void Start() override;
    void Update(float dt) override;
    void OnDestroy() override;

    // --- Offered operations ---
    // Starts the whole chain for a room. The callback is called once: (true, "") after the bus
    // handshake, or (false, message). A second join with the same code while the dispatcher is
    // being asked shares the first one's answer; any other new join answers a waiting callback
    // with MSG_JOIN_REPLACED.
    void JoinWithCode(std::string joinCode, ConnectionCallback callback);
    void Disconnect();
    void OnWebClientReady();
    void SendRMBMessage(const std::string& data, const std::string& peerId);
    void SendPlayerInfo();
    void OnBusConnected();
    void OnPlayerReject(BusClient::RejectReason reason);
    void ResetConnectionAttempts();
    void resetStatusReportTimer();
    // A definitive loss of the bus: the status report restarts, and so do the retries of the chain
    // unless they are already running (their count goes on, so a bus that never answers ends in
    // Expired).
    void OnBusDisconnected();
    void SetConnectedStatus();
    void SetPlayingStatus();
    // Connects the bus client to a connection string; a connected client of the same string is
    // kept. Absent means the bus answer named none.
    void ConnectBus(const std::optional<std::string>& tcp);
    // The platform says the network is back (or the machine woke up). A lost bus waiting for its
    // retries connects again now to the address it had, so the player is back in the room with
    // the page as it was; the retries' timer goes on untouched, so a bus that stays down still
    // backs off and expires. Nothing happens while the bus is connected or no room was reached.
    void OnNetworkRestored(const std::string& reason);
    // Takes the platform's network-back word for as long as the controller lives (null: none).
    void WatchNetworkResume(platform::INetworkResume* source);

    // --- State ---
    ConnectStatus ConnectionStatus() const { return mConnectionStatus; }
    const std::string& CurrentRoomId() const { return mCurrentRoomId; }
    const std::optional<Networking::RoomData>& RoomData() const { return mRoomData; }
    const std::string& CurrentJoinCode() const { return mCurrentJoinCode; }
    std::string CurrentRoomName() const;
    std::string Session() const;
    const std::optional<DispatchData>& StackInfo() const { return mState.Dispatch(); }

    // Raised on every change of the status, with the new one.
    Lumaro::Event<ConnectStatus> OnStatusChanged;

    // Read by tools and tests.
    ::BusClient::BusClient* Bus() const { return mBusClient.get(); }
    const Util::FallOffTimer* ReconnectTimer() const { return mReconnectTimer.get(); }
    const Util::FallOffTimer* StatusReportTimer() const { return mStatusReportTimer.get(); }
    // The connection info sent in the bus handshake (it holds the access credential).
    std::string ConnectionInfo() const;

private:
    void setStatus(ConnectStatus status);
    void callBack(bool success, const std::string& message);
    std::string roomUrl(const std::string& path) const;

    void onDispatcherAnswer(bool success, const std::string& message);
    void connect();
    void joinRoom(const std::string& roomId);
    void getRoomData();
    void fetchManifest();
    void onPlaylistDownloaded();
    void fetchBus(const std::string& roomId);
    void onReconnectTimer();
    // The room no longer exists: every timer stops, the player is sent back to the join screen.
    void roomGone(const std::string& roomId, const std::string& error);
    void reportConnectionStatus();
    void updatePlayerInfo();
    void releaseBusClient();
    void updateFrameRequest();

    platform::FrameLoop& mLoop;
    SessionState& mState;
    LM3Services& mLM3Services;
    AssetController& mAssetController;
    Authentication::AuthController& mAuthController;
    Users::IPlayerIdentity& mIdentity;
    UI::IDialogController& mDialogController;
    IAnalyticsManager& mAnalytics;
    UI::IViewSelector* mViews;
    GameHost::IGameHost* mGameController = nullptr;
    const Options mOptions;

    std::string mCurrentRoomId;
    std::optional<Networking::RoomData> mRoomData;
    std::string mCurrentJoinCode;
    ConnectStatus mConnectionStatus = ConnectStatus::Disconnected;
    std::vector<ConnectionCallback> mConnectionCallback;  // the waiting join's callers

    std::unique_ptr<::BusClient::BusClient> mBusClient;
    // A client dropped while its own Update runs is released after that Update returns.
    std::vector<std::unique_ptr<::BusClient::BusClient>> mRetiredBusClients;
    bool mInBusUpdate = false;
    std::unique_ptr<BusEventHandler> mBusEventHandler;
    std::unique_ptr<Util::FallOffTimer> mReconnectTimer;
    std::unique_ptr<Util::FallOffTimer> mStatusReportTimer;

    // Answers bound to the chain are dropped after a Disconnect; to the join, after a join with a new
    // code; to the controller, once it is gone.
    platform::LifetimeGuard mChain;
    platform::LifetimeGuard mJoin;
    std::vector<Lumaro::Subscription> mSubscriptions;
    platform::FrameRequest mFrames;
    platform::LifetimeGuard mLifetime;
    platform::INetworkResume::Listening mNetworkResume;
};

}  // namespace Lumaro::Client::Networking

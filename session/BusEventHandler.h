#pragma once
// Turns bus client events into app actions: the handshake and losses go to the connection
// controller, the room's JSON commands (game start, playlist update, playlist end) to the game
// host and the asset controller.
//
// Every operation but OnError runs inside the bus client's Update on the main loop; OnError may
// come from a bus thread and only logs.
#include <string>

#include "analytics/AnalyticsManager.h"
#include "assets/AssetController.h"
#include "bus/BusClientHandler.h"
#include "platform/Clock.h"
#include "session/IGameHost.h"

namespace Lumaro::Client::Networking {

class ConnectionController;

class BusEventHandler final : public BusClient::PlayerBusClientHandler {
public:
    // The collaborators must outlive the handler.
    BusEventHandler(GameHost::IGameHost& gameController, ConnectionController& connectionController,
                    AssetController& assetController, IAnalyticsManager& analytics,
                    const platform::IClock& clock = platform::SystemClock::Instance());

    const std::string& Session() const { return mSession; }

    void Connected(BusClient::RoomBusConnection& connection, int32_t peerId) override;
    bool Disconnected(BusClient::RoomBusConnection& connection) override;
    bool OnData(BusClient::RoomBusConnection& connection, const BusClient::ByteArray& bytes) override;
    bool OnTopPlayers(BusClient::RoomBusConnection& connection, int32_t limit,
                      const nlohmann::json& players) override;
    bool OnLatestScores(BusClient::RoomBusConnection& connection, int32_t limit,
                        const nlohmann::json& players) override;
    void OnError(BusClient::Error kind, std::exception_ptr failure, const std::string& message) override;
    void OnCustomTargetSet(BusClient::RoomBusConnection& connection, uint8_t peerType,
                           const std::optional<std::string>& name) override;
    void OnPlayersReady(BusClient::RoomBusConnection& connection,
                        const std::vector<BusClient::ByteArray>& entries) override;
    void OnSession(const std::string& sessionId) override;
    void OnPlayerReject(BusClient::RejectReason reason) override;
    void OnChatMessages(BusClient::RoomBusConnection& connection,
                        const std::vector<BusClient::ByteArray>& messages) override;
    bool OnLateJoinData(BusClient::RoomBusConnection& connection, const BusClient::ByteArray& bytes) override;
    void OnPlayerIdSet(const std::string& playerId) override;

    // The room command dispatch of OnData: true when every key was handled.
    bool HandleRoomCommands(const std::string& text);

private:
    std::string UtcNow() const;

    GameHost::IGameHost& mGameController;
    ConnectionController& mConnectionController;
    AssetController& mAssetController;
    IAnalyticsManager& mAnalytics;
    const platform::IClock& mClock;
    std::string mSession;
};

}  // namespace Lumaro::Client::Networking

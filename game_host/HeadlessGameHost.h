#pragma once
// The game host without a web view, for the headless mode and the bot swarm. It reports the web
// client ready once it is unpacked, opens games when the room starts them (waiting for their
// template by the wait both hosts share, GameStart.h), logs game starts, ends and controller
// data, and can answer controller data with scripted input sent to the room as the page would send it.
//
// Main loop only; controller data from the bus client is handled on the next frame.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "accounts/IUserContext.h"
#include "analytics/AnalyticsManager.h"
#include "assets/AssetController.h"
#include "foundation/Component.h"
#include "foundation/Event.h"
#include "game_host/GameStart.h"
#include "platform/FrameLoop.h"
#include "platform/Lifetime.h"
#include "platform/Task.h"
#include "session/ConnectionController.h"
#include "session/IGameHost.h"
#include "session/IPlayerIdentity.h"

namespace Lumaro::Client::GameHost {

class HeadlessGameHost final : public Lumaro::Component, public IGameHost {
public:
    static constexpr double gameStartTimeout = GAME_START_TIMEOUT;
    static constexpr double gameStartInterval = GAME_START_INTERVAL;
    static constexpr const char* DEVICE_OS_TYPE = "Browser";
    static constexpr const char* INDEX_PAGE = "WebClient/index.html";

    // The reply to one controller message (its JSON), as the JSON text the page would send to the
    // room, or none.
    using InputScript =
        std::function<std::optional<std::string>(const nlohmann::json& data, const PlayerInfoData& player)>;

    struct Options {
        std::string PersistentDataPath;  // where the web client is unpacked
        std::string AppVersion;
        std::string OsVersion;
        std::string Carrier;
        double ReplyDelaySeconds = 0.5;  // scripted replies go out this long after the message
        InputScript Script;              // none: controller data is only logged
    };

    // Plays the demo show's games: presses the buzzer as soon as it arms and answers every quiz
    // question (choice = question index + choiceOffset, wrapped to the number of choices).
    static InputScript DemoShowScript(int choiceOffset = 0);

    // The collaborators must outlive the host.
    HeadlessGameHost(platform::FrameLoop& loop, Networking::ConnectionController& connection,
                     Networking::AssetController& assets, Users::IUserContext& users,
                     Users::IPlayerIdentity& identity, IAnalyticsManager& analytics, Options options);
    ~HeadlessGameHost() override;
    HeadlessGameHost(const HeadlessGameHost&) = delete;
    HeadlessGameHost& operator=(const HeadlessGameHost&) = delete;

    void OnDestroy() override;

    // IGameHost
    void SetupWebClient() override;
    PlayerInfoData PlayerInfoString() override;
    void StartLM3(const std::string& templateName, const std::string& contentId) override;
    void EndLM3() override;
    void CacheControllerData(const std::string& data) override;
    bool OnControllerData(BusClient::RoomBusConnection& connection,
                          const BusClient::ByteArray& bytes) override;

    bool WebClientReady() const { return mWebClientReady; }
    bool ReadyForMessages() const { return mReadyForMessages; }
    const std::string& CurrentGame() const { return mCurrentGame; }
    int32_t CurrentGameId() const { return mCurrentGameId; }
    const std::string& CachedControllerData() const { return mCachedControllerData; }
    int RepliesSent() const { return mRepliesSent; }

    // A game was opened: its template (lower case) and game instance id.
    Lumaro::Event<const std::string&, int32_t> OnGameStarted;
    // The room ended its game sequence.
    Lumaro::Event<> OnGameEnded;
    // Controller data handed to an open game, as text.
    Lumaro::Event<const std::string&> OnControllerMessage;

private:
    platform::Task StartGame(std::string templateName, int32_t gameId);
    void EndGame();
    platform::Task Reply(std::string message, double delay);
    void HandleControllerData(const std::string& text);

    platform::FrameLoop& mLoop;
    Networking::ConnectionController& mConnection;
    Networking::AssetController& mAssets;
    Users::IUserContext& mUsers;
    Users::IPlayerIdentity& mIdentity;
    IAnalyticsManager& mAnalytics;
    const Options mOptions;

    bool mWebClientReady = false;
    bool mReadyForMessages = false;
    std::string mCurrentGame;
    std::string mCurrentRoomID;
    int32_t mCurrentGameId = -1;
    std::string mCachedControllerData;
    int mRepliesSent = 0;

    platform::TaskScope mGameTasks;
    platform::TaskScope mReplyTasks;
    platform::LifetimeGuard mLifetime;
};

}  // namespace Lumaro::Client::GameHost

/*
 * Receives the callbacks of the room's bus connection and hands each to the part of the app that
 * acts on it. Connection changes, rejections and the player id go to the ConnectionController;
 * data goes through OnData to HandleRoomCommands, which reads JSON commands and drives the game
 * host or the playlist download. Several other callbacks are simply logged and accepted. The
 * collaborators are held by reference, so they must outlive the handler.
 */
#include "session/BusEventHandler.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/Debug.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "session/BusCodes.h"
#include "session/ConnectionController.h"
#include "session/RoomRecords.h"

namespace Lumaro::Client::Networking {

using platform::Debug::Log;
using platform::Debug::LogError;

namespace {

// JSON member names are text, so the numeric codes are compared in decimal form: 100 as "100" and
// -1000 as "-1000".
const std::string KEY_LOAD_CONTROLLER = std::to_string(BusCodes::LoadController);
const std::string KEY_UPDATE_RESOURCES = std::to_string(BusCodes::UpdateResources);
const std::string KEY_PLAYLIST_END = std::to_string(BusCodes::PlaylistEnd);

// A member as text: strings as they are, other values as their JSON.
std::string MemberText(const nlohmann::ordered_json& object, const char* key) {
    // A missing member and a null one both give empty text. A number 42 gives 42, and the string
    // "42" also gives 42, because get leaves out the quotes that dump would add.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

BusEventHandler::BusEventHandler(GameHost::IGameHost& gameController,
                                 ConnectionController& connectionController, AssetController& assetController,
                                 IAnalyticsManager& analytics, const platform::IClock& clock)
    : mGameController(gameController),
      mConnectionController(connectionController),
      mAssetController(assetController),
      mAnalytics(analytics),
      mClock(clock) {}

std::string BusEventHandler::UtcNow() const {
    return platform::FormatUtcDateTime(mClock.UtcNow());
}

void BusEventHandler::Connected(BusClient::RoomBusConnection&, int32_t peerId) {
    Log(fmt::format("BusEventHandler:Connected peerID = {0}", peerId));
    mConnectionController.OnBusConnected();
    mAnalytics.LogEvent("connected", {{"PeerID", std::to_string(peerId)}});
}

bool BusEventHandler::Disconnected(BusClient::RoomBusConnection&) {
    Log("BusEventHandler:Disconnected");
    mConnectionController.OnBusDisconnected();
    return true;
}

// The bytes are taken as text unchanged, and the result tells the caller whether the commands in
// them were carried out.
bool BusEventHandler::OnData(BusClient::RoomBusConnection&, const BusClient::ByteArray& bytes) {
    const std::string text(bytes.begin(), bytes.end());
    Log(fmt::format("BusEventHandler:OnData {0} ({1} bytes) - {2}", UtcNow(), bytes.size(), text));
    return HandleRoomCommands(text);
}

// One message may hold several commands, each under its own key. An unknown key is skipped and
// still counts as success, as does an empty object; a parse error or an exception from a command
// gives false.
bool BusEventHandler::HandleRoomCommands(const std::string& text) {
    // Declared outside the try block so that the catch can name the command that failed. It is
    // still empty if the text could not be parsed.
    std::string key;
    try {
        const auto command = platform::Json::ParseText<nlohmann::ordered_json>(text);
        if (!command.is_object())
            throw std::invalid_argument("the room command is not a JSON object");
        // Keys in the order the room wrote them: a playlist update before a playlist end is
        // downloaded before the game ends.
        for (const auto& [name, value] : command.items()) {
            key = name;
            if (name == KEY_LOAD_CONTROLLER) {
                // Without this check a value that is not an object would find no members, and the
                // game would start with an empty template and content id.
                if (!value.is_object())
                    throw std::invalid_argument("the game start is not a JSON object");
                const std::string gameTemplate = MemberText(value, "gameTemplate");
                const std::string contentId = MemberText(value, "contentId");
                Log(fmt::format("Load controller Template: {0} contentId: {1}", gameTemplate, contentId));
                // The full data is cached before the start call, so it is in place by the time the
                // game starts.
                mGameController.CacheControllerData(value.dump());
                mGameController.StartLM3(gameTemplate, contentId);
            } else if (name == KEY_PLAYLIST_END) {
                mGameController.EndLM3();
            } else if (name == KEY_UPDATE_RESOURCES) {
                LogError("BusEventHandler: Update resources - " + value.dump());
                Networking::RoomData room;
                // A value that cannot be converted throws and is reported below, before a download
                // is begun. Of the filled record, only ResourceData is used.
                platform::Json::GetTo(value, room);
                mAssetController.DownloadPlaylist(room.ResourceData);
            }
        }
        return true;
    } catch (const std::exception& e) {
        // For a bad game start the text reads "the room command 100 failed". The remaining keys
        // are not handled, but commands already carried out are not undone.
        LogError(fmt::format("BusEventHandler: OnData - the room command{0} failed: {1}",
                             key.empty() ? std::string() : " " + key, e.what()));
        return false;
    }
}

// The scores are not used here; returning true reports the message as handled.
bool BusEventHandler::OnTopPlayers(BusClient::RoomBusConnection&, int32_t, const nlohmann::json&) {
    Log("BusEventHandler: OnTopPlayers");
    return true;
}

bool BusEventHandler::OnLatestScores(BusClient::RoomBusConnection&, int32_t, const nlohmann::json&) {
    Log("BusEventHandler: OnLatestScores");
    return true;
}

void BusEventHandler::OnError(BusClient::Error kind, std::exception_ptr failure, const std::string& message) {
    LogError(fmt::format("BusEventHandler:OnError {0} - {1}", BusClient::ToString(kind), message));
    // The failure is optional; without one the kind and message logged above are all there is.
    if (!failure)
        return;
    // An exception_ptr gives access to its exception by rethrowing it. The final catch takes types
    // not derived from std::exception, so nothing escapes from the error callback.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        LogError(std::string("BusEventHandler Exception: ") + e.what());
    } catch (...) {
        LogError("BusEventHandler Exception: unknown failure");
    }
}

void BusEventHandler::OnCustomTargetSet(BusClient::RoomBusConnection&, uint8_t,
                                        const std::optional<std::string>& name) {
    // An absent name is logged as empty text.
    Log("BusEventHandler:OnCustomTargetSet - " + name.value_or(std::string()));
}

void BusEventHandler::OnPlayersReady(BusClient::RoomBusConnection&,
                                     const std::vector<BusClient::ByteArray>&) {
    Log("BusEventHandler: OnPlayersReady");
}

void BusEventHandler::OnSession(const std::string& sessionId) {
    Log("BusEventHandler: OnSession " + sessionId);
    // The id is kept in mSession as well as reported, and a later session replaces it.
    mSession = sessionId;
    mAnalytics.LogEvent("session_start", {{"sessionId", sessionId}});
}

void BusEventHandler::OnPlayerReject(BusClient::RejectReason reason) {
    mConnectionController.OnPlayerReject(reason);
}

void BusEventHandler::OnChatMessages(BusClient::RoomBusConnection&,
                                     const std::vector<BusClient::ByteArray>&) {
    Log("BusEventHandler: OnChatMessages");
}

bool BusEventHandler::OnLateJoinData(BusClient::RoomBusConnection&, const BusClient::ByteArray&) {
    Log("BusEventHandler: OnLateJoinData");
    return true;
}

// The player information is sent from here and not from Connected, so it goes out once the player
// id has been set.
void BusEventHandler::OnPlayerIdSet(const std::string& playerId) {
    Log("BusEventHandler:OnPlayerIdSet - " + playerId + "    " + UtcNow());
    mConnectionController.SendPlayerInfo();
}

}  // namespace Lumaro::Client::Networking

#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bus/BusTypes.h"

namespace BusClient {

class RoomBusConnection;

enum class RejectReason : int32_t { UnknownReason = 0, VersionTooOld = 1, NewDeviceSignIn = 2 };
enum class FilterType : uint8_t { None = 0, Controller = 1 };
enum class PlayersMode : int32_t { Top = 0, LatestScores = 1 };

// Game command codes of the bus vocabulary; the client carries them without interpreting them.
enum class GameCmd : uint8_t {
    Start = 0,
    Input = 1,
    End = 2,
    StoreFeedback = 3,
    Signal = 4,
    StartInputs = 5,
    StopInputs = 6,
    Results = 7,
    ClearResults = 8,
};

std::string ToString(RejectReason value);
std::string ToString(FilterType value);
std::string ToString(PlayersMode value);
std::string ToString(GameCmd value);

// One score entry in typed form.
struct Score {
    std::string id;
    int32_t score = 0;
};
void to_json(nlohmann::json& json, const Score& value);
void from_json(const nlohmann::json& json, Score& value);

// Decoded bus events. Every call except OnError happens inside BusClient::Update on the main
// loop; OnError may also come from a connection's reader or connect thread.
class BusClientHandler {
public:
    virtual ~BusClientHandler() = default;

    virtual void Connected(RoomBusConnection& connection, int32_t peerId) = 0;
    virtual bool Disconnected(RoomBusConnection& connection) = 0;
    virtual bool OnData(RoomBusConnection& connection, const ByteArray& bytes) = 0;
    // players: an array of arrays of values, as the bus sends them.
    virtual bool OnTopPlayers(RoomBusConnection& connection, int32_t limit,
                              const nlohmann::json& players) = 0;
    virtual bool OnLatestScores(RoomBusConnection& connection, int32_t limit,
                                const nlohmann::json& players) = 0;
    virtual void OnError(Error kind, std::exception_ptr failure, const std::string& message) = 0;
    virtual void OnCustomTargetSet(RoomBusConnection& connection, uint8_t peerType,
                                   const std::optional<std::string>& name) = 0;
    virtual void OnPlayersReady(RoomBusConnection& connection, const std::vector<ByteArray>& entries) = 0;
    virtual void OnSession(const std::string& sessionId) = 0;
    virtual void OnPlayerReject(RejectReason reason) = 0;
    virtual void OnChatMessages(RoomBusConnection& connection, const std::vector<ByteArray>& messages) = 0;
};

class PlayerBusClientHandler : public BusClientHandler {
public:
    virtual bool OnLateJoinData(RoomBusConnection& connection, const ByteArray& bytes) = 0;
    virtual void OnPlayerIdSet(const std::string& playerId) = 0;
};

// Receives the data the bus filters to this phone's game controller.
class ControllerHandler {
public:
    virtual ~ControllerHandler() = default;
    virtual bool OnControllerData(RoomBusConnection& connection, const ByteArray& bytes) = 0;
};

}  // namespace BusClient

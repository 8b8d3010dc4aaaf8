#pragma once
// The records of the dispatcher and the room service. Keys are matched without regard to letter
// case; missing keys leave defaults, unknown keys are ignored.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/ResourceData.h"

namespace Lumaro::Client::Networking {

// Base addresses of the room's services, as the dispatcher names them.
struct AppConfig {
    std::string AssetManagerUrl;
    std::string GameRoomUrl;  // no trailing "/"
    std::string PackageServiceUrl;
};

// The room chat server; the deployment's default when the dispatcher names none.
struct ChatConfig {
    static constexpr int32_t DEFAULT_CHAT_PORT = 6667;
    ChatConfig();
    std::string ChatURL;
    int32_t ChatPort = DEFAULT_CHAT_PORT;
};

struct DispatchData {
    std::string RoomId;
    Networking::AppConfig AppConfig;
    Networking::ChatConfig ChatConfig;
};

// The dispatcher's answer to a join.
struct DispatchResponse {
    std::string Type;
    std::string Message;
    std::optional<DispatchData> Data;
};

struct RoomData {
    std::string Name;
    std::string JoinCode;
    Data::ResourceData ResourceData;  // missing "resources" or "assets" count as empty
};

// The "data" member of the room answer.
struct RoomListData {
    std::string Id;
    std::optional<RoomData> Data;
};

struct MessageBusData {
    std::optional<std::string> TCP;  // the bus's connection string
};

struct MessageBusInfo {
    std::string Name;
    std::optional<MessageBusData> Data;
};

struct MessageBusResponse {
    std::string Type;
    std::string Message;
    std::optional<MessageBusInfo> Data;
};

void from_json(const nlohmann::json& j, AppConfig& r);
void from_json(const nlohmann::json& j, ChatConfig& r);
void from_json(const nlohmann::json& j, DispatchData& r);
void from_json(const nlohmann::json& j, DispatchResponse& r);
void from_json(const nlohmann::json& j, RoomData& r);
void from_json(const nlohmann::json& j, RoomListData& r);
void from_json(const nlohmann::json& j, MessageBusData& r);
void from_json(const nlohmann::json& j, MessageBusInfo& r);
void from_json(const nlohmann::json& j, MessageBusResponse& r);

// The dispatch data of a dispatcher answer, absent (with the reason) when the text does not parse
// or lacks what the join chain reads next (the room id and the service addresses).
std::optional<DispatchData> ParseDispatchAnswer(std::string_view body, std::string* error);
// The room data of a room answer ({"data": {"id", "data": RoomData}}), absent (with the reason)
// when the text does not parse or has no room record.
std::optional<RoomData> ParseRoomAnswer(std::string_view body, std::string* error);
// The bus connection string of a bus answer, absent when the text does not parse or names none.
std::optional<std::string> ParseBusAnswer(std::string_view body);

// The asset manager request for the playlist's files, written by hand with its fixed spacing:
// {"uid": [ "a","b"] }, and {"uid": [] } without assets.
std::string AssetManifestRequestBody(const std::vector<Data::GameAssetData>& assets);
// The bus state report: {"userId": "U", "connected": "True"} (or "False").
std::string ConnectionStatusBody(const std::string& userId, bool connected);

}  // namespace Lumaro::Client::Networking

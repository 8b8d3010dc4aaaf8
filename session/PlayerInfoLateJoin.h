#pragma once
// The record in which the phone announces its player to the room.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace Lumaro::Client::Networking {

struct PlayerInfoLateJoin {
    std::string _deviceId;
    std::string _nickname;
    int32_t _nicknameId = -1;
    int32_t _avatarId = 0;
    std::string jwt;  // the access credential: never logged
};

// Keys are the field names, in this order.
void to_json(nlohmann::ordered_json& j, const PlayerInfoLateJoin& r);
void from_json(const nlohmann::json& j, PlayerInfoLateJoin& r);

// The compact JSON of the record; with `withCredential` false the "jwt" member is left out (the
// copy for logs and analytics).
std::string ToJsonText(const PlayerInfoLateJoin& record, bool withCredential = true);

// The player information message: { "102" : RECORD} (a blank after the opening brace and around
// the colon, none before the closing brace).
std::string PlayerInfoMessage(const PlayerInfoLateJoin& record);

}  // namespace Lumaro::Client::Networking

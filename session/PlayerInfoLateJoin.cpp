/*
 * Converts the player record to and from JSON and wraps it in the text the room receives.
 * PlayerInfoMessage calls ToJsonText, which calls to_json, so the key order set in to_json is the
 * order on the wire.
 */
#include "session/PlayerInfoLateJoin.h"

#include "platform/Json.h"
#include "session/BusCodes.h"

namespace Lumaro::Client::Networking {

void to_json(nlohmann::ordered_json& j, const PlayerInfoLateJoin& r) {
    j = nlohmann::ordered_json{{"_deviceId", r._deviceId},
                               {"_nickname", r._nickname},
                               {"_nicknameId", r._nicknameId},
                               {"_avatarId", r._avatarId},
                               {"jwt", r.jwt}};
}

void from_json(const nlohmann::json& j, PlayerInfoLateJoin& r) {
    platform::Json::Read(j, "_deviceId", r._deviceId);
    platform::Json::Read(j, "_nickname", r._nickname);
    platform::Json::Read(j, "_nicknameId", r._nicknameId);
    platform::Json::Read(j, "_avatarId", r._avatarId);
    platform::Json::Read(j, "jwt", r.jwt);
}

std::string ToJsonText(const PlayerInfoLateJoin& record, bool withCredential) {
    nlohmann::ordered_json j;
    to_json(j, record);
    // The member is erased after the whole record is built, so the remaining keys keep the same
    // order in both copies.
    if (!withCredential)
        j.erase("jwt");
    // Indent -1 gives one compact line. The replace handler puts U+FFFD in place of invalid UTF-8,
    // where the default handler would throw on a nickname with broken bytes.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string PlayerInfoMessage(const PlayerInfoLateJoin& record) {
    return "{ \"" + std::to_string(BusCodes::RequestController) + "\" : " + ToJsonText(record) + "}";
}

}  // namespace Lumaro::Client::Networking

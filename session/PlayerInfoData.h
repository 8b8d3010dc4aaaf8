#pragma once
// The player identity the game host hands to the web client and to the room.
#include <cstdint>
#include <string>

namespace Lumaro::Client::GameHost {

// The player's device as the portal knows it.
struct DeviceRecord {
    std::string DeviceId;
    std::string DeviceOSType;
    std::string DeviceOSVersion;
    std::string AppVersion;
    std::string Carrier;
};

struct PlayerInfoData {
    int32_t AvatarId = 0;
    int32_t NicknameId = -1;
    std::string Nickname;
    std::string Gender;
    // A signed-in user's record carries the user's id as DeviceId; a guest's the device id.
    DeviceRecord Device;
};

}  // namespace Lumaro::Client::GameHost

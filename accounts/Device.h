#pragma once
// The device a user plays on, as the portal and the room are told of it.
#include <string>

namespace Lumaro::Client::Users::Data {

struct Device {
    std::string DeviceId;
    std::string DeviceOSType;
    std::string DeviceOSVersion;
    std::string AppVersion;
    std::string Carrier;

    bool operator==(const Device&) const = default;
};

}  // namespace Lumaro::Client::Users::Data

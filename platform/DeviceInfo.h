#pragma once
// Facts about the device for log headers, analytics and the portal's device record.
#include <string>

namespace platform {

struct DeviceInfo {
    std::string model;            // e.g. "x86_64 PC" or a phone model
    std::string name;             // host / device name
    std::string operatingSystem;  // e.g. "Linux 6.1.0 Debian GNU/Linux 12"
    std::string graphicsDeviceName;
    std::string graphicsDeviceVendor;
    std::string graphicsDeviceVersion;
};

class IDeviceInfoProvider {
public:
    virtual ~IDeviceInfoProvider() = default;
    virtual DeviceInfo Get() const = 0;
};

}  // namespace platform

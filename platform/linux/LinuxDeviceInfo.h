#pragma once
#include "platform/DeviceInfo.h"

namespace platform::linux_impl {

// Device facts read from the running system: kernel, distribution, host name, CPU.
class LinuxDeviceInfo final : public IDeviceInfoProvider {
public:
    DeviceInfo Get() const override;
};

}  // namespace platform::linux_impl

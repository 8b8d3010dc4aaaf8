#pragma once
#include <mutex>

#include "platform/DeviceInfo.h"

namespace platform::linux_impl {

// Device facts read from the running system: kernel, distribution, host name, CPU. Read once, at
// the first Get(): they do not change while the app runs, and the start asks for them often.
class LinuxDeviceInfo final : public IDeviceInfoProvider {
public:
    DeviceInfo Get() const override;

private:
    mutable std::once_flag mRead;
    mutable DeviceInfo mInfo;
};

}  // namespace platform::linux_impl

#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "platform/Reachability.h"

namespace platform::linux_impl {

// Reachable when a network interface other than the loopback is up with an address, or when the
// selected environment's services all live on the loopback (a local stand-in stack).
class LinuxReachability final : public IReachability {
public:
    bool IsInternetAvailable() const override;

    // The selected environment's service addresses; set when the environment is chosen.
    void SetServiceUrls(const std::vector<std::string>& urls);

    // Whether an interface other than the loopback is up and running with an IP address.
    static bool NonLoopbackInterfaceUp();

private:
    std::atomic<bool> mServicesOnLoopback{false};
};

}  // namespace platform::linux_impl

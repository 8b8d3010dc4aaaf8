#pragma once
// Network reachability, for the checks made before sending a web request.
#include <string_view>

namespace platform {

class IReachability {
public:
    virtual ~IReachability() = default;
    // True when any network is reachable (a local network or carrier data). Any thread.
    virtual bool IsInternetAvailable() const = 0;
};

// Whether the host of a URL (or a bare host) is the loopback: "localhost", 127.0.0.0/8 or ::1.
bool IsLoopbackHost(std::string_view urlOrHost);

}  // namespace platform

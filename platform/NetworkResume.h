#pragma once
// Word from the platform that the network has come back (a new or restored link) or that the
// machine has woken from suspend: a moment to try a dropped connection again at once instead of
// after its back-off delay.
#include <functional>
#include <string>

namespace platform {

class INetworkResume {
public:
    // `reason` names the event ("network", "resume") for the log.
    using Handler = std::function<void(const std::string& reason)>;
    virtual ~INetworkResume() = default;
    // The handler runs on the main thread; setting another one replaces it, none removes it.
    virtual void SetHandler(Handler handler) = 0;
};

}  // namespace platform

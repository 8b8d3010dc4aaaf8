#pragma once
// Reachability that answers what the test sets.
#include <atomic>

#include "platform/Reachability.h"

namespace platform::testing {

class FixedReachability final : public IReachability {
public:
    explicit FixedReachability(bool available = true) : mAvailable(available) {}
    bool IsInternetAvailable() const override { return mAvailable.load(); }
    void Set(bool available) { mAvailable = available; }

private:
    std::atomic<bool> mAvailable;
};

}  // namespace platform::testing

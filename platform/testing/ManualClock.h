/*
 * Derives both kinds of time from one counter of seconds, so a single Advance moves the monotonic
 * reading and UTC by the same amount.
 */
#pragma once
// A clock that only moves when a test moves it.
#include <atomic>

#include "platform/Clock.h"

namespace platform::testing {

class ManualClock final : public IClock {
public:
    explicit ManualClock(std::chrono::system_clock::time_point utcStart =
                             std::chrono::system_clock::time_point{std::chrono::seconds{1'700'000'000}})
        : mUtcStart(utcStart) {}
    double MonotonicSeconds() const override { return mSeconds.load(); }
    std::chrono::system_clock::time_point UtcNow() const override {
        // The counter is a double, while the system clock counts whole ticks; the explicit cast
        // drops any fraction of a tick.
        return mUtcStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                               std::chrono::duration<double>(mSeconds.load()));
    }
    // Steps add up: Advance(1.5) twice gives 3.0.
    void Advance(double seconds) { mSeconds = mSeconds.load() + seconds; }

private:
    std::chrono::system_clock::time_point mUtcStart;
    std::atomic<double> mSeconds{0.0};
};

}  // namespace platform::testing

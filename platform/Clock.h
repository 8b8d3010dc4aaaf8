#pragma once
// Time sources. Production code reads time through IClock so tests can step it exactly.
#include <chrono>
#include <cstdint>

namespace platform {

class IClock {
public:
    virtual ~IClock() = default;
    // Monotonic seconds since an arbitrary origin.
    virtual double MonotonicSeconds() const = 0;
    // Wall-clock time (UTC).
    virtual std::chrono::system_clock::time_point UtcNow() const = 0;
};

class SystemClock final : public IClock {
public:
    double MonotonicSeconds() const override;
    std::chrono::system_clock::time_point UtcNow() const override;
    static SystemClock& Instance();
};

}  // namespace platform

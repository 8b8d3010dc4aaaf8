/*
 * Reads time through std::chrono, a steady clock for measuring intervals and the system clock for
 * dates, behind one shared instance created on first use.
 */
#include "platform/Clock.h"

namespace platform {

double SystemClock::MonotonicSeconds() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::chrono::system_clock::time_point SystemClock::UtcNow() const {
    return std::chrono::system_clock::now();
}

SystemClock& SystemClock::Instance() {
    static SystemClock clock;
    return clock;
}

}  // namespace platform

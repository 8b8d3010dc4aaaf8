#pragma once
// Coalesces a flood of like log lines: the first line of a kind within a second is logged as it
// is; the rest of that second are only counted, and one line with the count (and the last detail)
// follows once the second is over. So a client repeating a failing request cannot fill the log.
//
//   throttle.Report(LogType::Error, "HttpServer - File not found: ", path);
//   throttle.Flush();  // now and then (each frame): writes counts whose second is over
//
// Thread-safe. Kinds are the fixed prefixes of the lines, so there are only a few.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Debug.h"

namespace platform {

class LogThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit LogThrottle(std::chrono::milliseconds window = std::chrono::seconds(1), Clock clock = {});

    // Logs `prefix` + `detail` unless a line of this prefix was logged less than a window ago;
    // then it is counted instead.
    void Report(LogType type, std::string_view prefix, std::string_view detail);
    // Writes the count of each kind whose window is over; `force` writes every count at once.
    void Flush(bool force = false);
    // Lines counted and not yet written.
    uint64_t Pending() const;

    // The line that stands for `count` further lines of a kind.
    static std::string SummaryLine(std::string_view prefix, uint64_t count, std::string_view lastDetail);

private:
    struct Kind {
        LogType type = LogType::Log;
        std::chrono::steady_clock::time_point windowStart;
        uint64_t suppressed = 0;
        std::string lastDetail;
    };
    std::chrono::steady_clock::time_point Now() const;

    const std::chrono::milliseconds mWindow;
    const Clock mClock;
    mutable std::mutex mLock;  // guards mKinds and mPending
    std::map<std::string, Kind, std::less<>> mKinds;
    uint64_t mPending = 0;
};

}  // namespace platform

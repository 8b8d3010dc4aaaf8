/*
 * Limits how often lines with the same prefix reach the log. Report writes or counts a line, and
 * Flush writes the counts of windows that have ended, so a flood that simply stops still gets its
 * summary. Both work on one record per prefix under mLock, and mPending stays the sum of the
 * suppressed counts.
 */
#include "platform/LogThrottle.h"

#include <utility>
#include <vector>

namespace platform {

LogThrottle::LogThrottle(std::chrono::milliseconds window, Clock clock)
    : mWindow(window), mClock(std::move(clock)) {}

std::chrono::steady_clock::time_point LogThrottle::Now() const {
    return mClock ? mClock() : std::chrono::steady_clock::now();
}

std::string LogThrottle::SummaryLine(std::string_view prefix, uint64_t count, std::string_view lastDetail) {
    return std::string(prefix) + "(" + std::to_string(count) +
           " more like this in the last second, the last: " + std::string(lastDetail) + ")";
}

void LogThrottle::Report(LogType type, std::string_view prefix, std::string_view detail) {
    const auto now = Now();
    std::string summary;
    {
        std::lock_guard guard(mLock);
        auto it = mKinds.find(prefix);
        if (it == mKinds.end())
            it = mKinds.emplace(std::string(prefix), Kind{}).first;
        Kind& kind = it->second;
        // A default time point marks a kind not logged yet, so its first line is written at once.
        // With a one second window and no Flush between, a line at 0 s is written, three more up
        // to 0.9 s are counted, and one at 1.2 s writes a summary of 4.
        if (kind.windowStart != std::chrono::steady_clock::time_point{} && now - kind.windowStart < mWindow) {
            ++kind.suppressed;
            ++mPending;
            kind.type = type;
            kind.lastDetail.assign(detail);
            return;
        }
        kind.windowStart = now;
        if (kind.suppressed > 0) {
            // A flood going on: this line joins the count, so it stays one line per window.
            summary = SummaryLine(prefix, kind.suppressed + 1, detail);
            mPending -= kind.suppressed;
            kind.suppressed = 0;
        }
    }
    Debug::Write(type, summary.empty() ? std::string(prefix) + std::string(detail) : summary);
}

void LogThrottle::Flush(bool force) {
    std::vector<std::pair<LogType, std::string>> lines;
    {
        std::lock_guard guard(mLock);
        if (mPending == 0)
            return;
        const auto now = Now();
        for (auto& [prefix, kind] : mKinds) {
            if (kind.suppressed == 0 || (!force && now - kind.windowStart < mWindow))
                continue;
            lines.emplace_back(kind.type, SummaryLine(prefix, kind.suppressed, kind.lastDetail));
            mPending -= kind.suppressed;
            kind.suppressed = 0;
            // The summary opens a new window, so lines right after it are counted.
            kind.windowStart = now;
        }
    }
    // Written after the lock is released, so reporting threads do not wait on the log.
    for (const auto& [type, line] : lines)
        Debug::Write(type, line);
}

uint64_t LogThrottle::Pending() const {
    std::lock_guard guard(mLock);
    return mPending;
}

}  // namespace platform

#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "bus/Format.h"

namespace BusClient {

// The three text callbacks through which the whole library logs. Any of them may be empty.
// Callbacks are called from the main loop and from the transport's threads, so they must be
// safe to call from any thread.
struct Logger {
    std::function<void(const std::string&)> Info;
    std::function<void(const std::string&)> Warn;
    std::function<void(const std::string&)> Error;
};

// Format only when someone listens: the reader thread logs once per received message.
template <class... Args>
void LogInfo(const Logger& log, std::string_view pattern, const Args&... args) {
    if (log.Info) {
        log.Info(Format(pattern, args...));
    }
}

template <class... Args>
void LogWarn(const Logger& log, std::string_view pattern, const Args&... args) {
    if (log.Warn) {
        log.Warn(Format(pattern, args...));
    }
}

template <class... Args>
void LogError(const Logger& log, std::string_view pattern, const Args&... args) {
    if (log.Error) {
        log.Error(Format(pattern, args...));
    }
}

}  // namespace BusClient

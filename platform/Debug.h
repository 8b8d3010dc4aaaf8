#pragma once
// The platform's log message stream. Every component logs through these calls, from any thread;
// the app's log recorder subscribes to the stream. Before anyone subscribes, messages go to stderr.
#include <functional>
#include <string>
#include <string_view>

namespace platform {

enum class LogType { Error, Assert, Warning, Log, Exception };

const char* LogTypeName(LogType type);  // "ERROR", "ASSERT", "WARNING", "LOG", "EXCEPTION"

// Called on the thread that logged. stackTrace is only set for exceptions.
using LogHandler =
    std::function<void(LogType type, const std::string& message, const std::string& stackTrace)>;

namespace Debug {
void Log(std::string_view message);
void LogWarning(std::string_view message);
void LogError(std::string_view message);
void LogAssertion(std::string_view message);
void LogException(std::string_view message, std::string_view stackTrace = {});
void Write(LogType type, std::string_view message, std::string_view stackTrace = {});

// Subscribes to the stream; returns an id for RemoveHandler. Handlers run under no lock of ours,
// so they must be thread-safe themselves.
int AddHandler(LogHandler handler);
void RemoveHandler(int id);

// Also echo every message to stderr (headless runs, tools).
void SetEchoToStderr(bool echo);
}  // namespace Debug

}  // namespace platform

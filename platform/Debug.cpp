/*
 * Fans each log message out to the subscribed handlers, with stderr as the fallback. The functions
 * named after a level pass through Write, which works on a copy of the handler list taken from one
 * process-wide registry. The registry's mutex covers only that copy and changes to the list, while
 * the echo switch is atomic and read without it.
 */
#include "platform/Debug.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

const char* LogTypeName(LogType type) {
    switch (type) {
        case LogType::Error:
            return "ERROR";
        case LogType::Assert:
            return "ASSERT";
        case LogType::Warning:
            return "WARNING";
        case LogType::Log:
            return "LOG";
        case LogType::Exception:
            return "EXCEPTION";
    }
    // Reached only by a value outside the enumerators.
    return "LOG";
}

namespace {
struct Registry {
    std::mutex lock;  // guards handlers and nextId
    std::map<int, std::shared_ptr<LogHandler>> handlers;
    int nextId = 1;
    std::atomic<bool> echo{false};
};
Registry& registry() {
    static Registry* r = new Registry();  // never destroyed: threads may log during exit
    return *r;
}
}  // namespace

namespace Debug {

void Write(LogType type, std::string_view message, std::string_view stackTrace) {
    Registry& r = registry();
    // Each shared_ptr keeps its handler alive once the lock is released, so a handler may
    // subscribe or unsubscribe without deadlock. A handler removed meanwhile can still get this
    // message.
    std::vector<std::shared_ptr<LogHandler>> handlers;
    {
        std::lock_guard guard(r.lock);
        handlers.reserve(r.handlers.size());
        for (auto& [id, h] : r.handlers)
            handlers.push_back(h);
    }
    // A string_view need not end in a null character, which the %s below requires.
    std::string msg(message);
    std::string trace(stackTrace);
    if (handlers.empty() || r.echo.load()) {
        std::fprintf(stderr, "%s: %s\n", LogTypeName(type), msg.c_str());
    }
    for (auto& h : handlers)
        (*h)(type, msg, trace);
}

void Log(std::string_view message) {
    Write(LogType::Log, message);
}
void LogWarning(std::string_view message) {
    Write(LogType::Warning, message);
}
void LogError(std::string_view message) {
    Write(LogType::Error, message);
}
void LogAssertion(std::string_view message) {
    Write(LogType::Assert, message);
}
void LogException(std::string_view message, std::string_view stackTrace) {
    Write(LogType::Exception, message, stackTrace);
}

int AddHandler(LogHandler handler) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // Ids start at 1 and are not reused after a removal.
    int id = r.nextId++;
    r.handlers[id] = std::make_shared<LogHandler>(std::move(handler));
    return id;
}

void RemoveHandler(int id) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.handlers.erase(id);
}

void SetEchoToStderr(bool echo) {
    registry().echo = echo;
}

}  // namespace Debug
}  // namespace platform

#pragma once
// Records the platform log stream while alive, for tests that check what was logged.
#include <mutex>
#include <string>
#include <vector>

#include "platform/Debug.h"

namespace platform::testing {

// Records the platform log while alive.
class LogCapture {
public:
    LogCapture() {
        mId = Debug::AddHandler([this](LogType type, const std::string& message, const std::string&) {
            std::lock_guard g(mLock);
            mEntries.push_back({type, message});
        });
    }
    ~LogCapture() { Debug::RemoveHandler(mId); }
    // Entries of this type whose message contains `part`.
    int Count(LogType type, const std::string& part = {}) const {
        std::lock_guard g(mLock);
        int n = 0;
        for (const auto& e : mEntries)
            n += e.type == type && e.message.find(part) != std::string::npos;
        return n;
    }
    bool Contains(const std::string& part) const {
        std::lock_guard g(mLock);
        for (const auto& e : mEntries) {
            if (e.message.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

private:
    struct Entry {
        LogType type;
        std::string message;
    };
    int mId = 0;
    mutable std::mutex mLock;  // guards mEntries
    std::vector<Entry> mEntries;
};

}  // namespace platform::testing

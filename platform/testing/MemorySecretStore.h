/*
 * Holds secrets in a map behind a mutex and lets a test switch writing off. While the switch is
 * on, Set and Delete return false and change nothing, but Get still reads what was stored earlier.
 */
#pragma once
// In-memory protected storage for tests. Set can be made to fail to exercise error paths.
#include <map>
#include <mutex>

#include "platform/SecretStore.h"

namespace platform::testing {

class MemorySecretStore final : public ISecretStore {
public:
    std::optional<std::string> Get(const std::string& key) override {
        std::lock_guard g(mLock);
        auto it = mSecrets.find(key);
        if (it == mSecrets.end())
            return std::nullopt;
        return it->second;
    }
    bool Set(const std::string& key, const std::string& value) override {
        std::lock_guard g(mLock);
        // Checked before the map is touched, so a refused Set leaves the previous value readable.
        if (mFailWrites)
            return false;
        mSecrets[key] = value;
        return true;
    }
    bool Delete(const std::string& key) override {
        std::lock_guard g(mLock);
        if (mFailWrites)
            return false;
        // Deleting a key that is not there still counts as success.
        mSecrets.erase(key);
        return true;
    }
    void SetFailWrites(bool fail) {
        // Takes the same lock as the writers, so the switch cannot change halfway through a Set or
        // Delete.
        std::lock_guard g(mLock);
        mFailWrites = fail;
    }
    size_t Count() const {
        std::lock_guard g(mLock);
        return mSecrets.size();
    }

private:
    mutable std::mutex mLock;  // guards mSecrets and mFailWrites
    std::map<std::string, std::string> mSecrets;
    bool mFailWrites = false;
};

}  // namespace platform::testing

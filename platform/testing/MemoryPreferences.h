/*
 * Keeps integers and strings in one map, guarded by a mutex, with a variant recording which kind
 * each key holds. Typed getters return the caller's default both for a missing key and for a value
 * of the other kind. Writes take effect at once, so Save has nothing to store and only counts its
 * calls.
 */
#pragma once
// In-memory preference store for tests and for runs without a data directory.
#include <map>
#include <mutex>
#include <variant>

#include "platform/Preferences.h"

namespace platform::testing {

class MemoryPreferences final : public IPreferences {
public:
    bool HasKey(const std::string& key) const override {
        std::lock_guard g(mLock);
        return mValues.count(key) != 0;
    }
    int GetInt(const std::string& key, int defaultValue = 0) const override {
        std::lock_guard g(mLock);
        auto it = mValues.find(key);
        // No conversion is attempted: after SetString("n", "5"), GetInt("n", 3) gives 3.
        if (it == mValues.end() || !std::holds_alternative<int>(it->second))
            return defaultValue;
        return std::get<int>(it->second);
    }
    void SetInt(const std::string& key, int value) override {
        std::lock_guard g(mLock);
        // Assignment replaces the kind as well as the value, so a key holds an integer or a
        // string, not both.
        mValues[key] = value;
    }
    std::string GetString(const std::string& key, const std::string& defaultValue = {}) const override {
        std::lock_guard g(mLock);
        auto it = mValues.find(key);
        if (it == mValues.end() || !std::holds_alternative<std::string>(it->second))
            return defaultValue;
        return std::get<std::string>(it->second);
    }
    void SetString(const std::string& key, const std::string& value) override {
        std::lock_guard g(mLock);
        mValues[key] = value;
    }
    void DeleteKey(const std::string& key) override {
        std::lock_guard g(mLock);
        // Erasing an absent key does nothing.
        mValues.erase(key);
    }
    void DeleteAll() override {
        std::lock_guard g(mLock);
        mValues.clear();
    }
    void Save() override { ++mSaves; }
    int SaveCount() const { return mSaves; }

private:
    mutable std::mutex mLock;  // guards mValues
    std::map<std::string, std::variant<int, std::string>> mValues;
    int mSaves = 0;
};

}  // namespace platform::testing

#pragma once
// The persistent key-value preference store (string and integer values).
#include <string>

namespace platform {

class IPreferences {
public:
    virtual ~IPreferences() = default;
    virtual bool HasKey(const std::string& key) const = 0;
    virtual int GetInt(const std::string& key, int defaultValue = 0) const = 0;
    virtual void SetInt(const std::string& key, int value) = 0;
    virtual std::string GetString(const std::string& key, const std::string& defaultValue = {}) const = 0;
    virtual void SetString(const std::string& key, const std::string& value) = 0;
    virtual void DeleteKey(const std::string& key) = 0;
    virtual void DeleteAll() = 0;
    // Makes every value set so far durable.
    virtual void Save() = 0;
};

}  // namespace platform

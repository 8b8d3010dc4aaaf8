#pragma once
// Protected storage for secrets (OAuth records, sign-in records): kept apart from the preference
// store and never logged.
#include <optional>
#include <string>

namespace platform {

class ISecretStore {
public:
    virtual ~ISecretStore() = default;
    // Absent when the key holds no secret (or the store cannot be read).
    virtual std::optional<std::string> Get(const std::string& key) = 0;
    // False when the secret could not be stored durably.
    virtual bool Set(const std::string& key, const std::string& value) = 0;
    // True when the key holds no secret afterwards.
    virtual bool Delete(const std::string& key) = 0;
};

}  // namespace platform

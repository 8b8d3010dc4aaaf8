#pragma once
// Protected storage on Linux: the desktop's Secret Service through libsecret when one is running,
// otherwise a FileSecretStore (logging one warning). Thread-safe.
#include <memory>
#include <string>

#include "platform/SecretStore.h"

namespace platform::linux_impl {

// Secrets in the Secret Service's default collection, one item per key.
class LibSecretStore final : public ISecretStore {
public:
    std::optional<std::string> Get(const std::string& key) override;
    bool Set(const std::string& key, const std::string& value) override;
    bool Delete(const std::string& key) override;

    // Whether a Secret Service runs on (or can be started by) the session bus. Never starts a bus.
    static bool ServiceAvailable();
};

class LinuxSecretStore final : public ISecretStore {
public:
    // `fallbackFile`: the file used when no Secret Service is available.
    explicit LinuxSecretStore(const std::string& fallbackFile);

    std::optional<std::string> Get(const std::string& key) override { return mStore->Get(key); }
    bool Set(const std::string& key, const std::string& value) override { return mStore->Set(key, value); }
    bool Delete(const std::string& key) override { return mStore->Delete(key); }

    bool UsesSecretService() const { return mUsesSecretService; }

    // The fallback file inside a persistent data directory. Its name has no extension, so the
    // app's local web server, which serves the data directory by extension, never serves it.
    static std::string DefaultFallbackFile(const std::string& persistentDataPath);

private:
    std::unique_ptr<ISecretStore> mStore;
    bool mUsesSecretService = false;
};

}  // namespace platform::linux_impl

#pragma once
// Secrets in one file readable only by the user (0600, in a 0700 folder), rewritten whole and
// atomically on every change. For machines without a Secret Service. Thread-safe.
#include <map>
#include <mutex>
#include <string>

#include "platform/SecretStore.h"

namespace platform::linux_impl {

class FileSecretStore final : public ISecretStore {
public:
    // `path` is the file; its folder is created (0700) if missing and tightened to 0700 if not.
    explicit FileSecretStore(std::string path);

    std::optional<std::string> Get(const std::string& key) override;
    bool Set(const std::string& key, const std::string& value) override;
    bool Delete(const std::string& key) override;

    const std::string& Path() const { return mPath; }

private:
    void Load();
    bool Persist();

    std::string mPath;
    std::mutex mLock;  // guards mSecrets and the file
    std::map<std::string, std::string> mSecrets;
    bool mReadable = true;  // false after the file could not be read: never overwrite it blindly
};

}  // namespace platform::linux_impl

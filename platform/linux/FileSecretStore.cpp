/*
 * Keeps secrets in a map in memory and mirrors them to a JSON file that only its owner may read.
 * The constructor prepares the folder and loads the file once; after that Get answers from memory,
 * while Set and Delete change the map and rewrite the whole file. One lock covers the map and the
 * file, and a change that cannot be written is undone, so both stay in step.
 */
#include "platform/linux/FileSecretStore.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/Crypto.h"
#include "platform/Debug.h"
#include "platform/Files.h"

namespace platform::linux_impl {

namespace fs = std::filesystem;

FileSecretStore::FileSecretStore(std::string path) : mPath(std::move(path)) {
    fs::path folder = fs::path(mPath).parent_path();
    std::error_code ec;
    // A bare file name has no parent path, and then no folder is created or restricted.
    if (!folder.empty()) {
        fs::create_directories(folder, ec);
        if (::chmod(folder.c_str(), 0700) != 0) {
            Debug::LogError("FileSecretStore: cannot restrict the folder " + folder.string() + ": " +
                            std::strerror(errno));
        }
    }
    std::lock_guard g(mLock);
    Load();
}

// Called with mLock held. A file that does not exist leaves the store empty and writable.
void FileSecretStore::Load() {
    std::error_code ec;
    if (!fs::exists(mPath, ec))
        return;
    // An older file may have been created with wider permissions.
    ::chmod(mPath.c_str(), 0600);
    std::string error;
    auto text = Files::ReadAll(mPath, &error);
    if (!text) {
        // Makes Persist refuse to write, so secrets that could not be read are not overwritten by
        // an empty map.
        mReadable = false;
        Debug::LogError("FileSecretStore: " + error);
        return;
    }
    try {
        // Values are kept as Base64 so any bytes survive the JSON text.
        auto j = nlohmann::json::parse(*text);
        for (auto it = j.at("secrets").begin(); it != j.at("secrets").end(); ++it) {
            if (!it->is_string())
                continue;
            if (auto value = Base64Decode(it->get<std::string>()))
                mSecrets[it.key()] = *value;
        }
    } catch (const std::exception&) {
        // The content is never logged: it holds secrets.
        Debug::LogError("FileSecretStore: the secrets file " + mPath +
                        " is damaged; it will be replaced on the next change");
        // Drops entries taken before the exception, so a damaged file is not loaded in part.
        mSecrets.clear();
    }
}

// Expects mLock to be held by the caller.
bool FileSecretStore::Persist() {
    if (!mReadable) {
        Debug::LogError("FileSecretStore: not writing " + mPath + ", which could not be read");
        return false;
    }
    nlohmann::json secrets = nlohmann::json::object();
    for (const auto& [key, value] : mSecrets)
        secrets[key] = Base64Encode(value);
    nlohmann::json j = {{"version", 1}, {"secrets", std::move(secrets)}};
    std::string text, error;
    // dump throws on invalid UTF-8. The values are Base64 and therefore ASCII, so only a key can
    // cause it.
    try {
        text = j.dump();
    } catch (const std::exception&) {
        Debug::LogError("FileSecretStore: a key is not valid UTF-8");
        return false;
    }
    if (!Files::WriteAllAtomic(mPath, text, &error, 0600)) {
        Debug::LogError("FileSecretStore: " + error);
        return false;
    }
    return true;
}

std::optional<std::string> FileSecretStore::Get(const std::string& key) {
    std::lock_guard g(mLock);
    auto it = mSecrets.find(key);
    if (it == mSecrets.end())
        return std::nullopt;
    return it->second;
}

bool FileSecretStore::Set(const std::string& key, const std::string& value) {
    std::lock_guard g(mLock);
    auto previous = mSecrets.find(key);
    // Stays empty for a new key, which tells the rollback whether to restore the old value or to
    // erase the entry.
    std::optional<std::string> old;
    if (previous != mSecrets.end())
        old = previous->second;
    mSecrets[key] = value;
    if (Persist())
        return true;
    if (old) {
        mSecrets[key] = *old;
    } else {
        mSecrets.erase(key);
    }
    return false;
}

bool FileSecretStore::Delete(const std::string& key) {
    std::lock_guard g(mLock);
    auto it = mSecrets.find(key);
    // Deleting an absent key counts as success and leaves the file untouched.
    if (it == mSecrets.end())
        return true;
    std::string old = it->second;
    mSecrets.erase(it);
    if (Persist())
        return true;
    mSecrets[key] = old;
    return false;
}

}  // namespace platform::linux_impl

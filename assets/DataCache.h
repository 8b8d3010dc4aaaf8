#pragma once
// A named key-value cache kept as one JSON file under the persistent data directory, for data
// fetched from the web that should survive restarts (the avatar catalogue and its entity tag).
// Main thread only.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/Debug.h"

namespace Lumaro::Client::Data {

struct CacheItem {
    nlohmann::json Item;
    int64_t Timestamp = 0;
    int64_t Duration = 0;

    CacheItem() = default;
    explicit CacheItem(nlohmann::json item) : Item(std::move(item)) {}
};

void to_json(nlohmann::ordered_json& j, const CacheItem& item);
void from_json(const nlohmann::json& j, CacheItem& item);

class DataCache {
public:
    static constexpr const char* DEFAULT_NAME = "default";
    static constexpr const char* FOLDER_NAME = "cache";
    static constexpr const char* FILE_EXTENSION = ".dat";

    explicit DataCache(std::string fileName = DEFAULT_NAME) : FileName(std::move(fileName)) {}

    std::string FileName;

    static bool Exists(const std::string& cacheName);
    // Fails (absent, with the reason in `error`) when the cache already exists or cannot be saved.
    static std::optional<DataCache> Create(const std::string& cacheName, std::string* error = nullptr);
    // Absent when there is no such cache. A file that cannot be read is deleted and an empty cache
    // returned, so a damaged file never blocks start-up.
    static std::optional<DataCache> Load(const std::string& cacheName);

    // The item, absent when the key (or its value) is absent.
    std::optional<nlohmann::json> operator[](const std::string& key) const;
    // Adds or replaces the item (its time stamp and duration start at 0).
    void Set(const std::string& key, nlohmann::json item);
    // The item as T; absent when the key or value is absent, or (with the reason in `error`, logged)
    // when the value is of another type.
    template <class T>
    std::optional<T> Read(const std::string& key, std::string* error = nullptr) const;
    void Delete(const std::string& key);
    // Writes the whole cache as the file's new content, atomically, without waiting for the disk.
    // False (logged) on failure.
    bool Save() const;

    static std::string GetPath(const std::string& cacheName);
    static std::string FolderPath();
    std::string FilePath() const { return GetPath(FileName); }
    const std::map<std::string, CacheItem>& Items() const { return mItems; }

private:
    std::map<std::string, CacheItem> mItems;
};

template <class T>
std::optional<T> DataCache::Read(const std::string& key, std::string* error) const {
    auto it = mItems.find(key);
    if (it == mItems.end() || it->second.Item.is_null())
        return std::nullopt;
    try {
        return it->second.Item.get<T>();
    } catch (const nlohmann::json::exception& e) {
        std::string message =
            "DataCache: the item " + key + " of the cache " + FileName + " has another type: " + e.what();
        platform::Debug::LogError(message);
        if (error)
            *error = message;
        return std::nullopt;
    }
}

}  // namespace Lumaro::Client::Data

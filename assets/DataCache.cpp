/*
 * Keeps named sets of JSON values, each set in one file under the persistent data directory.
 * Create and Load are the ways in: Create refuses a name whose file exists, and Load gives nothing
 * when the file is missing. Reading, Set and Delete then work on mItems in memory, and changes
 * reach the disk only when Save is called. A file that cannot be read as a cache is deleted and
 * replaced by an empty cache, so callers must be able to fetch the content again.
 */
#include "assets/DataCache.h"

#include <filesystem>

#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Paths.h"

namespace Lumaro::Client::Data {

namespace fs = std::filesystem;
using platform::Debug::Log;
using platform::Debug::LogError;

void to_json(nlohmann::ordered_json& j, const CacheItem& item) {
    j = nlohmann::ordered_json::object();
    j["Item"] = item.Item;
    j["Timestamp"] = item.Timestamp;
    j["Duration"] = item.Duration;
}

void from_json(const nlohmann::json& j, CacheItem& item) {
    // Throwing here makes Load discard the whole file, not just this entry. Missing members are
    // accepted and keep the item's defaults.
    if (!j.is_object())
        throw std::runtime_error("a cache entry is not an object");
    if (auto it = j.find("Item"); it != j.end())
        item.Item = *it;
    if (auto it = j.find("Timestamp"); it != j.end() && !it->is_null())
        platform::Json::GetTo(*it, item.Timestamp);
    if (auto it = j.find("Duration"); it != j.end() && !it->is_null())
        platform::Json::GetTo(*it, item.Duration);
}

std::string DataCache::FolderPath() {
    return (fs::path(platform::CurrentAppPaths().persistentDataPath) / FOLDER_NAME).string();
}

std::string DataCache::GetPath(const std::string& cacheName) {
    return (fs::path(FolderPath()) / (cacheName + FILE_EXTENSION)).string();
}

bool DataCache::Exists(const std::string& cacheName) {
    std::error_code ec;
    // With the error code, a failing lookup does not throw but counts as "no such cache".
    return fs::exists(GetPath(cacheName), ec);
}

std::optional<DataCache> DataCache::Create(const std::string& cacheName, std::string* error) {
    if (Exists(cacheName)) {
        if (error) {
            *error = "A cache called \"" + cacheName +
                     "\" already exists. Check if the cache exists before attempting to create a new one.";
        }
        return std::nullopt;
    }
    DataCache cache(cacheName);
    // Saved at once so that the name is taken on disk: a second Create with it fails from here on.
    if (!cache.Save()) {
        if (error)
            *error = "The cache \"" + cacheName + "\" could not be saved.";
        return std::nullopt;
    }
    Log("DataCache: created a new cache called: " + cacheName);
    return cache;
}

std::optional<DataCache> DataCache::Load(const std::string& cacheName) {
    if (!Exists(cacheName))
        return std::nullopt;
    std::string path = GetPath(cacheName);
    DataCache cache(cacheName);
    std::string error;
    try {
        auto text = platform::Files::ReadAll(path, &error);
        // Thrown so that a failed read takes the same path as bad JSON: log, delete the file,
        // start empty.
        if (!text)
            throw std::runtime_error(error);
        nlohmann::json j = platform::Json::ParseText(*text);
        if (!j.is_object())
            throw std::runtime_error("the content is not a JSON object");
        for (auto it = j.begin(); it != j.end(); ++it)
            platform::Json::GetTo(*it, cache.mItems[it.key()]);
        return cache;
    } catch (const std::exception& e) {
        LogError("DataCache: could not load the cache \"" + cacheName + "\": " + e.what());
    }
    std::error_code ec;
    fs::remove(path, ec);
    Log("DataCache: deleted cache:" + cacheName);
    // A fresh object, because `cache` may already hold entries read before the failure. Its file
    // is gone until the next Save, so Exists answers false meanwhile.
    return DataCache(cacheName);
}

std::optional<nlohmann::json> DataCache::operator[](const std::string& key) const {
    auto it = mItems.find(key);
    // A stored null counts as absent, so callers cannot tell it from a missing key. The value
    // returned is a copy; changing it does not change the cache.
    if (it == mItems.end() || it->second.Item.is_null())
        return std::nullopt;
    return it->second.Item;
}

void DataCache::Set(const std::string& key, nlohmann::json item) {
    // Replaces the whole entry, so the old Timestamp and Duration go with the old value.
    mItems[key] = CacheItem(std::move(item));
}

void DataCache::Delete(const std::string& key) {
    mItems.erase(key);
}

bool DataCache::Save() const {
    std::string folder = FolderPath();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) {
            LogError("DataCache: cannot create the cache directory " + folder + ": " + ec.message());
            return false;
        }
        Log(std::string("DataCache: created a new cache directory called: ") + FOLDER_NAME);
    }
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& [key, item] : mItems)
        j[key] = item;
    std::string path = FilePath(), error;
    // Replaced in one step but not flushed: the data comes from the web again, and a file a power
    // cut damaged is dropped at the next load.
    if (!platform::Files::WriteAllReplacing(
            path, j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), &error)) {
        LogError("DataCache: cannot save the cache " + FileName + ": " + error);
        return false;
    }
    Log("DataCache: saved cache: " + path + ".");
    return true;
}

}  // namespace Lumaro::Client::Data

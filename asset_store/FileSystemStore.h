#pragma once
// Keeps downloaded files on the device, one directory per item under a base directory:
//
//   base/UID/UID.ext        the stored file (the extension of the file taken in)
//   base/UID/filename.txt   the stored file's full path
//   base/UID/lastused.txt   the time of last use (MobileAssetStoreHelper::ToBinaryDate)
//
// The store object is the lock of its items (BasicLockable, recursive): Store, GetPathToFile and
// every deletion take it, so an item is never stored or looked up while it is being deleted;
// callers that need several steps to be atomic hold it around them. Messages go to the store's
// diagnostic trace.
#include <chrono>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "asset_store/MobileAssetStoreHelper.h"
#include "asset_store/StoreItem.h"

namespace MobileAssetStore {

class FileSystemStore {
public:
    static constexpr const char* FILENAME_FILE = "filename.txt";
    static constexpr const char* LASTUSED_FILE = "lastused.txt";
    static constexpr int READ_ATTEMPTS = 5;
    static constexpr int WRITE_ATTEMPTS = 3;

    struct Options {
        std::chrono::milliseconds RetryPause{100};  // after a failed control-file read or write
        std::chrono::milliseconds SweepPause{100};  // after each item directory of a deletion sweep
    };

    explicit FileSystemStore(std::string baseDirectory)
        : FileSystemStore(std::move(baseDirectory), Options{}) {}
    FileSystemStore(std::string baseDirectory, Options options);
    FileSystemStore(const FileSystemStore&) = delete;
    FileSystemStore& operator=(const FileSystemStore&) = delete;

    // Moves the file at item.Path into the item's directory and rewrites both control files.
    // Returns the stored file's full path, or "" (traced) when the item cannot be stored: an ItemId
    // that is not a plain name, a missing source, a file-system error.
    std::string Store(const StoreItem& item);

    // Records now as the last use (only when "lastused.txt" already exists) and returns the stored
    // file's path, or "" when it cannot be read.
    std::string GetPathToFile(const std::string& itemId);

    // Whether GetPathToFile names an existing file; false on any error.
    bool HasAsset(const std::string& assetUId);

    // Deletes every item whose recorded last use is earlier than `date`, pausing after each item
    // directory; items without a readable "lastused.txt" stay. Returns the number deleted. The lock
    // is held for each item's check and deletion, not across the pauses, so a long sweep never holds
    // a caller back for more than one item. A stop request ends the sweep early.
    int DeleteAssetsOlderThan(std::chrono::system_clock::time_point date, std::stop_token stop = {});

    int GetNumberOfAssets() const;

    const std::string& BaseDirectory() const { return mBaseDirectory; }

    void lock() { mLock.lock(); }
    void unlock() { mLock.unlock(); }
    bool try_lock() { return mLock.try_lock(); }

private:
    std::string ItemDirectory(const std::string& itemId) const;
    // Writes "lastused.txt" when forceCreate is set or the file exists; retried as the header says.
    void RecordLastUsed(const std::string& itemId, DateTime lastUsed, bool forceCreate);
    // The whole text of a control file; "" after the failed attempts.
    std::string ReadControlFile(const std::string& path) const;
    void Pause(std::chrono::milliseconds duration, const std::stop_token& stop) const;

    std::string mBaseDirectory;
    Options mOptions;
    std::recursive_mutex mLock;  // the store object's lock: guards the item directories
};

}  // namespace MobileAssetStore

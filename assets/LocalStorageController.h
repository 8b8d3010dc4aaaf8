#pragma once
// The app's entry point to downloaded content on the device: it sets up the asset store under the
// persistent data directory, answers whether a downloaded web asset is present and intact, and
// keeps a little bookkeeping over the asset store.
//
//   persistent/AssetStore/       the FileSystemStore
//   persistent/AssetStoreTemp/   downloads in progress; emptied at every start
//   persistent/WebAssetStore/UID/file name   web client, templates and pictures (HttpAssetDownloader)
//
// Main thread, except the clean-up threads, which touch only the asset store (under its lock).
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "asset_store/FileSystemStore.h"
#include "assets/Image.h"
#include "foundation/Component.h"
#include "platform/Clock.h"

namespace Lumaro::Client::Storage {

class LocalStorageController final : public Lumaro::Component {
public:
    static constexpr const char* AssetStoreBaseDir = "AssetStore";
    static constexpr const char* AssetStoreTempDir = "AssetStoreTemp";
    static constexpr const char* WebAssetStoreDir = "WebAssetStore";
    static constexpr int DelayBeforeStartDeletingOldAssets = 2000;  // milliseconds

    struct Options {
        std::chrono::milliseconds CleanUpDelay{DelayBeforeStartDeletingOldAssets};
        MobileAssetStore::FileSystemStore::Options Store{};
    };

    // The first instance registers itself, empties "AssetStoreTemp" and creates the store; a second
    // one made outside the registry does nothing (the registry makes none: SINGLE_INSTANCE). `clock` gives
    // "now" for stored items and the clean-up; it must outlive the controller.
    LocalStorageController(std::string persistentDataPath, const platform::IClock& clock)
        : LocalStorageController(std::move(persistentDataPath), clock, Options{}) {}
    LocalStorageController(std::string persistentDataPath, const platform::IClock& clock, Options options);
    ~LocalStorageController() override;
    LocalStorageController(const LocalStorageController&) = delete;
    LocalStorageController& operator=(const LocalStorageController&) = delete;

    static constexpr bool SINGLE_INSTANCE = true;
    void OnDestroy() override;  // stops the clean-up threads

    // The registered instance, or null.
    static LocalStorageController* Instance();

    // Whether persistent/WebAssetStore/uid/fileName exists and passes CheckFileIntegrity against
    // md5. False for a uid or file name that is not a plain name.
    bool HasWebAsset(const std::string& uid, const std::string& fileName, const std::string& md5) const;
    // False for no data; otherwise whether the Base64 text of the data's MD5 equals expectedMd5
    // exactly (case-sensitive).
    static bool CheckFileIntegrity(const std::optional<std::string_view>& data,
                                   const std::string& expectedMd5);

    MobileAssetStore::FileSystemStore& FileStore() { return mStore; }
    bool HasAsset(const std::string& assetId) { return mStore.HasAsset(assetId); }
    // Takes the downloaded file at fileName into the store, holding the store's lock; true when the
    // stored file exists.
    bool StoreDownloadedItem(const std::string& assetUid, const std::string& fileName);

    void AddAssetToList(int gameInstanceId, const std::string& assetTag, const std::string& assetUId);
    // The store's path for the recorded uid, or "" when none is recorded.
    std::string GetPathToAsset(int gameInstanceId, const std::string& assetTag);

    // The picture registered under the tag, or null (with a warning).
    ImageHandle GetImage(const std::string& tag) const;
    void AddImage(const std::string& tag, ImageHandle image);

    // On a new thread: waits CleanUpDelay, then deletes the items last used before now minus that
    // many days (nothing for 0 or less). Returns at once.
    void CleanUpOldAssets(int olderThanInDays);

    const std::string& PersistentDataPath() const { return mPersistentDataPath; }
    std::string WebAssetStorePath() const;
    std::string WebAssetPath(const std::string& uid, const std::string& fileName) const;
    std::string TempDirectoryPath() const;

private:
    std::string mPersistentDataPath;
    const platform::IClock& mClock;
    Options mOptions;
    bool mRegistered = false;
    MobileAssetStore::FileSystemStore mStore;
    std::map<int, std::map<std::string, std::string>> mAssetList;  // main thread
    std::map<std::string, ImageHandle> mTextures;                  // main thread
    std::mutex mThreadsLock;                                       // guards mCleanUpThreads
    std::vector<std::jthread> mCleanUpThreads;
};

}  // namespace Lumaro::Client::Storage

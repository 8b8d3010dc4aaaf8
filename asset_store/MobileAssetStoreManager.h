#pragma once
// The facade a game client uses: request an asset for a game instance and tag, ask whether all
// of an instance's assets are present, find an asset's path, request a game template package, and
// clean up old assets. The store lies in persistentDataPath/"AssetStore", downloads in progress in
// persistentDataPath/"AssetStoreTemp". The asset list (instance -> tag -> UID) lives in memory only.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "asset_store/AssetDownloader.h"
#include "asset_store/FileSystemStore.h"
#include "asset_store/HttpAssetDownloader.h"
#include "asset_store/TcpDownloader.h"

namespace MobileAssetStore {

struct MobileAssetStoreManagerOptions {
    std::chrono::milliseconds DeleteDelay{2000};  // before a clean-up starts
    FileSystemStore::Options Store;
    HttpAssetDownloader::Options Http;
    TcpDownloadTimeouts Tcp;
};

class MobileAssetStoreManager {
public:
    static constexpr const char* STORE_DIRECTORY = "AssetStore";
    static constexpr const char* TEMPORARY_DIRECTORY = "AssetStoreTemp";
    static constexpr const char* GAME_TEMPLATE_FILE_NAME = "gametemplate.zip";
    static constexpr int DELETE_DELAY_MS = 2000;

    using Options = MobileAssetStoreManagerOptions;

    // No downloader: RequestDownload answers only what the store already has.
    explicit MobileAssetStoreManager(const std::string& persistentDataPath, Options options = {});
    // The HTTP downloader posting to serverUri with apiKey.
    MobileAssetStoreManager(const std::string& persistentDataPath, const std::string& serverUri,
                            const std::string& apiKey, HttpAssetDownloader::HttpClientFactory httpFactory,
                            Options options = {});
    // The TCP downloader connecting to the host and port of serverUri ("tcp://host:port"; any
    // scheme is accepted), with at most maxThreads workers (negative: unlimited).
    MobileAssetStoreManager(const std::string& persistentDataPath, const std::string& serverUri,
                            int maxThreads, Options options = {});
    // Shuts down and waits for the clean-up thread.
    ~MobileAssetStoreManager();
    MobileAssetStoreManager(const MobileAssetStoreManager&) = delete;
    MobileAssetStoreManager& operator=(const MobileAssetStoreManager&) = delete;

    bool IsUsingTCP() const { return mUsingTcp; }

    // Records tag -> UID for the instance. When the store has the asset, calls
    // callback(uid, true, true) at once and returns false; otherwise queues the download (the
    // callback then runs on a worker thread) and returns true.
    bool RequestDownload(const std::string& assetUId, const std::string& assetFileName,
                         const std::string& assetTag, const std::string& assetMd5, int32_t gameInstanceId,
                         DownloadCompleted callback);
    bool HasAllAssetsForGameInstance(int32_t gameInstanceId);
    std::string GetPathToAsset(int32_t gameInstanceId, const std::string& assetTag);
    std::string GetAssetUId(int32_t gameInstanceId, const std::string& assetTag) const;
    std::string GetPathToAssetByUId(const std::string& assetUId);

    bool RequestDownloadGameTemplate(const std::string& gameTemplateUId, const std::string& gameTemplateMd5,
                                     DownloadCompleted callback);
    std::string GetPathToGameTemplate(const std::string& uid);
    bool HasGameTemplate(const std::string& uid);

    // Returns at once; a thread waits DeleteDelay, then (days > 0) deletes the assets last used
    // more than that many days ago. A newer call replaces a clean-up still waiting.
    void CleanUpOldAssets(int olderThanInDays);
    // Stops the downloader and any clean-up.
    void ShutDown();
    int GetNumberOfAssets() const;

    FileSystemStore& Store() { return mStore; }
    AssetDownloader* Downloader() { return mDownloader.get(); }
    const std::string& TemporaryDirectory() const { return mTemporaryDirectory; }
    // Clean-ups that have run to their end (for tests).
    int CleanUpsFinished() const;

    // Host and port of "scheme://host:port[/...]" or "host:port"; false when there is no port.
    static bool ParseHostAndPort(const std::string& uri, std::string& host, uint16_t& port);

private:
    bool Request(const std::string& uid, const std::string& fileName, const std::string& md5,
                 DownloadCompleted callback);

    Options mOptions;
    FileSystemStore mStore;
    std::string mTemporaryDirectory;
    std::unique_ptr<AssetDownloader> mDownloader;
    bool mUsingTcp = false;
    mutable std::mutex mListLock;  // guards mAssetList
    std::map<int32_t, std::map<std::string, std::string>> mAssetList;
    mutable std::mutex mCleanUpLock;  // guards the two below
    std::jthread mCleanUp;
    int mCleanUpsFinished = 0;
};

}  // namespace MobileAssetStore

#pragma once
// A downloader that fetches assets in the background and takes them into a FileSystemStore.
// Failed downloads are retried, never reported as failures; completions run on worker threads.
#include <string>

#include "asset_store/DownloadRequestItem.h"

namespace MobileAssetStore {

class AssetDownloader {
public:
    virtual ~AssetDownloader() = default;
    // Stops the worker threads and waits for them; requests still queued are not downloaded.
    virtual void Stop() = 0;
    virtual void RequestAssetDownload(const std::string& assetUId, const std::string& assetMd5,
                                      const std::string& assetFileName, DownloadCompleted callback) = 0;
};

}  // namespace MobileAssetStore

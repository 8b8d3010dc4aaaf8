#pragma once
// Downloads assets over the TCP asset protocol with up to a maximum number of TcpDownloader
// workers on one shared queue (a negative maximum: one new worker per request, each leaving as
// soon as it finds the queue empty). Workers come and go; Stop and the destructor stop every live
// worker and wait for it.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "asset_store/AssetDownloader.h"
#include "asset_store/FileSystemStore.h"
#include "asset_store/TcpDownloader.h"

namespace MobileAssetStore {

class TcpAssetDownloader final : public AssetDownloader {
public:
    TcpAssetDownloader(std::string host, uint16_t port, std::string temporaryDirectory,
                       FileSystemStore& store, int maxWorkers, TcpDownloader::Timeouts timeouts = {});
    // Empties the queue, then stops and joins the workers.
    ~TcpAssetDownloader() override;
    TcpAssetDownloader(const TcpAssetDownloader&) = delete;
    TcpAssetDownloader& operator=(const TcpAssetDownloader&) = delete;

    // Sets every live worker's stop flag and waits for each to finish its current request.
    void Stop() override;
    // Any thread. A UID or file name that cannot name a file is refused with a trace line.
    void RequestAssetDownload(const std::string& assetUId, const std::string& assetMd5,
                              const std::string& assetFileName, DownloadCompleted callback) override;

    size_t LiveWorkers() const;
    size_t Queued() const;
    bool Unlimited() const { return mUnlimited; }

private:
    void OnWorkerFinished(TcpDownloader& worker);
    // Joins and frees the workers that have ended.
    void Reap();

    std::string mHost;
    uint16_t mPort;
    std::string mTemporaryDirectory;
    FileSystemStore& mStore;
    int mMaxWorkers;
    bool mUnlimited;
    TcpDownloader::Timeouts mTimeouts;
    mutable TcpRequestQueue mQueue;
    mutable std::mutex mWorkersLock;  // guards the two lists
    std::vector<std::unique_ptr<TcpDownloader>> mLive;
    std::vector<std::unique_ptr<TcpDownloader>> mEnded;
};

}  // namespace MobileAssetStore

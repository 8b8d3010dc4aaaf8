/*
 * Shares asset requests out to worker threads through one queue. A request is queued first, and a
 * new worker starts only when there is no maximum or fewer than that many are counted in
 * mQueue.Accepting. A worker that ends moves itself from mLive to mEnded, and a later request or
 * Stop joins and frees it. The queue and the worker lists have separate locks, and no thread is
 * joined while either is held.
 */
#include "asset_store/TcpAssetDownloader.h"

#include <algorithm>
#include <filesystem>

#include "asset_store/Trace.h"

namespace MobileAssetStore {

namespace fs = std::filesystem;

TcpAssetDownloader::TcpAssetDownloader(std::string host, uint16_t port, std::string temporaryDirectory,
                                       FileSystemStore& store, int maxWorkers,
                                       TcpDownloader::Timeouts timeouts)
    : mHost(std::move(host)),
      mPort(port),
      mTemporaryDirectory(std::move(temporaryDirectory)),
      mStore(store),
      mMaxWorkers(maxWorkers),
      mUnlimited(maxWorkers < 0),
      mTimeouts(timeouts) {
    std::error_code ec;
    // Whatever is left in the directory is deleted, so nothing else may keep files there.
    if (fs::exists(mTemporaryDirectory, ec))
        fs::remove_all(mTemporaryDirectory, ec);
    fs::create_directories(mTemporaryDirectory, ec);
    if (ec)
        Trace::WriteLine("TcpAssetDownloader: cannot create " + mTemporaryDirectory + ": " + ec.message());
}

TcpAssetDownloader::~TcpAssetDownloader() {
    {
        std::lock_guard g(mQueue.Lock);
        mQueue.Items.clear();
    }
    Stop();
}

void TcpAssetDownloader::RequestAssetDownload(const std::string& assetUId, const std::string& assetMd5,
                                              const std::string& assetFileName, DownloadCompleted callback) {
    // Both names become part of the temporary file's path in TcpDownloader::Attempt. A refused
    // request returns without running its callback.
    if (!MobileAssetStoreHelper::IsPlainName(assetUId) ||
        !MobileAssetStoreHelper::IsPlainName(assetFileName)) {
        Trace::WriteLine(
            "TcpAssetDownloader: refusing a download whose UID or file name is not a plain name");
        return;
    }
    Reap();
    bool startWorker = false;
    {
        // The request is queued before a new worker can look at the queue.
        std::lock_guard g(mQueue.Lock);
        mQueue.Items.push_back(DownloadRequestItem{assetUId, assetMd5, assetFileName, std::move(callback)});
        // With a maximum of 2, two requests each start a worker; while both remain, a third finds
        // Accepting at 2 and just waits in the queue.
        if (mUnlimited || mQueue.Accepting < mMaxWorkers) {
            ++mQueue.Accepting;
            startWorker = true;
        }
    }
    if (!startWorker)
        return;
    auto worker = std::make_unique<TcpDownloader>(
        mQueue, mStore, mHost, mPort, mTemporaryDirectory,
        mUnlimited ? 0 : TcpDownloader::DEFAULT_MAX_IDLE_TIME_MS,
        [this](TcpDownloader& ended) { OnWorkerFinished(ended); }, mTimeouts);
    TcpDownloader& started = *worker;
    {
        // The worker must be listed before it starts, or a quick one could end before
        // OnWorkerFinished can find it.
        std::lock_guard g(mWorkersLock);
        mLive.push_back(std::move(worker));
    }
    started.Start();
}

void TcpAssetDownloader::OnWorkerFinished(TcpDownloader& worker) {
    std::lock_guard g(mWorkersLock);
    auto it = std::find_if(mLive.begin(), mLive.end(), [&](const auto& w) { return w.get() == &worker; });
    if (it == mLive.end())
        return;  // Stop has taken it already
    // This runs on the worker's own thread, which cannot join itself, so the object is kept for
    // Reap or Stop to free.
    mEnded.push_back(std::move(*it));
    mLive.erase(it);
}

void TcpAssetDownloader::Reap() {
    std::vector<std::unique_ptr<TcpDownloader>> ended;
    {
        std::lock_guard g(mWorkersLock);
        ended.swap(mEnded);
    }
    ended.clear();  // each joins its finished thread
}

void TcpAssetDownloader::Stop() {
    std::vector<std::unique_ptr<TcpDownloader>> workers;
    {
        std::lock_guard g(mWorkersLock);
        // The flags are all set before the first join, so the workers wind down side by side.
        for (auto& worker : mLive)
            worker->Stop();
        workers.swap(mLive);
        for (auto& worker : mEnded)
            workers.push_back(std::move(worker));
        mEnded.clear();
    }
    workers.clear();  // joins, outside the lock that the ending workers take
}

size_t TcpAssetDownloader::LiveWorkers() const {
    std::lock_guard g(mQueue.Lock);
    return static_cast<size_t>(std::max(0, mQueue.Accepting));
}

size_t TcpAssetDownloader::Queued() const {
    std::lock_guard g(mQueue.Lock);
    return mQueue.Items.size();
}

}  // namespace MobileAssetStore

/*
 * Answers requests for files the store already holds at once and queues the rest. Update moves at
 * most one request per call from mQueue to mRunning. Its completion checks the digest, renames the
 * file into the store and reports back, or passes the request to Retry, which queues it again or
 * reports failure. Callbacks find their attempt in mRunning by id, so removing the entry is enough
 * to make later ones do nothing. Queueing, starting and ending work all refresh the frame request,
 * which keeps Update running while something can start.
 */
#include "assets/HttpAssetDownloader.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "asset_store/MobileAssetStoreHelper.h"
#include "platform/Crypto.h"
#include "platform/Debug.h"
#include "platform/Files.h"

namespace Lumaro::Client::Networking::Download {

namespace fs = std::filesystem;
using MobileAssetStore::MobileAssetStoreHelper;

std::string QueuedDownload::ToString() const {
    return "AssetId: " + AssetId + ", FileName: " + FileName + ", MD5: " + Md5 + ", Url: " + Url +
           ", Attempts: " + std::to_string(NumberOfAttempts);
}

HttpAssetDownloader::HttpAssetDownloader(platform::IHttpClient& http,
                                         Storage::LocalStorageController& storage, platform::FrameLoop* loop)
    : mHttp(http), mStorage(storage), mLoop(loop) {}

// Callbacks bound through mLifetime capture this, so the guard is closed to drop those that arrive
// after the members are gone.
HttpAssetDownloader::~HttpAssetDownloader() {
    Stop();
    mLifetime.Close();
}

// Also lifts an earlier Stop. It zeroes the count without touching mRunning, so call it while
// nothing runs; otherwise later completions would take the count below 0. A limit of 0 starts
// nothing.
void HttpAssetDownloader::Init(int maxDownloads) {
    mActiveDownloads = 0;
    mMaxDownloads = maxDownloads;
    mStopped = false;
}

void HttpAssetDownloader::DownloadAsset(const Data::AssetData& asset, DownloadCallback callback) {
    // The check hashes the stored file, so one with the right name but another digest is fetched
    // again. A hit is not counted in the batch's progress.
    if (mStorage.HasWebAsset(asset.Uid, asset.FileName, asset.Md5)) {
        if (callback)
            callback(asset.FileName, asset.Uid, true, true);
        return;
    }
    Queue({asset.Uid, asset.FileName, asset.Md5, asset.StorageUrl, std::move(callback), 0});
}

void HttpAssetDownloader::DownloadWebAsset(const WebAssetInfo& assetInfo, DownloadCallback callback) {
    if (mStorage.HasWebAsset(assetInfo.Uid, assetInfo.Name, assetInfo.Md5)) {
        if (callback)
            callback(assetInfo.Name, assetInfo.Uid, true, true);
        return;
    }
    Queue({assetInfo.Uid, assetInfo.Name, assetInfo.Md5, assetInfo.Url, std::move(callback), 0});
}

// Both names become parts of paths, hence the check. It comes before the stop flag, so a bad name
// is reported even after Stop, while a good one is then dropped without a callback.
void HttpAssetDownloader::Queue(QueuedDownload download) {
    if (!MobileAssetStoreHelper::IsPlainName(download.AssetId) ||
        !MobileAssetStoreHelper::IsPlainName(download.FileName)) {
        platform::Debug::LogError(
            "HttpTemplateDownloader: refused a download whose UID or file name is not a plain "
            "name (" +
            download.ToString() + ")");
        if (download.Callback)
            download.Callback(download.FileName, download.AssetId, false, false);
        return;
    }
    if (mStopped)
        return;
    {
        std::lock_guard g(mQueueLock);
        mQueue.push_back(std::move(download));
    }
    // Counted here once per request; Retry puts entries back without passing through Queue, so a
    // second attempt does not raise the total.
    ++mProgress.FilesTotal;
    UpdateFrameRequest();
}

size_t HttpAssetDownloader::QueuedDownloads() const {
    std::lock_guard g(mQueueLock);
    return mQueue.size();
}

void HttpAssetDownloader::Update(float) {
    if (mStopped)
        return;
    if (mMaxDownloads == UNLIMITED || mActiveDownloads < mMaxDownloads) {
        std::optional<QueuedDownload> next;
        {
            // The entry is taken out under the lock but started after its release: Start raises
            // progress, and a listener that queues another download would lock this non-recursive
            // mutex again.
            std::lock_guard g(mQueueLock);
            auto it = FirstStartable();
            if (it != mQueue.end()) {
                next = std::move(*it);
                mQueue.erase(it);
            }
        }
        if (next)
            Start(std::move(*next));
    }
    UpdateFrameRequest();
}

// With UID A running and A, B queued, this returns B and the waiting A keeps its place. The
// iterator is good only until the queue changes, so the lock must be held until it has been used.
std::deque<QueuedDownload>::iterator HttpAssetDownloader::FirstStartable() {
    // A UID being fetched waits for that download to end: two copies never race for the same file,
    // and the later request is the one whose file stays.
    return std::find_if(mQueue.begin(), mQueue.end(), [&](const QueuedDownload& queued) {
        return std::none_of(mRunning.begin(), mRunning.end(), [&](const auto& running) {
            return running.second.request.AssetId == queued.AssetId;
        });
    });
}

void HttpAssetDownloader::Start(QueuedDownload download) {
    ++mActiveDownloads;
    ++download.NumberOfAttempts;
    const int id = mNextId++;
    std::error_code ec;
    fs::create_directories(mStorage.TempDirectoryPath(), ec);
    // Unique per attempt: the same UID may be queued twice, and several downloaders may share the
    // temporary directory.
    const std::string staging = (fs::path(mStorage.TempDirectoryPath()) /
                                 ("download-" + platform::NewGuid() + "-" + download.FileName))
                                    .string();

    platform::HttpRequest request = platform::HttpRequest::Get(download.Url);
    request.downloadPath = staging;
    // The id is looked up on each report instead of keeping a reference, because a completion or
    // Stop may have removed the entry by then.
    request.onProgress = mLifetime.Bind([this, id](uint64_t received, uint64_t expected) {
        auto it = mRunning.find(id);
        if (it == mRunning.end())
            return;
        it->second.received = received;
        it->second.expected = expected;
        RaiseProgress();
    });
    Running& running = mRunning[id];
    running.request = std::move(download);
    running.stagingPath = staging;
    running.handle = mHttp.Send(
        std::move(request),
        mLifetime.Bind([this, id](const platform::HttpResponse& response) { OnCompleted(id, response); }));
    RaiseProgress();
}

void HttpAssetDownloader::OnCompleted(int id, const platform::HttpResponse& response) {
    auto it = mRunning.find(id);
    if (it == mRunning.end())
        return;
    // Taken out of the map first, so that RaiseProgress does not count these bytes twice once
    // Finish adds them to mFinishedBytes, and so that the UID can be fetched again.
    Running running = std::move(it->second);
    mRunning.erase(it);
    std::error_code ec;
    // Lowered before Retry and Finish, so the frame request they lead to already sees the free
    // slot.
    --mActiveDownloads;
    QueuedDownload& request = running.request;
    if (!response.Ok()) {
        platform::Debug::LogWarning("HttpTemplateDownloader had an error while downloading from " +
                                    request.Url + ": " + response.error);
        fs::remove(running.stagingPath, ec);
        Retry(std::move(request));
        return;
    }
    // A body that was not streamed to the file (no content) is checked the same way.
    if (response.downloadPath.empty() &&
        !platform::Files::WriteAllAtomic(running.stagingPath, response.body)) {
        platform::Debug::LogError("HttpTemplateDownloader: cannot write " + running.stagingPath);
        Retry(std::move(request));
        return;
    }
    // The Base64 texts must match exactly; a file that cannot be read gives no digest and counts
    // as a mismatch.
    auto digest = platform::Md5Base64OfFile(running.stagingPath);
    if (!digest || *digest != request.Md5) {
        platform::Debug::LogWarning("HttpTemplateDownloader: the digest of " + request.Url + " is " +
                                    digest.value_or("unreadable") + ", expected " + request.Md5);
        fs::remove(running.stagingPath, ec);
        Retry(std::move(request));
        return;
    }
    // The size on disk replaces the last progress report. It has to be read before Place renames
    // the file away from this path.
    running.received = fs::file_size(running.stagingPath, ec);
    if (!Place(request, running.stagingPath)) {
        fs::remove(running.stagingPath, ec);
        Retry(std::move(request));
        return;
    }
    // Finish goes before the callback: it may reset the batch totals, and a download queued from
    // the callback must be counted after that reset, not wiped by it.
    Finish(running, true);
    if (request.Callback)
        request.Callback(request.FileName, request.AssetId, true, false);
    UpdateFrameRequest();
}

bool HttpAssetDownloader::Place(const QueuedDownload& download, const std::string& stagingPath) {
    const fs::path directory = fs::path(mStorage.WebAssetStorePath()) / download.AssetId;
    std::error_code ec;
    fs::create_directories(directory, ec);
    // Both steps share ec, so the rename is skipped when the directory cannot be made, and the
    // message below shows whichever error occurred.
    if (!ec)
        fs::rename(stagingPath, directory / download.FileName, ec);  // replaces an older file in one step
    if (ec) {
        platform::Debug::LogError("HttpTemplateDownloader: cannot store " +
                                  (directory / download.FileName).string() + ": " + ec.message());
        return false;
    }
    return true;
}

// Start has already raised the attempt count. With MAX_ATTEMPTS at 2, the first failure arrives
// with 1 and is queued again; the second arrives with 2 and is reported.
void HttpAssetDownloader::Retry(QueuedDownload download) {
    if (download.NumberOfAttempts >= MAX_ATTEMPTS) {
        // Finish reads the record only on success, so an empty one will do: the file counts as
        // done but adds no bytes.
        Running failed;
        Finish(failed, false);
        if (download.Callback)
            download.Callback(download.FileName, download.AssetId, false, false);
        UpdateFrameRequest();
        return;
    }
    platform::Debug::Log("HttpTemplateDownloader: Retrying download " + download.Url + "(" +
                         std::to_string(download.NumberOfAttempts) + ")");
    {
        std::lock_guard g(mQueueLock);
        mQueue.push_back(std::move(download));
    }
    // The failed attempt's bytes left the sums together with its mRunning entry, so the reported
    // total can fall here.
    RaiseProgress();
    UpdateFrameRequest();
}

void HttpAssetDownloader::Finish(const Running& running, bool success) {
    ++mProgress.FilesDone;
    if (success)
        mFinishedBytes += running.received;
    // Raised before the reset so that listeners see the final totals, such as 3 of 3 files.
    // Idleness is tested afterwards, so a listener that queues another download keeps the batch
    // open.
    RaiseProgress();
    bool idle = mRunning.empty();
    if (idle) {
        std::lock_guard g(mQueueLock);
        idle = mQueue.empty();
    }
    if (idle) {
        // The batch is over; the next request starts a new one.
        mProgress = {};
        mFinishedBytes = 0;
    }
}

void HttpAssetDownloader::RaiseProgress() {
    uint64_t received = mFinishedBytes;
    uint64_t expected = mFinishedBytes;
    for (const auto& [id, running] : mRunning) {
        received += running.received;
        // A size not yet announced is 0, so the received count takes its place. With 100 bytes
        // finished and 50 received, this gives 150 of 150; once a size of 200 is known, 150 of
        // 300.
        expected += std::max(running.expected, running.received);
    }
    mProgress.BytesReceived = received;
    mProgress.BytesExpected = expected;
    OnProgress.Raise(mProgress);
}

// A queue holding only UIDs that are already running asks for no frames; the completion that frees
// one calls this again.
void HttpAssetDownloader::UpdateFrameRequest() {
    if (!mLoop)
        return;
    bool startable = !mStopped && (mMaxDownloads == UNLIMITED || mActiveDownloads < mMaxDownloads);
    if (startable) {
        std::lock_guard g(mQueueLock);
        startable = FirstStartable() != mQueue.end();
    }
    if (startable && !mFrames.Active()) {
        // One download starts per frame, so a waiting one asks for the next frame at once rather
        // than at the display rate; the request ends when nothing more can start.
        mFrames = mLoop->RequestFrames(START_FRAME_INTERVAL);
    } else if (!startable) {
        mFrames.Release();
    }
}

// The flag is set before the aborts so that nothing they reach can queue or start more work. The
// loop walks a local map, which a completion arriving during Abort cannot change.
void HttpAssetDownloader::Stop() {
    mStopped = true;
    // Their completions find no entry and are dropped.
    auto running = std::exchange(mRunning, {});
    for (auto& [id, download] : running)
        download.handle.Abort();
    mActiveDownloads = 0;
    {
        std::lock_guard g(mQueueLock);
        mQueue.clear();
    }
    mFrames.Release();
}

}  // namespace Lumaro::Client::Networking::Download

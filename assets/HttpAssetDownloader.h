#pragma once
// The template downloader: fetches web client packages, game template packages and playlist
// pictures over HTTP, checks each against its MD5 digest and puts it into the web asset store
// (persistent/WebAssetStore/UID/file name). At most one download starts per frame, at most
// `maxDownloads` run at once (-1: no limit), and a failed download is tried once more. Downloads of
// one UID run one after the other, in the order they were queued.
//
// A download is received into the local storage's temporary directory, checked there and renamed
// into the store, so the store only ever holds complete, verified files.
//
// Main thread: requests, frames and callbacks. The one exception is a cache hit, which calls back at
// once on the caller's thread. The queue is locked for adding, re-queueing and clearing.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "assets/AssetManifestData.h"
#include "assets/LocalStorageController.h"
#include "assets/WebAssetInfo.h"
#include "foundation/Event.h"
#include "platform/FrameLoop.h"
#include "platform/HttpClient.h"
#include "platform/Lifetime.h"

namespace Lumaro::Client::Networking::Download {

// (file name, UID, success, fromCache)
using DownloadCallback =
    std::function<void(const std::string& fileName, const std::string& uid, bool success, bool fromCache)>;

struct QueuedDownload {
    std::string AssetId;
    std::string FileName;
    std::string Md5;
    std::string Url;
    DownloadCallback Callback;  // may be empty
    int32_t NumberOfAttempts = 0;

    std::string ToString() const;
};

// Progress of the current batch: everything queued since the downloader was last idle. Bytes count
// finished files and what the running ones received so far; expected bytes grow as running
// downloads announce their sizes.
struct DownloadProgress {
    uint64_t BytesReceived = 0;
    uint64_t BytesExpected = 0;
    int FilesDone = 0;
    int FilesTotal = 0;
};

class HttpAssetDownloader final : public platform::IFrameListener {
public:
    static constexpr int MAX_ATTEMPTS = 2;
    static constexpr double START_FRAME_INTERVAL = 0.001;  // seconds
    static constexpr int UNLIMITED = -1;

    // `loop`, when given, is asked for frames while queued downloads could start.
    HttpAssetDownloader(platform::IHttpClient& http, Storage::LocalStorageController& storage,
                        platform::FrameLoop* loop = nullptr);
    ~HttpAssetDownloader() override;
    HttpAssetDownloader(const HttpAssetDownloader&) = delete;
    HttpAssetDownloader& operator=(const HttpAssetDownloader&) = delete;

    void Init(int maxDownloads);

    // Calls back (true, fromCache) at once when the store already holds the file with that digest;
    // otherwise queues the download. A UID or file name that is not a plain name fails at once.
    void DownloadAsset(const Data::AssetData& asset, DownloadCallback callback);
    void DownloadWebAsset(const WebAssetInfo& assetInfo, DownloadCallback callback);

    // Starts at most one queued download.
    void Update(float dt) override;

    // When the app quits: aborts the running downloads and empties the queue; no callback runs.
    void Stop();

    int ActiveDownloads() const { return mActiveDownloads; }
    int MaxDownloads() const { return mMaxDownloads; }
    size_t QueuedDownloads() const;
    DownloadProgress Progress() const { return mProgress; }

    // Raised on the main thread when a download starts, receives data or ends.
    Lumaro::Event<const DownloadProgress&> OnProgress;

private:
    struct Running {
        QueuedDownload request;
        platform::HttpRequestHandle handle;
        std::string stagingPath;
        uint64_t received = 0;
        uint64_t expected = 0;
    };

    void Queue(QueuedDownload download);
    // The first queued download whose UID is not being fetched; call with mQueueLock held.
    std::deque<QueuedDownload>::iterator FirstStartable();
    void Start(QueuedDownload download);
    void OnCompleted(int id, const platform::HttpResponse& response);
    // Counts the attempt as failed: re-queues it, or reports failure after the last attempt.
    void Retry(QueuedDownload download);
    // Moves the verified file into the store; false (logged) when it cannot.
    bool Place(const QueuedDownload& download, const std::string& stagingPath);
    void Finish(const Running& running, bool success);
    void RaiseProgress();
    void UpdateFrameRequest();

    platform::IHttpClient& mHttp;
    Storage::LocalStorageController& mStorage;
    platform::FrameLoop* mLoop;
    platform::LifetimeGuard mLifetime;  // completions of a destroyed downloader are dropped

    mutable std::mutex mQueueLock;  // guards mQueue
    std::deque<QueuedDownload> mQueue;

    std::map<int, Running> mRunning;  // main thread
    int mNextId = 1;
    int mActiveDownloads = 0;
    int mMaxDownloads = 3;
    bool mStopped = false;
    platform::FrameRequest mFrames;

    DownloadProgress mProgress;   // of the current batch
    uint64_t mFinishedBytes = 0;  // bytes of the batch's finished downloads
};

}  // namespace Lumaro::Client::Networking::Download

#pragma once
// One worker of the TCP asset downloader: takes requests from the shared queue, fetches each over
// its own connection (TcpAssetProtocol), checks its MD5 and takes it into the store under the store
// object's lock. Two attempts per turn; then the request goes back to the end of the queue. The
// worker ends when it has been idle for MaxIdleTime in total or when stopped.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "asset_store/DownloadRequestItem.h"
#include "asset_store/FileSystemStore.h"

namespace MobileAssetStore {

// The queue the workers of one downloader share. `Accepting` counts the workers that will still
// look at the queue; it changes only under `Lock`, so a request is never queued for a worker that
// has already decided to leave.
struct TcpRequestQueue {
    std::mutex Lock;  // guards the two below
    std::deque<DownloadRequestItem> Items;
    int Accepting = 0;
};

struct TcpDownloadTimeouts {
    std::chrono::milliseconds Connect{10000};
    std::chrono::milliseconds Read{30000};  // longest silence of the server
};

class TcpDownloader {
public:
    static constexpr int MAX_ATTEMPTS = 2;
    static constexpr int DEFAULT_MAX_IDLE_TIME_MS = 10000;

    using Timeouts = TcpDownloadTimeouts;
    using FinishedCallback = std::function<void(TcpDownloader& worker)>;

    TcpDownloader(TcpRequestQueue& queue, FileSystemStore& store, std::string host, uint16_t port,
                  std::string temporaryDirectory, int maxIdleTimeMs, FinishedCallback finished,
                  Timeouts timeouts = {});
    // Joins the thread (after Stop it ends once its current request is done).
    ~TcpDownloader();
    TcpDownloader(const TcpDownloader&) = delete;
    TcpDownloader& operator=(const TcpDownloader&) = delete;

    // The caller has counted this worker in the queue's Accepting.
    void Start();
    void Stop();
    void Join();

    int Id() const { return mId; }
    int MaxIdleTime() const { return mMaxIdleTime; }
    // Process-wide: workers created so far.
    static int Created() { return sNextId.load(); }

private:
    void Run();
    void Download(DownloadRequestItem request);
    bool Attempt(const DownloadRequestItem& request);
    bool Fetch(const DownloadRequestItem& request, const std::string& temporaryFile);

    static std::atomic<int> sNextId;
    const int mId;
    const int mMaxIdleTime;
    TcpRequestQueue& mQueue;
    FileSystemStore& mStore;
    std::string mHost;
    uint16_t mPort;
    std::string mTemporaryDirectory;
    FinishedCallback mFinished;
    Timeouts mTimeouts;
    std::mutex mStopLock;  // guards mStop for the idle wait
    std::condition_variable mStopCv;
    bool mStop = false;
    std::thread mThread;
};

}  // namespace MobileAssetStore

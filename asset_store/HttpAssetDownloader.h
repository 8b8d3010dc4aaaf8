#pragma once
// Downloads assets with a form POST to the asset server ("api_key" and "content" = the
// percent-encoded {"uid": "UID"}) on one worker thread, checks each file's MD5 against the expected
// digest and takes it into the store. A failed item is requested again after a pause, without
// limit. The HTTP client is made by the factory with the downloader's own completion queue, which
// the worker runs, so completions never need the app's main loop.
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "asset_store/AssetDownloader.h"
#include "asset_store/AsyncRequestData.h"
#include "asset_store/FileSystemStore.h"
#include "platform/HttpClient.h"
#include "platform/TaskController.h"

namespace MobileAssetStore {

struct HttpAssetDownloaderOptions {
    std::chrono::milliseconds DownloadWait{30000};  // longest wait for one download
    std::chrono::milliseconds FailurePause{1000};   // after a failed download
    std::chrono::milliseconds ItemPause{10};        // between queue items
};

class HttpAssetDownloader final : public AssetDownloader {
public:
    static constexpr const char* METHOD = "POST";
    static constexpr const char* CONTENT_TYPE = "application/x-www-form-urlencoded";
    static constexpr const char* API_KEY_FIELD = "api_key";
    static constexpr const char* CONTENT_FIELD = "content";
    static constexpr int CONNECTION_TIMEOUT_MS = 10000;
    static constexpr size_t COPY_BUFFER_SIZE = 32768;

    using Options = HttpAssetDownloaderOptions;
    // Makes the HTTP client whose completions go to `completions` (connection time-out
    // CONNECTION_TIMEOUT_MS, no proxy).
    using HttpClientFactory =
        std::function<std::unique_ptr<platform::IHttpClient>(platform::TaskController& completions)>;

    HttpAssetDownloader(std::string serverUri, std::string apiKey, std::string temporaryDirectory,
                        FileSystemStore& store, HttpClientFactory factory)
        : HttpAssetDownloader(std::move(serverUri), std::move(apiKey), std::move(temporaryDirectory), store,
                              std::move(factory), Options{}) {}
    HttpAssetDownloader(std::string serverUri, std::string apiKey, std::string temporaryDirectory,
                        FileSystemStore& store, HttpClientFactory factory, Options options);
    ~HttpAssetDownloader() override;
    HttpAssetDownloader(const HttpAssetDownloader&) = delete;
    HttpAssetDownloader& operator=(const HttpAssetDownloader&) = delete;

    void Stop() override;
    // Any thread. A UID or file name that cannot name a file is refused with a trace line.
    void RequestAssetDownload(const std::string& assetUId, const std::string& assetMd5,
                              const std::string& assetFileName, DownloadCompleted callback) override;

    // The form body for a UID: "api_key=KEY&content=" + percent-encoded {"uid": "UID"}.
    static std::string FormBody(const std::string& apiKey, const std::string& uid);
    size_t Queued() const;
    // Downloads attempted so far (for tests and diagnostics).
    int Attempts() const { return mAttempts.load(); }

private:
    void Run();
    void RunOneItem();
    bool Download(const DownloadRequestItem& item, std::string& temporaryFile);
    bool StoreFile(const DownloadRequestItem& item, const std::string& temporaryFile);
    // Waits, running completions, until `done` holds or the deadline passes; false on the deadline.
    bool WaitRunningCompletions(AsyncRequestData& data, std::chrono::steady_clock::time_point deadline);
    // Sleeps unless stopped; false when stopped.
    bool Pause(std::chrono::milliseconds duration);

    std::string mServerUri, mApiKey, mTemporaryDirectory;
    FileSystemStore& mStore;
    Options mOptions;
    platform::TaskController mCompletions;  // run by the worker thread
    std::unique_ptr<platform::IHttpClient> mHttp;
    mutable std::mutex mQueueLock;  // guards mQueue and mRunning
    std::deque<DownloadRequestItem> mQueue;
    bool mRunning = true;
    std::condition_variable mWake;                 // the wake-up event: a request, a completion or Stop
    bool mWoken = false;                           // guarded by mQueueLock
    std::array<char, COPY_BUFFER_SIZE> mBuffer{};  // worker only
    std::atomic<int> mAttempts{0};
    std::thread mWorker;
};

}  // namespace MobileAssetStore

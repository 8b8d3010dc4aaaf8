/*
 * Runs one worker thread that takes queued assets in turn: a POST for the bytes, a temporary file,
 * an MD5 check, then the hand-over to the store. Callers append to the queue and set a wake flag;
 * queue, flag and running state share mQueueLock, and HTTP completions raise the same flag. While
 * it waits for a response, the worker runs those completions itself. A failed item loses its
 * temporary file and returns to the back of the queue after a pause. Stopping cuts the waits short
 * and joins the worker, with no restart.
 */
#include "asset_store/HttpAssetDownloader.h"

#include <filesystem>

#include "asset_store/Trace.h"
#include "platform/Crypto.h"
#include "platform/Text.h"

namespace MobileAssetStore {

namespace fs = std::filesystem;

namespace {

void ResetDirectory(const std::string& directory) {
    std::error_code ec;
    if (fs::exists(directory, ec))
        fs::remove_all(directory, ec);
    fs::create_directories(directory, ec);
    if (ec)
        Trace::WriteLine("HttpAssetDownloader: cannot create " + directory + ": " + ec.message());
}

}  // namespace

HttpAssetDownloader::HttpAssetDownloader(std::string serverUri, std::string apiKey,
                                         std::string temporaryDirectory, FileSystemStore& store,
                                         HttpClientFactory factory, Options options)
    : mServerUri(std::move(serverUri)),
      mApiKey(std::move(apiKey)),
      mTemporaryDirectory(std::move(temporaryDirectory)),
      mStore(store),
      mOptions(options) {
    // The flag is set under mQueueLock so that a wake-up landing between the worker's test of
    // mWoken and its sleep is not lost.
    mCompletions.SetWakeHandler([this] {
        {
            std::lock_guard g(mQueueLock);
            mWoken = true;
        }
        mWake.notify_all();
    });
    mHttp = factory ? factory(mCompletions) : nullptr;
    try {
        // The worker can start before the directory is reset: the queue stays empty until the
        // constructor has returned, so no download writes there yet.
        mWorker = std::thread([this] { Run(); });
    } catch (const std::exception& e) {
        Trace::WriteLine(std::string("HttpAssetDownloader: cannot start the worker: ") + e.what());
    }
    ResetDirectory(mTemporaryDirectory);
}

HttpAssetDownloader::~HttpAssetDownloader() {
    // The worker uses the client and runs mCompletions, so it is joined first; the handler goes
    // before the client, whose late completions then no longer set the flag.
    Stop();
    mCompletions.SetWakeHandler({});
    mHttp.reset();
}

void HttpAssetDownloader::Stop() {
    {
        std::lock_guard g(mQueueLock);
        mRunning = false;
        mWoken = true;
    }
    mWake.notify_all();
    // A completed callback runs on the worker, and a thread cannot join itself; Stop called from
    // there just clears mRunning and leaves the join to a later call.
    if (mWorker.joinable() && mWorker.get_id() != std::this_thread::get_id())
        mWorker.join();
}

std::string HttpAssetDownloader::FormBody(const std::string& apiKey, const std::string& uid) {
    const std::string content = "{\"uid\": \"" + uid + "\"}";
    return std::string(API_KEY_FIELD) + "=" + apiKey + "&" + CONTENT_FIELD + "=" +
           platform::PercentEncode(content);
}

size_t HttpAssetDownloader::Queued() const {
    std::lock_guard g(mQueueLock);
    return mQueue.size();
}

void HttpAssetDownloader::RequestAssetDownload(const std::string& assetUId, const std::string& assetMd5,
                                               const std::string& assetFileName, DownloadCompleted callback) {
    // Both names become part of the temporary file's name. The callback of a refused request is
    // not called.
    if (!MobileAssetStoreHelper::IsPlainName(assetUId) ||
        !MobileAssetStoreHelper::IsPlainName(assetFileName)) {
        Trace::WriteLine(
            "HttpAssetDownloader: refusing a download whose UID or file name is not a plain name");
        return;
    }
    {
        std::lock_guard g(mQueueLock);
        mQueue.push_back(DownloadRequestItem{assetUId, assetMd5, assetFileName, std::move(callback)});
        mWoken = true;
    }
    mWake.notify_all();
}

bool HttpAssetDownloader::Pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mQueueLock);
    // The predicate ignores mWoken, so a new request or a completion does not shorten the pause;
    // wait_for gives false once the full time has passed, hence the negation.
    return !mWake.wait_for(lock, duration, [&] { return !mRunning; });
}

void HttpAssetDownloader::Run() {
    for (;;) {
        {
            std::unique_lock lock(mQueueLock);
            mWake.wait(lock, [&] { return mWoken; });
            // Cleared before the queue is looked at: a request that arrives during the drain sets
            // it again, which costs at most an empty pass, whereas clearing it afterwards could
            // lose the request.
            mWoken = false;
            if (!mRunning)
                break;
        }
        mCompletions.Update();  // completions of abandoned requests
        for (;;) {
            {
                std::lock_guard g(mQueueLock);
                if (mQueue.empty() || !mRunning)
                    break;
            }
            RunOneItem();
            if (!Pause(mOptions.ItemPause))
                break;
        }
        std::lock_guard g(mQueueLock);
        if (!mRunning)
            break;
    }
}

void HttpAssetDownloader::RunOneItem() {
    DownloadRequestItem item;
    {
        std::lock_guard g(mQueueLock);
        if (mQueue.empty())
            return;
        item = std::move(mQueue.front());
        mQueue.pop_front();
    }
    std::string temporaryFile;
    bool ok = false;
    try {
        ok = Download(item, temporaryFile) && StoreFile(item, temporaryFile);
    } catch (const std::exception& e) {
        Trace::WriteLine(std::string("HttpAssetDownloader: download failed: ") + e.what());
        ok = false;
    }
    if (ok) {
        if (item.Completed)
            item.Completed(item.AssetUId, true, false);
        return;
    }
    // A file that failed its check never stays behind.
    std::error_code ec;
    if (!temporaryFile.empty())
        fs::remove(temporaryFile, ec);
    if (!Pause(mOptions.FailurePause))
        return;
    std::lock_guard g(mQueueLock);
    // At the back, so that one failing asset does not hold up the rest. With the default options
    // the next attempt comes at least 1010 ms after the failure: 1000 here and 10 between items.
    if (mRunning)
        mQueue.push_back(std::move(item));
}

bool HttpAssetDownloader::WaitRunningCompletions(AsyncRequestData& data,
                                                 std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Completions run before the event is tested, since they are what sets it. A wake-up after
        // Update leaves mWoken true, so the wait below returns at once and Update runs again.
        mCompletions.Update();
        if (data.DownloadEvent.WaitFor(std::chrono::milliseconds(0)))
            return true;
        std::unique_lock lock(mQueueLock);
        if (!mRunning)
            return false;
        if (!mWake.wait_until(lock, deadline, [&] { return mWoken || !mRunning; }))
            return false;
        // The wake-up may have been a new request's; Run still finds that item, as it drains the
        // queue until it is empty.
        mWoken = false;
    }
}

bool HttpAssetDownloader::Download(const DownloadRequestItem& item, std::string& temporaryFile) {
    ++mAttempts;
    if (!mHttp)
        return false;
    temporaryFile = (fs::path(mTemporaryDirectory) / (item.AssetUId + "_" + item.FileName)).string();
    auto data = std::make_shared<AsyncRequestData>();
    data->DestinationStream.open(temporaryFile, std::ios::binary | std::ios::trunc);
    if (!data->DestinationStream) {
        Trace::WriteLine("HttpAssetDownloader: cannot create " + temporaryFile);
        return false;
    }
    data->RequestData = FormBody(mApiKey, item.AssetUId);
    platform::HttpRequest request = platform::HttpRequest::Post(mServerUri, data->RequestData, CONTENT_TYPE);
    request.timeoutSeconds = std::chrono::duration<double>(mOptions.DownloadWait).count();
    std::weak_ptr<AsyncRequestData> weak = data;
    data->Request = mHttp->Send(std::move(request), [weak](const platform::HttpResponse& response) {
        auto shared = weak.lock();
        if (!shared)
            return;
        {
            std::lock_guard g(shared->ResponseLock);
            if (shared->Abandoned)
                return;
            shared->Response = response;
        }
        shared->DownloadEvent.Set();
    });
    const bool ended =
        WaitRunningCompletions(*data, std::chrono::steady_clock::now() + mOptions.DownloadWait);
    std::optional<platform::HttpResponse> response;
    {
        std::lock_guard g(data->ResponseLock);
        // The lock settles the race at the deadline: a response stored before this point is still
        // used, and a later one sees Abandoned and is dropped.
        if (!ended)
            data->Abandoned = true;
        response = std::move(data->Response);
    }
    if (!ended) {
        data->Request.Abort();
        Trace::WriteLine("HttpAssetDownloader: the download of " + item.AssetUId + " took too long");
    }
    // A body of 70000 bytes is written as 32768, 32768 and 4464. Without a response, or with a
    // status outside 200 to 226, the file stays empty and the digest check decides.
    if (response && response->statusCode >= 200 && response->statusCode <= 226) {
        const std::string& body = response->body;
        for (size_t at = 0; at < body.size(); at += COPY_BUFFER_SIZE) {
            const size_t n = std::min(COPY_BUFFER_SIZE, body.size() - at);
            std::copy_n(body.data() + at, n, mBuffer.data());
            data->DestinationStream.write(mBuffer.data(), static_cast<std::streamsize>(n));
        }
    }
    data->DestinationStream.close();
    std::error_code ec;
    if (!fs::exists(temporaryFile, ec))
        return false;
    const auto digest = platform::Md5Base64OfFile(temporaryFile);
    if (!digest || *digest != item.ExpectedMd5) {
        Trace::WriteLine("HttpAssetDownloader: " + item.AssetUId + " does not match its digest");
        return false;
    }
    return true;
}

bool HttpAssetDownloader::StoreFile(const DownloadRequestItem& item, const std::string& temporaryFile) {
    // Held across both steps so that no sweep deletes the item between Store and the existence
    // test; Store takes the recursive lock again.
    std::lock_guard storeLock(mStore);
    const std::string stored =
        mStore.Store(StoreItem{item.AssetUId, temporaryFile, std::chrono::system_clock::now()});
    std::error_code ec;
    return !stored.empty() && fs::exists(stored, ec);
}

}  // namespace MobileAssetStore

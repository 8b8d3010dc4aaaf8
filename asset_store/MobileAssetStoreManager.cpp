/*
 * Ties together the asset store, a downloader (HTTP or TCP, by constructor) and a delayed clean-up
 * thread. A request asks the store first: what is already there is reported through the callback
 * at once, and the rest goes to the downloader, which is given the same store. Assets of a game
 * instance are also listed by tag under mListLock, so that paths can be found by instance and tag.
 * Shutting down stops the downloader, then the clean-up thread.
 */
#include "asset_store/MobileAssetStoreManager.h"

#include <condition_variable>
#include <filesystem>

#include "asset_store/TcpAssetDownloader.h"
#include "asset_store/Trace.h"

namespace MobileAssetStore {

namespace fs = std::filesystem;

namespace {

std::string Under(const std::string& base, const char* name) {
    return (fs::path(base) / name).string();
}

}  // namespace

MobileAssetStoreManager::MobileAssetStoreManager(const std::string& persistentDataPath, Options options)
    : mOptions(options),
      mStore(Under(persistentDataPath, STORE_DIRECTORY), options.Store),
      mTemporaryDirectory(Under(persistentDataPath, TEMPORARY_DIRECTORY)) {}

MobileAssetStoreManager::MobileAssetStoreManager(const std::string& persistentDataPath,
                                                 const std::string& serverUri, const std::string& apiKey,
                                                 HttpAssetDownloader::HttpClientFactory httpFactory,
                                                 Options options)
    : MobileAssetStoreManager(persistentDataPath, options) {
    // The delegated constructor has finished by now, so the object counts as constructed: an
    // exception from here on runs the destructor and with it ShutDown, which allows for an empty
    // mDownloader.
    mDownloader = std::make_unique<HttpAssetDownloader>(serverUri, apiKey, mTemporaryDirectory, mStore,
                                                        std::move(httpFactory), options.Http);
}

MobileAssetStoreManager::MobileAssetStoreManager(const std::string& persistentDataPath,
                                                 const std::string& serverUri, int maxThreads,
                                                 Options options)
    : MobileAssetStoreManager(persistentDataPath, options) {
    std::string host;
    uint16_t port = 0;
    if (!ParseHostAndPort(serverUri, host, port)) {
        Trace::WriteLine("MobileAssetStoreManager: no host and port in the asset server address");
        return;
    }
    mDownloader = std::make_unique<TcpAssetDownloader>(host, port, mTemporaryDirectory, mStore, maxThreads,
                                                       options.Tcp);
    mUsingTcp = true;
}

MobileAssetStoreManager::~MobileAssetStoreManager() {
    ShutDown();
}

bool MobileAssetStoreManager::ParseHostAndPort(const std::string& uri, std::string& host, uint16_t& port) {
    std::string rest = uri;
    if (const size_t scheme = rest.find("://"); scheme != std::string::npos)
        rest = rest.substr(scheme + 3);
    rest = rest.substr(0, rest.find('/'));
    std::string portText;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return false;
        host = rest.substr(1, close - 1);
        portText = rest.substr(close + 2);
    } else {
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos)
            return false;
        host = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
    }
    // At most five digits keep the value below 100000, so the sum in the loop cannot overflow
    // before the range test.
    if (host.empty() || portText.empty() || portText.size() > 5)
        return false;
    unsigned value = 0;
    for (char c : portText) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

bool MobileAssetStoreManager::Request(const std::string& uid, const std::string& fileName,
                                      const std::string& md5, DownloadCompleted callback) {
    if (mStore.HasAsset(uid)) {
        // Runs on the caller's thread before Request returns. The last argument tells an asset
        // found in the store from one just downloaded, for which HttpAssetDownloader passes false.
        if (callback)
            callback(uid, true, true);
        return false;
    }
    if (mDownloader)
        mDownloader->RequestAssetDownload(uid, md5, fileName, std::move(callback));
    return true;
}

bool MobileAssetStoreManager::RequestDownload(const std::string& assetUId, const std::string& assetFileName,
                                              const std::string& assetTag, const std::string& assetMd5,
                                              int32_t gameInstanceId, DownloadCompleted callback) {
    {
        // Listed before the request, so that a callback run at once already finds the tag, and
        // unlocked before it, so that such a callback can query the list. A repeated tag takes the
        // new UID.
        std::lock_guard g(mListLock);
        mAssetList[gameInstanceId][assetTag] = assetUId;
    }
    return Request(assetUId, assetFileName, assetMd5, std::move(callback));
}

bool MobileAssetStoreManager::HasAllAssetsForGameInstance(int32_t gameInstanceId) {
    // The UIDs are copied out so that mListLock is not held during the store's file access. An
    // instance with no list counts as complete.
    std::vector<std::string> uids;
    {
        std::lock_guard g(mListLock);
        auto it = mAssetList.find(gameInstanceId);
        if (it == mAssetList.end())
            return true;
        for (const auto& [tag, uid] : it->second)
            uids.push_back(uid);
    }
    for (const auto& uid : uids) {
        if (!mStore.HasAsset(uid))
            return false;
    }
    return true;
}

std::string MobileAssetStoreManager::GetAssetUId(int32_t gameInstanceId, const std::string& assetTag) const {
    std::lock_guard g(mListLock);
    auto it = mAssetList.find(gameInstanceId);
    if (it == mAssetList.end())
        return {};
    auto tag = it->second.find(assetTag);
    return tag == it->second.end() ? std::string() : tag->second;
}

std::string MobileAssetStoreManager::GetPathToAsset(int32_t gameInstanceId, const std::string& assetTag) {
    const std::string uid = GetAssetUId(gameInstanceId, assetTag);
    return uid.empty() ? std::string() : mStore.GetPathToFile(uid);
}

std::string MobileAssetStoreManager::GetPathToAssetByUId(const std::string& assetUId) {
    return mStore.GetPathToFile(assetUId);
}

// Templates go by UID alone: they are not entered in mAssetList, so HasAllAssetsForGameInstance
// does not count them.
bool MobileAssetStoreManager::RequestDownloadGameTemplate(const std::string& gameTemplateUId,
                                                          const std::string& gameTemplateMd5,
                                                          DownloadCompleted callback) {
    return Request(gameTemplateUId, GAME_TEMPLATE_FILE_NAME, gameTemplateMd5, std::move(callback));
}

std::string MobileAssetStoreManager::GetPathToGameTemplate(const std::string& uid) {
    return mStore.GetPathToFile(uid);
}

bool MobileAssetStoreManager::HasGameTemplate(const std::string& uid) {
    return mStore.HasAsset(uid);
}

void MobileAssetStoreManager::CleanUpOldAssets(int olderThanInDays) {
    // Joining the earlier thread under mCleanUpLock would deadlock, since a sweep takes that lock
    // to count itself. The caller still waits for that thread to end.
    std::jthread previous;
    std::lock_guard g(mCleanUpLock);
    previous = std::move(mCleanUp);
    mCleanUp = std::jthread([this, olderThanInDays](std::stop_token stop) {
        // Late, so the sweep does not compete with start-up.
        std::mutex waitLock;
        std::condition_variable_any wake;
        std::unique_lock lock(waitLock);
        // The predicate stays false, so the wait ends when DeleteDelay runs out or when a stop
        // request wakes it.
        wake.wait_for(lock, stop, mOptions.DeleteDelay, [] { return false; });
        if (stop.stop_requested())
            return;
        // Zero or negative days delete nothing. With 30 the limit lies 720 hours before the end of
        // the delay, not before the call.
        if (olderThanInDays > 0) {
            const auto before = std::chrono::system_clock::now() - std::chrono::hours(24) * olderThanInDays;
            mStore.DeleteAssetsOlderThan(before, stop);
        }
        std::lock_guard done(mCleanUpLock);
        // Also counts a sweep cut short by a stop; one stopped during the delay has returned
        // above.
        ++mCleanUpsFinished;
    });
    // `previous` is stopped and joined after the lock is released (declared before the guard).
}

int MobileAssetStoreManager::CleanUpsFinished() const {
    std::lock_guard g(mCleanUpLock);
    return mCleanUpsFinished;
}

void MobileAssetStoreManager::ShutDown() {
    if (mDownloader)
        mDownloader->Stop();
    // A second call, such as the destructor's after an explicit ShutDown, finds mCleanUp empty and
    // has no thread to join.
    std::jthread cleanUp;
    {
        std::lock_guard g(mCleanUpLock);
        cleanUp = std::move(mCleanUp);
    }
    // Requests the stop and joins, outside the lock the thread takes at its end.
}

int MobileAssetStoreManager::GetNumberOfAssets() const {
    return mStore.GetNumberOfAssets();
}

}  // namespace MobileAssetStore

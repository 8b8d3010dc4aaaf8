/*
 * Manages the download directories under the persistent data path, the asset store and two
 * in-memory lookups. The first instance claims gInstance and empties the temporary directory. Web
 * assets are checked straight on disk by digest, while other items go through mStore. mAssetList
 * leads from a game instance and tag to a UID, which mStore turns into a path, so AddAssetToList
 * has to come before GetPathToAsset. Clean-up threads use this object, so OnDestroy joins them
 * before its members go.
 */
#include "assets/LocalStorageController.h"

#include <condition_variable>
#include <filesystem>
#include <system_error>

#include "asset_store/MobileAssetStoreHelper.h"
#include "platform/Crypto.h"
#include "platform/Debug.h"

namespace Lumaro::Client::Storage {

namespace fs = std::filesystem;
using MobileAssetStore::MobileAssetStoreHelper;

namespace {
std::atomic<LocalStorageController*> gInstance{nullptr};
}

LocalStorageController::LocalStorageController(std::string persistentDataPath, const platform::IClock& clock,
                                               Options options)
    : mPersistentDataPath(std::move(persistentDataPath)),
      mClock(clock),
      mOptions(options),
      mStore((fs::path(mPersistentDataPath) / AssetStoreBaseDir).string(), options.Store) {
    LocalStorageController* expected = nullptr;
    // Only the instance that finds null here goes on. A later one must not empty the temporary
    // directory, where downloads of the first may be in progress.
    if (!gInstance.compare_exchange_strong(expected, this))
        return;
    mRegistered = true;
    std::error_code ec;
    const fs::path temp = TempDirectoryPath();
    fs::remove_all(temp, ec);
    if (ec)
        platform::Debug::LogError("LocalStorageController: cannot empty " + temp.string() + ": " +
                                  ec.message());
    fs::create_directories(temp, ec);
    if (ec)
        platform::Debug::LogError("LocalStorageController: cannot create " + temp.string() + ": " +
                                  ec.message());
}

// OnDestroy may already have run; it then finds an empty list and does nothing. The exchange
// clears gInstance only if it still points to this object.
LocalStorageController::~LocalStorageController() {
    OnDestroy();
    if (mRegistered) {
        LocalStorageController* self = this;
        gInstance.compare_exchange_strong(self, nullptr);
    }
}

// The threads are swapped out so that joining happens without the lock. All are asked to stop
// before the first join, so they wind down together instead of one after another.
void LocalStorageController::OnDestroy() {
    std::vector<std::jthread> threads;
    {
        std::lock_guard g(mThreadsLock);
        threads.swap(mCleanUpThreads);
    }
    for (auto& t : threads)
        t.request_stop();
    // jthread joins on destruction.
}

LocalStorageController* LocalStorageController::Instance() {
    return gInstance.load();
}

std::string LocalStorageController::WebAssetStorePath() const {
    return (fs::path(mPersistentDataPath) / WebAssetStoreDir).string();
}

std::string LocalStorageController::WebAssetPath(const std::string& uid, const std::string& fileName) const {
    return (fs::path(mPersistentDataPath) / WebAssetStoreDir / uid / fileName).string();
}

std::string LocalStorageController::TempDirectoryPath() const {
    return (fs::path(mPersistentDataPath) / AssetStoreTempDir).string();
}

bool LocalStorageController::HasWebAsset(const std::string& uid, const std::string& fileName,
                                         const std::string& md5) const {
    // Checked before the two names become path components.
    if (!MobileAssetStoreHelper::IsPlainName(uid) || !MobileAssetStoreHelper::IsPlainName(fileName))
        return false;
    const std::string path = WebAssetPath(uid, fileName);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return false;
    // Streams the file: packages can be large.
    auto digest = platform::Md5Base64OfFile(path);
    return digest && *digest == md5;
}

// Missing and empty data differ: no value fails outright, while an empty view is hashed and can
// match the digest of zero bytes.
bool LocalStorageController::CheckFileIntegrity(const std::optional<std::string_view>& data,
                                                const std::string& expectedMd5) {
    if (!data)
        return false;
    return platform::Md5Base64(*data) == expectedMd5;
}

bool LocalStorageController::StoreDownloadedItem(const std::string& assetUid, const std::string& fileName) {
    std::string stored;
    {
        // mStore is itself the lockable object. The lock covers only the Store call; the check on
        // disk needs just the returned path, and an empty path counts as failure.
        std::lock_guard g(mStore);
        stored = mStore.Store({assetUid, fileName, mClock.UtcNow()});
    }
    std::error_code ec;
    return !stored.empty() && fs::is_regular_file(stored, ec);
}

void LocalStorageController::AddAssetToList(int gameInstanceId, const std::string& assetTag,
                                            const std::string& assetUId) {
    mAssetList[gameInstanceId][assetTag] = assetUId;
}

// Uses find at both levels because operator[] would add empty entries for unknown games and tags.
std::string LocalStorageController::GetPathToAsset(int gameInstanceId, const std::string& assetTag) {
    auto game = mAssetList.find(gameInstanceId);
    if (game == mAssetList.end())
        return {};
    auto tag = game->second.find(assetTag);
    if (tag == game->second.end())
        return {};
    return mStore.GetPathToFile(tag->second);
}

ImageHandle LocalStorageController::GetImage(const std::string& tag) const {
    platform::Debug::Log("LocalStorageController: Image to Download: " + tag);
    auto it = mTextures.find(tag);
    // A null handle registered under the tag counts as no picture.
    if (it == mTextures.end() || !it->second) {
        platform::Debug::LogWarning("LocalStorageController: No Image found for tag: " + tag);
        return nullptr;
    }
    return it->second;
}

void LocalStorageController::AddImage(const std::string& tag, ImageHandle image) {
    mTextures[tag] = std::move(image);
}

void LocalStorageController::CleanUpOldAssets(int olderThanInDays) {
    const auto delay = mOptions.CleanUpDelay;
    auto cleanUp = [this, delay, olderThanInDays](std::stop_token stop) {
        {
            // Start late so the sweep does not compete with start-up.
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            // The predicate is constantly false, so the wait returns false after a timeout and
            // after a stop alike; the token tells them apart. A stop ends the wait early, so
            // shutting down need not sit out the delay.
            if (cv.wait_for(lock, stop, delay, [] { return false; }) || stop.stop_requested())
                return;
        }
        // A value of 0 would put the cutoff at the present and a negative one in the future,
        // making everything stored so far count as old.
        if (olderThanInDays <= 0)
            return;
        // Taken after the delay, not when the call was made; 30 days gives now minus 720 hours.
        const auto before = mClock.UtcNow() - std::chrono::hours(24) * olderThanInDays;
        int deleted = mStore.DeleteAssetsOlderThan(before, stop);
        platform::Debug::Log("LocalStorageController: deleted " + std::to_string(deleted) + " old assets.");
    };
    std::lock_guard g(mThreadsLock);
    std::erase_if(mCleanUpThreads, [](const std::jthread& t) { return !t.joinable(); });
    // jthread passes its own stop token to the lambda, the one that OnDestroy triggers.
    mCleanUpThreads.emplace_back(cleanUp);
}

}  // namespace Lumaro::Client::Storage

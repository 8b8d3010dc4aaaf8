/*
 * Wraps the downloader with two sets of running keys, one for templates and one for pictures,
 * which the controller queries before it starts a fetch. Completions pass through a lifetime that
 * Stop renews.
 */
#include "assets/AssetDownloads.h"

#include <utility>

namespace Lumaro::Client::Networking {

AssetDownloads::AssetDownloads(platform::FrameLoop& loop, platform::IHttpClient& http,
                               Storage::LocalStorageController& storage)
    : mLoop(loop), mStorage(storage), mDownloader(http, storage, &loop) {}

void AssetDownloads::Stop() {
    mDownloader.Stop();
    mLifetime.Renew();
}

void AssetDownloads::FetchWebAsset(const WebAssetInfo& info, Done done) {
    // Not deferred like a template: a cache hit can run `done` before this call returns.
    mDownloader.DownloadWebAsset(info, mLifetime.Bind(std::move(done)));
}

bool AssetDownloads::FetchTemplate(const std::string& key, const WebAssetInfo& info, Done done) {
    // The insert both tests and marks: a second request for a running key gets false and its
    // `done` is discarded.
    if (!mTemplatesRunning.insert(key).second)
        return false;
    // Finished on a later frame, so that a cache hit, which calls back inside this call, does not
    // complete the template in the middle of the caller's work.
    mDownloader.DownloadWebAsset(info, mLifetime.Bind([this, key, done = std::move(done)](
                                                          const std::string& fileName, const std::string& uid,
                                                          bool success, bool fromCache) {
        mLoop.MainThread().RunOnMainThread(
            mLifetime.Bind([this, key, done, fileName, uid, success, fromCache] {
                // Erased before `done`, which may therefore fetch the same template again.
                mTemplatesRunning.erase(key);
                if (done)
                    done(fileName, uid, success, fromCache);
            }));
    }));
    return true;
}

AssetDownloads::PictureFetch AssetDownloads::FetchPicture(const Data::AssetData& entry, Done done) {
    if (mStorage.HasWebAsset(entry.Uid, entry.FileName, entry.Md5))
        return PictureFetch::Stored;
    // Marked before the request, because a cache hit erases the UID inside DownloadAsset; marking
    // afterwards would leave it running for good.
    mPicturesRunning.insert(entry.Uid);
    mDownloader.DownloadAsset(
        entry, mLifetime.Bind([this, uid = entry.Uid, done = std::move(done)](const std::string& fileName,
                                                                              const std::string& assetUid,
                                                                              bool success, bool fromCache) {
            mPicturesRunning.erase(uid);
            if (done)
                done(fileName, assetUid, success, fromCache);
        }));
    return PictureFetch::Started;
}

}  // namespace Lumaro::Client::Networking

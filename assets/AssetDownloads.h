#pragma once
// The asset controller's front to the template downloader: one download at a time per template and
// per picture UID, the completion of a template on a later frame, and pictures the store already
// holds finished without a download.
//
// Main thread.
#include <set>
#include <string>

#include "assets/AssetManifestData.h"
#include "assets/HttpAssetDownloader.h"
#include "assets/LocalStorageController.h"
#include "assets/WebAssetInfo.h"
#include "platform/FrameLoop.h"
#include "platform/HttpClient.h"
#include "platform/Lifetime.h"

namespace Lumaro::Client::Networking {

class AssetDownloads {
public:
    // (file name, UID, success, fromCache)
    using Done = Download::DownloadCallback;
    enum class PictureFetch { Stored, Started };

    // The collaborators must outlive the front.
    AssetDownloads(platform::FrameLoop& loop, platform::IHttpClient& http,
                   Storage::LocalStorageController& storage);

    void Init(int maxDownloads) { mDownloader.Init(maxDownloads); }
    void Update(float dt) { mDownloader.Update(dt); }
    // Aborts the running downloads; no completion arrives any more.
    void Stop();

    // The web client or the shared web assets; `done` runs when the downloader finishes it.
    void FetchWebAsset(const WebAssetInfo& info, Done done);
    // False, and nothing queued, while the template is being fetched: that download finishes it.
    // Otherwise `done` runs on a frame after the download ends.
    bool FetchTemplate(const std::string& key, const WebAssetInfo& info, Done done);
    // Stored: the store holds the picture with its digest, nothing is fetched and `done` never
    // runs. Started: `done` runs when the download ends (at once for a cache hit). Ask
    // PictureRunning first: a second fetch of a running UID is not deduplicated here.
    PictureFetch FetchPicture(const Data::AssetData& entry, Done done);

    bool TemplateRunning(const std::string& key) const { return mTemplatesRunning.count(key) > 0; }
    bool PictureRunning(const std::string& uid) const { return mPicturesRunning.count(uid) > 0; }
    Download::HttpAssetDownloader& Downloader() { return mDownloader; }

private:
    platform::FrameLoop& mLoop;
    Storage::LocalStorageController& mStorage;
    Download::HttpAssetDownloader mDownloader;
    // Requested from the downloader and not finished yet.
    std::set<std::string> mTemplatesRunning;
    std::set<std::string> mPicturesRunning;
    platform::LifetimeGuard mLifetime;  // completions after Stop are dropped
};

}  // namespace Lumaro::Client::Networking

/*
 * Drives content onto the device as a chain of completions: a good manifest starts the web client
 * download, whose success opens the controller for playlists and requests the manifest's templates
 * and the shared web assets. Playlists that arrive earlier wait in a queue, and a waiting one is
 * taken when no picture is pending. The catalogue's tasks decide what is finished, so a task is
 * updated before completion is checked. Callbacks are bound to one lifetime, which OnDestroy
 * renews so that late results do nothing.
 */
#include "assets/AssetController.h"

#include <algorithm>
#include <filesystem>

#include "foundation/CustomConstants.h"
#include "platform/Debug.h"
#include "platform/Text.h"

namespace Lumaro::Client::Networking {

namespace fs = std::filesystem;
using platform::Debug::Log;
using platform::Debug::LogError;
using platform::Debug::LogWarning;

AssetController::AssetController(platform::FrameLoop& loop, platform::IHttpClient& http,
                                 platform::IPreferences& preferences,
                                 Storage::LocalStorageController& storage, IAnalyticsManager& analytics,
                                 platform::IZipArchiveOpener& zipOpener, const IAssetSession& session,
                                 Options options)
    : mLoop(loop),
      mHttp(http),
      mPreferences(preferences),
      mInstaller(storage, zipOpener),
      mSession(session),
      mOptions(std::move(options)),
      mDownloads(loop, http, storage),
      mReporter(loop.Tasks(), http, analytics, session),
      mLocalServerUrl(mOptions.LocalServerUrl) {
    // Relays the downloader's progress through the controller's own event, so listeners need not
    // know the downloader.
    mProgressSubscription = mDownloads.Downloader().OnProgress.Subscribe(
        [this](const Download::DownloadProgress& progress) { DownloadProgressChanged.Raise(progress); });
}

AssetController::~AssetController() {
    OnDestroy();
}

void AssetController::Start() {
    mWebClientDownloaded = false;
    // Only the presence of the key counts: a stored 0 selects UNLIMITED just as a stored 1 does.
    mMaxDownloads = mPreferences.HasKey(CustomConstants::KEY_UNLIMITED_DOWNLOAD_THREADS)
                        ? Download::HttpAssetDownloader::UNLIMITED
                        : CustomConstants::MAX_SIMULTANEOUS_DOWNLOADS;
    mDownloads.Init(mMaxDownloads);
}

void AssetController::Update(float dt) {
    mDownloads.Update(dt);
}

// The destructor calls this as well, so the steps must bear running a second time on the same
// controller.
void AssetController::OnDestroy() {
    mManifestRequest.Abort();
    mDownloads.Stop();
    mReporter.Stop();
    mLifetime.Renew();  // drops work already posted
}

// A monotonic clock keeps task durations right when the device's wall clock is changed during a
// download.
double AssetController::Now() const {
    return mLoop.Clock().MonotonicSeconds();
}

void AssetController::Post(std::function<void()> work) {
    mLoop.MainThread().RunOnMainThread(mLifetime.Bind([work = std::move(work)] { work(); }));
}

// --- Template manifest and web client ---

void AssetController::DownloadTemplates(std::function<void()> callback) {
    mTemplateDownloadCallback = std::move(callback);
    auto stack = mSession.StackInfo();
    if (!stack) {
        LogError("AssetController: fetchTemplateManifest Error - no dispatch data");
        return;
    }
    platform::HttpRequest request = platform::HttpRequest::Get(stack->PackageServiceUrl + "/games/html");
    request.headers.emplace_back("Authorization", mSession.AccessCredential());
    mManifestRequest = mHttp.Send(
        std::move(request),
        mLifetime.Bind([this](const platform::HttpResponse& response) { OnTemplateManifest(response); }));
}

void AssetController::OnTemplateManifest(const platform::HttpResponse& response) {
    if (!response.Ok()) {
        LogError("AssetController: fetchTemplateManifest Error - " + response.error);
        return;
    }
    // Without a web client to fetch the chain ends here: Initialise is reached only from
    // OnWebClientDownloaded, so playlists stay queued.
    if (auto webClient = mCatalogue.AddTemplateManifest(response.body)) {
        mDownloads.FetchWebAsset(*webClient, mLifetime.Bind([this](const std::string&, const std::string& uid,
                                                                   bool success, bool fromCache) {
            OnWebClientDownloaded(uid, success, fromCache);
        }));
    }
}

void AssetController::OnWebClientDownloaded(const std::string& uid, bool success, bool fromCache) {
    if (!success) {
        LogWarning("AssetController: the web client failed to download - " + uid);
        return;
    }
    mReporter.WebClientDownloaded(fromCache);
    mWebClientUid = uid;
    mWebClientDownloaded = true;
    // Runs before the manifest's full list is requested, so the templates of a waiting playlist
    // are asked for first. The list below then meets them again and skips those still running.
    Initialise();

    std::vector<std::string> names;
    for (const auto& [key, info] : mCatalogue.TemplateManifest())
        names.push_back(key);
    DownloadTemplateList(names);

    if (mCatalogue.WebAssetsInfo()) {
        // Copied, and captured by value, because the completion can run long after this method has
        // returned and still needs the package's name.
        const WebAssetInfo assets = *mCatalogue.WebAssetsInfo();
        mDownloads.FetchWebAsset(
            assets, mLifetime.Bind([this, assets](const std::string&, const std::string& assetUid, bool ok,
                                                  bool cached) {
                if (!ok) {
                    LogWarning("Web assets failed to download - " + assetUid);
                    return;
                }
                mInstaller.InstallWebAssets(assetUid, assets.Name, cached);
            }));
    }
}

// Starts one waiting playlist only; the others follow one by one through CheckPlaylistCompleted.
// The entry leaves the queue before it is started, because DownloadPlaylistNow can itself reach
// CheckPlaylistCompleted and would otherwise take the same playlist again.
void AssetController::Initialise() {
    mInitialised = true;
    if (!mPendingPlaylists.empty()) {
        Data::ResourceData next = std::move(mPendingPlaylists.front());
        mPendingPlaylists.pop_front();
        DownloadPlaylistNow(next);
    }
}

// --- Templates ---

void AssetController::DownloadTemplateList(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        // Tasks, manifest entries and running downloads are looked up by the lower-case name, so
        // "Quiz" and "quiz" share one download.
        const std::string key = platform::ToLowerAscii(name);
        const DownloadTask* task = mCatalogue.TemplateTask(key);
        if (task && task->Status == AssetDownloadStatus::Succeeded) {
            Log("AssetController: Already downloaded " + key);
            // Passing true for fromCache makes the installer keep an existing template folder, so
            // only a missing one is unpacked again.
            if (!IsLoadLocalLayoutsEnabled())
                CopyTemplate(key, true);
            CheckTemplatesCompleted();
            continue;
        }
        const WebAssetInfo* info = mCatalogue.TemplateInfo(key);
        if (!info) {
            LogError("NewAssetController: downloadTemplates - No manifest data for " + key);
            // No download will ever finish a task for this name, so it is dropped instead of
            // holding back the completion callback.
            mCatalogue.DropTemplateTask(key);
            continue;
        }
        if (mDownloads.TemplateRunning(key))
            continue;  // its completion finishes the task
        mCatalogue.StartTemplateTask(key, Now());
        mDownloads.FetchTemplate(
            key, *info,
            mLifetime.Bind([this, key](const std::string& fileName, const std::string& uid, bool success,
                                       bool fromCache) {
                OnTemplateDownloaded(key, fileName, uid, success, fromCache);
            }));
    }
    // Also covers a list that started nothing, such as an empty one or one whose names all lack
    // manifest data; no completion would arrive later to make this check.
    CheckTemplatesCompleted();
}

void AssetController::OnTemplateDownloaded(const std::string& key, const std::string& fileName,
                                           const std::string& uid, bool success, bool fromCache) {
    // Stays 0 when the task is gone from the catalogue by the time its download ends; the result
    // is still reported.
    double duration = 0;
    if (DownloadTask* task = mCatalogue.TemplateTask(key)) {
        FinishTask(*task, success, fromCache);
        duration = task->Duration;
    }
    CheckTemplatesCompleted();
    mReporter.TemplateDownloaded(fileName, uid, duration, success, fromCache);
    // After a failure there is no package to copy.
    if (success && !IsLoadLocalLayoutsEnabled())
        CopyTemplate(key, fromCache);
}

void AssetController::CopyTemplate(const std::string& key, bool fromCache) {
    if (const WebAssetInfo* info = mCatalogue.TemplateInfo(key))
        mInstaller.InstallTemplate(*info, fromCache);
}

void AssetController::CheckTemplatesCompleted() {
    if (mCatalogue.AnyTemplatePending() || !mTemplateDownloadCallback)
        return;
    Log("AssetController: All template downloads completed.");
    // The member is emptied before the call, so the callback runs once and may itself call
    // DownloadTemplates without its new callback being wiped afterwards.
    auto callback = std::exchange(mTemplateDownloadCallback, {});
    callback();
}

void AssetController::FinishTask(DownloadTask& task, bool success, bool fromCache) {
    // Finish comes first because the log line reads the task's Duration.
    task.Finish(Now(), success);
    AssetReporter::LogTaskFinished(task.Name, task.Duration, fromCache);
}

// --- Playlists and pictures ---

void AssetController::OnFetchManifest(const Data::AssetManifestData& manifest) {
    mCatalogue.AddAssetManifest(manifest);
}

// Keeps playlists in order of arrival. If A and B wait when Initialise runs, A starts and B stays
// queued; a C arriving then goes behind B, even though the controller is initialised. With nothing
// queued a playlist starts at once.
void AssetController::DownloadPlaylist(const Data::ResourceData& resources) {
    if (!mInitialised || !mPendingPlaylists.empty()) {
        Log("AssetController: Queueing playlist for download.");
        mPendingPlaylists.push_back(resources);
        return;
    }
    DownloadPlaylistNow(resources);
}

void AssetController::DownloadPlaylistNow(const Data::ResourceData& resources) {
    AssetReporter::LogPlaylist(resources);
    if (resources.GameTemplates.empty() && resources.Assets.empty()) {
        // An empty playlist completes on the spot. With two empty ones queued, Initialise starts
        // the first, which raises the event and goes through CheckPlaylistCompleted to the second,
        // which raises it again; the recursion ends because each round removes one entry.
        PlaylistDownloadCompleted.Raise();
        // Playlists queued behind an empty one would otherwise wait for a download that never comes.
        if (!mCatalogue.AnyPicturePending() && !mPendingPlaylists.empty())
            CheckPlaylistCompleted();
        return;
    }
    auto stack = mSession.StackInfo();
    // Must come before the downloads, since DownloadImages skips a picture that has no task in the
    // catalogue.
    mCatalogue.AddPlaylist(resources, stack ? stack->AssetManagerUrl : std::string());
    std::vector<std::string> names;
    for (const auto& t : resources.GameTemplates)
        names.push_back(t.GameTemplate);
    DownloadTemplateList(names);
    DownloadImages(resources.Assets);
}

void AssetController::DownloadImages(const std::vector<Data::GameAssetData>& assets) {
    for (const auto& asset : assets) {
        DownloadTask* task = mCatalogue.PictureTask(asset.Uid);
        if (!task) {
            Log("AssetController: No download task for image: " + asset.Uid);
            continue;
        }
        if (task->Status == AssetDownloadStatus::Succeeded) {
            Log("AssetController: Already downloaded " + asset.Uid);
            continue;
        }
        if (mDownloads.PictureRunning(asset.Uid))
            continue;  // one download per UID
        const Data::AssetData* entry = mCatalogue.PictureEntry(asset.Uid);
        if (!entry)
            continue;  // tasks exist only for manifest entries
        // Started before the fetch because a cache hit calls OnImageDownloaded inside
        // FetchPicture; starting afterwards would reopen a task that is already finished.
        task->Start(Now());
        const std::string templateKey = platform::ToLowerAscii(asset.GameTemplate);
        const std::string uid = asset.Uid;
        const auto fetch = mDownloads.FetchPicture(
            *entry, mLifetime.Bind([this, uid, templateKey](const std::string& fileName, const std::string&,
                                                            bool success, bool fromCache) {
                OnImageDownloaded(uid, fileName, templateKey, success, fromCache);
            }));
        // For a stored picture the callback never runs, so the task is finished here, without the
        // PictureDownloaded report that a fetched one gets.
        if (fetch == AssetDownloads::PictureFetch::Stored) {
            FinishTask(*task, true, true);
            ReportIfComplete(templateKey);
            CheckPlaylistCompleted();
        }
    }
    // Needed when the loop started nothing: a playlist with templates but no pictures gets its
    // completion from this call.
    CheckPlaylistCompleted();
}

void AssetController::OnImageDownloaded(const std::string& uid, const std::string& fileName,
                                        const std::string& templateKey, bool success, bool fromCache) {
    DownloadTask* task = mCatalogue.PictureTask(uid);
    if (!task)
        return;
    FinishTask(*task, success, fromCache);
    // Read now because CheckPlaylistCompleted may start the next playlist, which changes the
    // catalogue that owns the task.
    const double duration = task->Duration;
    ReportIfComplete(templateKey);
    CheckPlaylistCompleted();
    mReporter.PictureDownloaded(fileName, uid, duration, success, fromCache);
}

void AssetController::CheckPlaylistCompleted() {
    if (mCatalogue.AnyPicturePending())
        return;
    Log("AssetController: All asset downloads completed.");
    // While playlists wait, the end of one starts the next instead of raising the event; listeners
    // hear of it once the queue has run dry, apart from empty playlists, which raise it
    // themselves.
    if (!mPendingPlaylists.empty()) {
        Log("AssetController: Starting download of queued playlist...");
        Data::ResourceData next = std::move(mPendingPlaylists.front());
        mPendingPlaylists.pop_front();
        DownloadPlaylistNow(next);
    } else {
        PlaylistDownloadCompleted.Raise();
    }
}

bool AssetController::TemplatePackageDownloading(const std::string& templateName) const {
    return mDownloads.TemplateRunning(platform::ToLowerAscii(templateName));
}

bool AssetController::IsTemplateDownloaded(const std::string& templateName) {
    return mCatalogue.IsTemplateDownloaded(templateName);
}

// --- Asset report ---

void AssetController::ReportIfComplete(const std::string& templateKey) {
    if (!IsTemplateDownloaded(templateKey))
        return;
    // Several pictures can finish before the posted work runs, so each post looks the template up
    // afresh and tests DownloadReported then: the first successful report sets the flag and the
    // rest return. A report that yields false leaves it unset, so a later completion can try
    // again.
    Post([this, templateKey] {
        Template* tmpl = mCatalogue.FindTemplate(templateKey);
        if (!tmpl || tmpl->DownloadReported)
            return;
        if (mReporter.ReportAssetsComplete(tmpl->GameInstanceIds))
            tmpl->DownloadReported = true;
    });
}

// --- Web client and packaged templates ---

void AssetController::CopyWebClient() {
    if (!mCatalogue.WebClientInfo() || mWebClientUid.empty()) {
        LogError("AssetController: CopyWebClient - the web client has not been downloaded");
        return;
    }
    mInstaller.InstallWebClient(mWebClientUid, mCatalogue.WebClientInfo()->Name);
    mWebClientCopied = true;
    // Has to follow the unpacking, because it reads default-config.json from the unpacked folder.
    mInstaller.ConfigureWebClient(mLocalServerUrl);
}

void AssetController::SetLocalServerUrl(const std::string& baseUrl) {
    if (baseUrl == mLocalServerUrl)
        return;
    mLocalServerUrl = baseUrl;
    // Before the copy the address is only remembered, and CopyWebClient applies it. Rewriting
    // later works because ConfigureWebClient puts back every key it requires when reading.
    if (mWebClientCopied)
        mInstaller.ConfigureWebClient(mLocalServerUrl);
}

void AssetController::LoadLocalController(const std::string& controllerName,
                                          std::function<void(bool)> callback) {
    const std::string path = (fs::path(mOptions.PackagePath) / (controllerName + ".zip")).string();
    Log("HtmlGameController: checking for local version at file://" + path);
    // Posted so that the callback does not run inside this call. If the controller is destroyed
    // first, the work is dropped and the callback is never called.
    Post([this, controllerName, path, callback = std::move(callback)] {
        const bool installed = mInstaller.InstallPackagedTemplate(controllerName, path);
        if (callback)
            callback(installed);
    });
}

// --- State ---

bool AssetController::IsLoadLocalLayoutsEnabled() const {
    return mPreferences.HasKey(PREF_LOAD_LOCAL_TEMPLATES);
}

void AssetController::SetLoadLocalLayoutsEnabled(bool enabled) {
    if (enabled) {
        mPreferences.SetInt(PREF_LOAD_LOCAL_TEMPLATES, 1);
    } else {
        // Deleted rather than set to 0, because IsLoadLocalLayoutsEnabled tests only whether the
        // key exists.
        mPreferences.DeleteKey(PREF_LOAD_LOCAL_TEMPLATES);
    }
    mPreferences.Save();
}

}  // namespace Lumaro::Client::Networking

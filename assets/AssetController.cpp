#include "assets/AssetController.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "asset_store/MobileAssetStoreHelper.h"
#include "foundation/CustomConstants.h"
#include "platform/Debug.h"
#include "platform/Json.h"
#include "platform/Text.h"

namespace Lumaro::Client::Networking {

namespace fs = std::filesystem;
using MobileAssetStore::MobileAssetStoreHelper;
using platform::Debug::Log;
using platform::Debug::LogError;
using platform::Debug::LogWarning;

namespace {

// The numbers of a dotted version ("1.10.2"), as digit texts without leading zeros; absent unless
// it has two to four numbers.
std::optional<std::vector<std::string>> VersionNumbers(const std::string& version) {
    std::vector<std::string> numbers;
    size_t start = 0;
    while (true) {
        size_t dot = version.find('.', start);
        std::string part = version.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (part.empty() ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        part.erase(0, std::min(part.find_first_not_of('0'), part.size() - 1));
        numbers.push_back(std::move(part));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (numbers.size() < 2 || numbers.size() > 4)
        return std::nullopt;
    return numbers;
}

// Numeric order of digit texts without leading zeros, of any length.
int CompareNumbers(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

void AddOnce(std::vector<int32_t>& ids, int32_t id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
        ids.push_back(id);
}

}  // namespace

bool IsVersionGreater(const std::string& candidate, const std::string& current) {
    auto a = VersionNumbers(candidate);
    auto b = VersionNumbers(current);
    if (!a)
        return false;
    if (!b)
        return true;
    for (size_t i = 0; i < 4; ++i) {
        const bool hasA = i < a->size(), hasB = i < b->size();
        if (!hasA && !hasB)
            return false;
        if (hasA != hasB)
            return hasA;
        if (int c = CompareNumbers((*a)[i], (*b)[i]); c != 0)
            return c > 0;
    }
    return false;
}

AssetController::AssetController(platform::FrameLoop& loop, platform::IHttpClient& http,
                                 platform::IPreferences& preferences,
                                 Storage::LocalStorageController& storage, IAnalyticsManager& analytics,
                                 platform::IZipArchiveOpener& zipOpener, const IAssetSession& session,
                                 Options options)
    : mLoop(loop),
      mHttp(http),
      mPreferences(preferences),
      mStorage(storage),
      mInstaller(storage, zipOpener),
      mSession(session),
      mOptions(std::move(options)),
      mDownloader(http, storage, &loop),
      mReporter(loop.Tasks(), http, analytics, session),
      mLocalServerUrl(mOptions.LocalServerUrl) {
    mProgressSubscription = mDownloader.OnProgress.Subscribe(
        [this](const Download::DownloadProgress& progress) { DownloadProgressChanged.Raise(progress); });
}

AssetController::~AssetController() {
    OnDestroy();
}

void AssetController::Start() {
    mWebClientDownloaded = false;
    mMaxDownloads = mPreferences.HasKey(CustomConstants::KEY_UNLIMITED_DOWNLOAD_THREADS)
                        ? Download::HttpAssetDownloader::UNLIMITED
                        : CustomConstants::MAX_SIMULTANEOUS_DOWNLOADS;
    mDownloader.Init(mMaxDownloads);
}

void AssetController::Update(float dt) {
    mDownloader.Update(dt);
}

void AssetController::OnDestroy() {
    mManifestRequest.Abort();
    mDownloader.Stop();
    mReporter.Stop();
    mLifetime.Renew();  // drops work already posted
}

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
    nlohmann::json entries;
    try {
        entries = platform::Json::ParseText(response.body);
    } catch (const std::exception& e) {
        LogError(std::string("AssetController: fetchTemplateManifest Error - ") + e.what());
        return;
    }
    if (!entries.is_array()) {
        LogError("AssetController: fetchTemplateManifest Error - the manifest is not a list");
        return;
    }
    for (const auto& entry : entries) {
        WebAssetInfo info;
        try {
            platform::Json::GetTo(entry, info);
        } catch (const std::exception& e) {
            LogWarning(std::string("AssetController: skipped a template manifest entry - ") + e.what());
            continue;
        }
        // Both end up as path components: the UID as a directory, the name as a file and folder.
        if (!MobileAssetStoreHelper::IsPlainName(info.Uid) ||
            !MobileAssetStoreHelper::IsPlainName(info.Name)) {
            LogError("AssetController: refused the template manifest entry \"" + info.Name + "\" (UID \"" +
                     info.Uid + "\"): not a plain name");
            continue;
        }
        const std::string key = platform::ToLowerAscii(info.Name);
        auto known = mTemplateManifest.find(key);
        if (known == mTemplateManifest.end()) {
            if (VersionNumbers(info.Version) == std::nullopt) {
                LogWarning("AssetController: template " + key + " has the version \"" + info.Version +
                           "\", which is not a dotted number");
            }
            mTemplateManifest.emplace(key, info);
        } else if (IsVersionGreater(info.Version, known->second.Version)) {
            known->second = info;
        }
        if (!mTemplates.count(key))
            mTemplates[key].Name = info.DisplayName;
        if (!mTemplateTasks.count(key))
            mTemplateTasks[key] = DownloadTask{key, 0, 0, AssetDownloadStatus::Pending};
    }

    if (auto it = mTemplateManifest.find(WEB_ASSETS_KEY); it != mTemplateManifest.end()) {
        mWebAssetsInfo = it->second;
        mTemplateManifest.erase(it);
        mTemplateTasks.erase(WEB_ASSETS_KEY);
    }
    if (auto it = mTemplateManifest.find(WEB_CLIENT_KEY); it != mTemplateManifest.end()) {
        mWebClientInfo = it->second;
        mTemplateManifest.erase(it);
        mTemplateTasks.erase(WEB_CLIENT_KEY);
        mDownloader.DownloadWebAsset(
            *mWebClientInfo,
            mLifetime.Bind([this](const std::string&, const std::string& uid, bool success, bool fromCache) {
                OnWebClientDownloaded(uid, success, fromCache);
            }));
    } else {
        LogError("AssetController: the template manifest has no web client");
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
    Initialise();

    std::vector<std::string> names;
    for (const auto& [key, info] : mTemplateManifest)
        names.push_back(key);
    DownloadTemplateList(names);

    if (mWebAssetsInfo) {
        const WebAssetInfo assets = *mWebAssetsInfo;
        mDownloader.DownloadWebAsset(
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
        const std::string key = platform::ToLowerAscii(name);
        auto task = mTemplateTasks.find(key);
        if (task != mTemplateTasks.end() && task->second.Status == AssetDownloadStatus::Succeeded) {
            Log("AssetController: Already downloaded " + key);
            if (!IsLoadLocalLayoutsEnabled())
                CopyTemplate(key, true);
            CheckTemplatesCompleted();
            continue;
        }
        auto info = mTemplateManifest.find(key);
        if (info == mTemplateManifest.end()) {
            LogError("NewAssetController: downloadTemplates - No manifest data for " + key);
            mTemplateTasks.erase(key);
            continue;
        }
        if (mTemplatesInFlight.count(key))
            continue;  // its completion finishes the task
        DownloadTask& t = mTemplateTasks[key];
        t.Name = key;
        t.Status = AssetDownloadStatus::Pending;  // a failed task that starts again is pending again
        t.StartTime = Now();
        mTemplatesInFlight.insert(key);
        mDownloader.DownloadWebAsset(
            info->second, mLifetime.Bind([this, key](const std::string& fileName, const std::string& uid,
                                                     bool success, bool fromCache) {
                Post([this, key, fileName, uid, success, fromCache] {
                    OnTemplateDownloaded(key, fileName, uid, success, fromCache);
                });
            }));
    }
    CheckTemplatesCompleted();
}

void AssetController::OnTemplateDownloaded(const std::string& key, const std::string& fileName,
                                           const std::string& uid, bool success, bool fromCache) {
    mTemplatesInFlight.erase(key);
    auto task = mTemplateTasks.find(key);
    double duration = 0;
    if (task != mTemplateTasks.end()) {
        FinishTask(task->second, success, fromCache);
        duration = task->second.Duration;
    }
    CheckTemplatesCompleted();
    mReporter.TemplateDownloaded(fileName, uid, duration, success, fromCache);
    // After a failure there is no package to copy.
    if (success && !IsLoadLocalLayoutsEnabled())
        CopyTemplate(key, fromCache);
}

void AssetController::CopyTemplate(const std::string& key, bool fromCache) {
    auto info = mTemplateManifest.find(key);
    if (info != mTemplateManifest.end())
        mInstaller.InstallTemplate(info->second, fromCache);
}

void AssetController::CheckTemplatesCompleted() {
    for (const auto& [key, task] : mTemplateTasks) {
        if (task.Status == AssetDownloadStatus::Pending)
            return;
    }
    if (!mTemplateDownloadCallback)
        return;
    Log("AssetController: All template downloads completed.");
    auto callback = std::exchange(mTemplateDownloadCallback, {});
    callback();
}

void AssetController::FinishTask(DownloadTask& task, bool success, bool fromCache) {
    task.Duration = Now() - task.StartTime;
    task.Status = success ? AssetDownloadStatus::Succeeded : AssetDownloadStatus::Failed;
    AssetReporter::LogTaskFinished(task.Name, task.Duration, fromCache);
}

// --- Playlists and pictures ---

void AssetController::OnFetchManifest(const Data::AssetManifestData& manifest) {
    for (const Data::AssetData& asset : manifest.Data) {
        if (!MobileAssetStoreHelper::IsPlainName(asset.Uid) ||
            !MobileAssetStoreHelper::IsPlainName(asset.FileName)) {
            LogError("AssetController: refused the asset manifest entry \"" + asset.Uid + "\" (file \"" +
                     asset.FileName + "\"): not a plain name");
            continue;
        }
        mAssetManifest[asset.Uid] = asset;
    }
}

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
        PlaylistDownloadCompleted.Raise();
        // Playlists queued behind an empty one would otherwise wait for a download that never comes.
        const bool pending = std::any_of(mImageTasks.begin(), mImageTasks.end(), [](const auto& t) {
            return t.second.Status == AssetDownloadStatus::Pending;
        });
        if (!pending && !mPendingPlaylists.empty())
            CheckPlaylistCompleted();
        return;
    }
    CreateDownloadTasks(resources);
    std::vector<std::string> names;
    for (const auto& t : resources.GameTemplates)
        names.push_back(t.GameTemplate);
    DownloadTemplateList(names);
    DownloadImages(resources.Assets);
}

void AssetController::CreateDownloadTasks(const Data::ResourceData& resources) {
    for (const auto& t : resources.GameTemplates) {
        const std::string key = platform::ToLowerAscii(t.GameTemplate);
        if (!MobileAssetStoreHelper::IsPlainName(key)) {
            LogError("AssetController: createDownloadTasks - refused the template name \"" + t.GameTemplate +
                     "\": not a plain name");
            continue;
        }
        if (!mTemplates.count(key))
            mTemplates[key].Name = t.GameTemplate;
        if (!mTemplateTasks.count(key))
            mTemplateTasks[key] = DownloadTask{key, 0, 0, AssetDownloadStatus::Pending};
    }
    for (const auto& [idText, name] : resources.TemplateInstances) {
        if (name.empty())
            continue;
        auto tmpl = mTemplates.find(platform::ToLowerAscii(name));
        if (tmpl == mTemplates.end())
            continue;
        auto id = platform::ParseInt32(idText);
        if (!id) {
            LogWarning("AssetController:createDownloadTasks - game instance id \"" + idText +
                       "\" of template " + name + " is not a number; skipped");
            continue;
        }
        AddOnce(tmpl->second.GameInstanceIds, *id);
    }
    const std::string assetManagerUrl =
        mSession.StackInfo() ? mSession.StackInfo()->AssetManagerUrl : std::string();
    for (const auto& asset : resources.Assets) {
        auto tmpl = mTemplates.find(platform::ToLowerAscii(asset.GameTemplate));
        if (tmpl == mTemplates.end()) {
            LogWarning("AssetController:createDownloadTasks - invalid Template (" + asset.GameTemplate +
                       ") for Image: " + asset.Uid);
            continue;
        }
        auto entry = mAssetManifest.find(asset.Uid);
        if (entry == mAssetManifest.end()) {
            LogWarning("AssetController:createDownloadTasks - no asset manifest entry for Image: " +
                       asset.Uid + " (template " + asset.GameTemplate + "); skipped");
            continue;
        }
        ImageData image{asset.Uid, asset.AssetTag, assetManagerUrl + "/assets/" + asset.Uid,
                        asset.GameInstanceId, entry->second.FileName};
        auto& images = tmpl->second.Images;
        auto same = std::find_if(images.begin(), images.end(), [&](const ImageData& i) {
            return i.Uid == image.Uid && i.GameInstanceId == image.GameInstanceId && i.Tag == image.Tag;
        });
        if (same != images.end()) {
            *same = image;
        } else {
            images.push_back(image);
        }
        AddOnce(tmpl->second.GameInstanceIds, asset.GameInstanceId);
        if (!mImageTasks.count(asset.Uid)) {
            mImageTasks[asset.Uid] = DownloadTask{asset.Uid, 0, 0, AssetDownloadStatus::Pending};
        }
    }
}

void AssetController::DownloadImages(const std::vector<Data::GameAssetData>& assets) {
    for (const auto& asset : assets) {
        auto task = mImageTasks.find(asset.Uid);
        if (task == mImageTasks.end()) {
            Log("AssetController: No download task for image: " + asset.Uid);
            continue;
        }
        if (task->second.Status == AssetDownloadStatus::Succeeded) {
            Log("AssetController: Already downloaded " + asset.Uid);
            continue;
        }
        if (mImagesInFlight.count(asset.Uid))
            continue;  // one download per UID
        auto entry = mAssetManifest.find(asset.Uid);
        if (entry == mAssetManifest.end())
            continue;  // tasks exist only for manifest entries
        task->second.Status =
            AssetDownloadStatus::Pending;  // a failed task that starts again is pending again
        task->second.StartTime = Now();
        const std::string templateKey = platform::ToLowerAscii(asset.GameTemplate);
        if (mStorage.HasWebAsset(entry->second.Uid, entry->second.FileName, entry->second.Md5)) {
            FinishTask(task->second, true, true);
            ReportIfComplete(templateKey);
            CheckPlaylistCompleted();
            continue;
        }
        mImagesInFlight.insert(asset.Uid);
        const std::string uid = asset.Uid;
        mDownloader.DownloadAsset(
            entry->second,
            mLifetime.Bind([this, uid, templateKey](const std::string& fileName, const std::string&,
                                                    bool success, bool fromCache) {
                OnImageDownloaded(uid, fileName, templateKey, success, fromCache);
            }));
    }
    CheckPlaylistCompleted();
}

void AssetController::OnImageDownloaded(const std::string& uid, const std::string& fileName,
                                        const std::string& templateKey, bool success, bool fromCache) {
    mImagesInFlight.erase(uid);
    auto task = mImageTasks.find(uid);
    if (task == mImageTasks.end())
        return;
    FinishTask(task->second, success, fromCache);
    const double duration = task->second.Duration;
    ReportIfComplete(templateKey);
    CheckPlaylistCompleted();
    mReporter.PictureDownloaded(fileName, uid, duration, success, fromCache);
}

void AssetController::CheckPlaylistCompleted() {
    for (const auto& [uid, task] : mImageTasks) {
        if (task.Status == AssetDownloadStatus::Pending)
            return;
    }
    Log("AssetController: All asset downloads completed.");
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
    return mTemplatesInFlight.count(platform::ToLowerAscii(templateName)) > 0;
}

bool AssetController::IsTemplateDownloaded(const std::string& templateName) {
    const std::string key = platform::ToLowerAscii(templateName);
    auto tmpl = mTemplates.find(key);
    if (tmpl == mTemplates.end()) {
        LogWarning("AssetController: IsTemplateDownloaded (" + key + ") - Template data not found.");
        return false;
    }
    for (const ImageData& image : tmpl->second.Images) {
        auto task = mImageTasks.find(image.Uid);
        if (task == mImageTasks.end()) {
            LogWarning("AssetController: IsTemplateDownloaded (" + key +
                       ") - Image not in active playlist: " + image.Url);
            return false;
        }
        if (task->second.Status == AssetDownloadStatus::Pending)
            return false;
    }
    return true;
}

// --- Asset report ---

void AssetController::ReportIfComplete(const std::string& templateKey) {
    if (!IsTemplateDownloaded(templateKey))
        return;
    Post([this, templateKey] {
        auto tmpl = mTemplates.find(templateKey);
        if (tmpl == mTemplates.end() || tmpl->second.DownloadReported)
            return;
        if (mReporter.ReportAssetsComplete(tmpl->second.GameInstanceIds))
            tmpl->second.DownloadReported = true;
    });
}

// --- Web client and packaged templates ---

void AssetController::CopyWebClient() {
    if (!mWebClientInfo || mWebClientUid.empty()) {
        LogError("AssetController: CopyWebClient - the web client has not been downloaded");
        return;
    }
    mInstaller.InstallWebClient(mWebClientUid, mWebClientInfo->Name);
    mWebClientCopied = true;
    mInstaller.ConfigureWebClient(mLocalServerUrl);
}

void AssetController::SetLocalServerUrl(const std::string& baseUrl) {
    if (baseUrl == mLocalServerUrl)
        return;
    mLocalServerUrl = baseUrl;
    if (mWebClientCopied)
        mInstaller.ConfigureWebClient(mLocalServerUrl);
}

void AssetController::LoadLocalController(const std::string& controllerName,
                                          std::function<void(bool)> callback) {
    const std::string path = (fs::path(mOptions.PackagePath) / (controllerName + ".zip")).string();
    Log("HtmlGameController: checking for local version at file://" + path);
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
        mPreferences.DeleteKey(PREF_LOAD_LOCAL_TEMPLATES);
    }
    mPreferences.Save();
}

std::vector<DownloadTask> AssetController::PendingDownloads() const {
    std::vector<DownloadTask> tasks;
    for (const auto& [uid, task] : mImageTasks) {
        if (task.Status == AssetDownloadStatus::Pending)
            tasks.push_back(task);
    }
    return tasks;
}

std::vector<DownloadTask> AssetController::CompletedDownloads() const {
    std::vector<DownloadTask> tasks;
    for (const auto& [uid, task] : mImageTasks) {
        if (task.Status != AssetDownloadStatus::Pending)
            tasks.push_back(task);
    }
    return tasks;
}

}  // namespace Lumaro::Client::Networking

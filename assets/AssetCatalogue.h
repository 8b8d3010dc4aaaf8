#pragma once
// What the room needs and what is present: the package service's template manifest (the highest
// version of each template, the web client and the shared web assets apart), the asset manifest of
// the room's pictures, the templates of the playlists with their pictures and game instances, and
// one download task per template and per picture UID with its state.
//
// Pure bookkeeping: no downloads, no files. Main thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "assets/AssetManifestData.h"
#include "assets/ResourceData.h"
#include "assets/WebAssetInfo.h"

namespace Lumaro::Client::Networking {

enum class AssetDownloadStatus { Failed = 0, Pending = 1, Succeeded = 2 };

struct ImageData {
    std::string Uid;
    std::string Tag;  // the asset tag the game uses
    std::string Url;  // asset manager base URL + "/assets/" + UID
    int32_t GameInstanceId = 0;
    std::string FileName;
};

struct Template {
    std::string Name;  // display name from the manifest, or the name as the playlist spells it
    // One entry per (UID, game instance, tag): a picture used by two instances or under two tags is
    // registered for each of them, and downloaded once.
    std::vector<ImageData> Images;
    std::vector<int32_t> GameInstanceIds;  // no duplicates, in order of arrival
    bool DownloadReported = false;
};

struct DownloadTask {
    std::string Name;      // template key or image UID
    double StartTime = 0;  // monotonic seconds
    double Duration = 0;   // seconds
    AssetDownloadStatus Status = AssetDownloadStatus::Pending;

    // Pending from `now` (also a failed task that starts again).
    void Start(double now) {
        Status = AssetDownloadStatus::Pending;
        StartTime = now;
    }
    void Finish(double now, bool success) {
        Duration = now - StartTime;
        Status = success ? AssetDownloadStatus::Succeeded : AssetDownloadStatus::Failed;
    }
};

// Compares dotted versions number by number from the left; a missing third or fourth number ranks
// below any present one ("1.10" > "1.9", "1.2.0" > "1.2"). A version that is not dotted numbers
// ranks below every valid one.
bool IsVersionGreater(const std::string& candidate, const std::string& current);

class AssetCatalogue {
public:
    static constexpr const char* WEB_CLIENT_KEY = "webclient";
    static constexpr const char* WEB_ASSETS_KEY = "webclientassets";

    // Adds the entries of the package service's template manifest (a JSON list) whose UID and name
    // are plain names, keeping the highest version of each template. Returns the web client it
    // names; absent, with the reason logged, when the text is refused or names no web client.
    std::optional<WebAssetInfo> AddTemplateManifest(const std::string& text);
    // Adds the entries whose UID and file name are plain names.
    void AddAssetManifest(const Data::AssetManifestData& manifest);
    // Registers the playlist's templates, game instances and pictures (with a task per picture UID
    // that the asset manifest knows); pictures are addressed under `assetManagerUrl`.
    void AddPlaylist(const Data::ResourceData& resources, const std::string& assetManagerUrl);

    // The template is known and none of its pictures is still pending (a failed one does not count).
    bool IsTemplateDownloaded(const std::string& templateName) const;
    bool AnyTemplatePending() const { return AnyPending(mTemplateTasks); }
    bool AnyPicturePending() const { return AnyPending(mImageTasks); }
    std::vector<DownloadTask> PendingPictures() const;
    std::vector<DownloadTask> FinishedPictures() const;

    // Absent (nullptr) when unknown.
    Template* FindTemplate(const std::string& key);
    const WebAssetInfo* TemplateInfo(const std::string& key) const;
    const Data::AssetData* PictureEntry(const std::string& uid) const;
    DownloadTask* TemplateTask(const std::string& key);
    DownloadTask* PictureTask(const std::string& uid);
    // The template's task, made when missing, started at `now`.
    DownloadTask& StartTemplateTask(const std::string& key, double now);
    void DropTemplateTask(const std::string& key) { mTemplateTasks.erase(key); }

    const std::optional<WebAssetInfo>& WebClientInfo() const { return mWebClientInfo; }
    const std::optional<WebAssetInfo>& WebAssetsInfo() const { return mWebAssetsInfo; }
    const std::map<std::string, Template>& Templates() const { return mTemplates; }
    const std::map<std::string, WebAssetInfo>& TemplateManifest() const { return mTemplateManifest; }
    const std::map<std::string, DownloadTask>& TemplateTasks() const { return mTemplateTasks; }

private:
    static bool AnyPending(const std::map<std::string, DownloadTask>& tasks);

    std::map<std::string, WebAssetInfo> mTemplateManifest;  // template key -> highest version seen
    std::map<std::string, Template> mTemplates;
    std::map<std::string, Data::AssetData> mAssetManifest;  // image UID -> entry
    std::map<std::string, DownloadTask> mTemplateTasks;
    std::map<std::string, DownloadTask> mImageTasks;
    std::optional<WebAssetInfo> mWebClientInfo;
    std::optional<WebAssetInfo> mWebAssetsInfo;
};

}  // namespace Lumaro::Client::Networking

#pragma once
// Gets everything the HTML game client needs onto the device before and during a show: the
// package service's template manifest, the web client package, every game template package, the
// pictures of the room's playlist (per game instance and tag), and a report to the room service
// once every picture of a template is present.
//
//   persistent/WebAssetStore/UID/file name   downloaded packages and pictures
//   persistent/WebClient/                     the unpacked web client (served by the local web server)
//   persistent/WebClient/games/<template>/    the unpacked game templates
//
// The controller runs the order of the steps; the work itself is done by AssetCatalogue (what the
// room needs and what is present), AssetDownloads (the front to the template downloader),
// AssetInstaller (unpacking into place) and AssetReporter (log lines, analytics, the room report).
//
// Main thread. Download completions arrive there from the template downloader; template
// completions and asset reports are posted to the next frame through the task controller.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analytics/AnalyticsManager.h"
#include "assets/AssetCatalogue.h"
#include "assets/AssetDownloads.h"
#include "assets/AssetInstaller.h"
#include "assets/AssetManifestData.h"
#include "assets/AssetReporter.h"
#include "assets/AssetSession.h"
#include "assets/HttpAssetDownloader.h"
#include "assets/LocalStorageController.h"
#include "assets/ResourceData.h"
#include "assets/WebAssetInfo.h"
#include "assets/ZipUtility.h"
#include "foundation/Component.h"
#include "foundation/Event.h"
#include "platform/FrameLoop.h"
#include "platform/HttpClient.h"
#include "platform/Lifetime.h"
#include "platform/Preferences.h"
#include "platform/Task.h"
#include "platform/ZipArchive.h"

namespace Lumaro::Client::Networking {

class AssetController final : public Lumaro::Component {
public:
    static constexpr const char* WEB_CLIENT_KEY = AssetCatalogue::WEB_CLIENT_KEY;
    static constexpr const char* WEB_ASSETS_KEY = AssetCatalogue::WEB_ASSETS_KEY;
    static constexpr const char* PREF_LOAD_LOCAL_TEMPLATES = "debug:loadLocalTemplates";
    static constexpr const char* WEB_CLIENT_DIR = AssetInstaller::WEB_CLIENT_DIR;
    static constexpr const char* GAMES_DIR = AssetInstaller::GAMES_DIR;
    // Names the web-asset package last unpacked whole into the data folder.
    static constexpr const char* WEB_ASSETS_MARK = AssetInstaller::WEB_ASSETS_MARK;

    static const std::vector<std::string>& AppStateNames() { return AssetInstaller::AppStateNames(); }

    struct Options {
        // Where the app's own packaged template copies lie (controllerName + ".zip").
        std::string PackagePath;
        // The local web server's base address ("http://127.0.0.1:PORT/") until SetLocalServerUrl
        // gives the one of the server that listens; empty: no server (yet).
        std::string LocalServerUrl{};
    };

    // The collaborators must outlive the controller. Files go under the local storage's persistent
    // data directory.
    AssetController(platform::FrameLoop& loop, platform::IHttpClient& http,
                    platform::IPreferences& preferences, Storage::LocalStorageController& storage,
                    IAnalyticsManager& analytics, platform::IZipArchiveOpener& zipOpener,
                    const IAssetSession& session, Options options);
    ~AssetController() override;
    AssetController(const AssetController&) = delete;
    AssetController& operator=(const AssetController&) = delete;

    void Start() override;
    void Update(float dt) override;
    void OnDestroy() override;

    // Fetches the template manifest, then the web client, then every template; `callback` runs once
    // when no template task is pending any more. Not called when the manifest or web client fails.
    void DownloadTemplates(std::function<void()> callback);
    void OnFetchManifest(const Data::AssetManifestData& manifest);
    void DownloadPlaylist(const Data::ResourceData& resources);
    // Unpacks the downloaded web client into "WebClient" and points its configuration at the local
    // web server.
    void CopyWebClient();
    // The local web server's base address ("http://127.0.0.1:PORT/") written into the web client's
    // configuration; a change after the web client was copied rewrites the configuration.
    void SetLocalServerUrl(const std::string& baseUrl);
    const std::string& LocalServerUrl() const { return mLocalServerUrl; }
    // Unpacks the app's packaged copy of a template into "WebClient/games/<name>/"; calls back
    // (next frame) whether that worked.
    void LoadLocalController(const std::string& controllerName, std::function<void(bool)> callback);
    // The template is known and none of its pictures is still pending (a failed one does not count).
    bool IsTemplateDownloaded(const std::string& templateName);
    // The template's package is being downloaded (and not unpacked yet).
    bool TemplatePackageDownloading(const std::string& templateName) const;

    bool IsLoadLocalLayoutsEnabled() const;
    void SetLoadLocalLayoutsEnabled(bool enabled);

    bool WebClientDownloaded() const { return mWebClientDownloaded; }
    bool Initialised() const { return mInitialised; }
    int MaxDownloads() const { return mMaxDownloads; }
    std::vector<DownloadTask> PendingDownloads() const { return mCatalogue.PendingPictures(); }
    std::vector<DownloadTask> CompletedDownloads() const { return mCatalogue.FinishedPictures(); }
    const std::map<std::string, Template>& Templates() const { return mCatalogue.Templates(); }
    const std::map<std::string, WebAssetInfo>& TemplateManifest() const {
        return mCatalogue.TemplateManifest();
    }
    const std::map<std::string, DownloadTask>& TemplateTasks() const { return mCatalogue.TemplateTasks(); }
    size_t QueuedPlaylists() const { return mPendingPlaylists.size(); }
    Download::HttpAssetDownloader& Downloader() { return mDownloads.Downloader(); }

    // Raised when no picture is pending after a playlist's downloads were started or finished; may
    // be raised more than once for one playlist.
    Lumaro::Event<> PlaylistDownloadCompleted;
    // Bytes and files of the running downloads (see DownloadProgress).
    Lumaro::Event<const Download::DownloadProgress&> DownloadProgressChanged;

private:
    void OnTemplateManifest(const platform::HttpResponse& response);
    void OnWebClientDownloaded(const std::string& uid, bool success, bool fromCache);
    void Initialise();
    void DownloadTemplateList(const std::vector<std::string>& names);
    void OnTemplateDownloaded(const std::string& key, const std::string& fileName, const std::string& uid,
                              bool success, bool fromCache);
    void CopyTemplate(const std::string& key, bool fromCache);
    void CheckTemplatesCompleted();
    void DownloadPlaylistNow(const Data::ResourceData& resources);
    void DownloadImages(const std::vector<Data::GameAssetData>& assets);
    void OnImageDownloaded(const std::string& uid, const std::string& fileName,
                           const std::string& templateKey, bool success, bool fromCache);
    void CheckPlaylistCompleted();
    void ReportIfComplete(const std::string& templateKey);
    void FinishTask(DownloadTask& task, bool success, bool fromCache);
    void Post(std::function<void()> work);
    double Now() const;

    platform::FrameLoop& mLoop;
    platform::IHttpClient& mHttp;
    platform::IPreferences& mPreferences;
    AssetInstaller mInstaller;
    const IAssetSession& mSession;
    Options mOptions;
    AssetDownloads mDownloads;
    AssetReporter mReporter;
    Lumaro::Subscription mProgressSubscription;
    platform::LifetimeGuard mLifetime;  // posted work of a destroyed controller is dropped

    AssetCatalogue mCatalogue;
    std::deque<Data::ResourceData> mPendingPlaylists;
    std::string mWebClientUid;
    std::string mLocalServerUrl;
    bool mWebClientCopied = false;
    bool mWebClientDownloaded = false;
    bool mInitialised = false;
    int mMaxDownloads = 3;
    std::function<void()> mTemplateDownloadCallback;
    platform::HttpRequestHandle mManifestRequest;
};

}  // namespace Lumaro::Client::Networking

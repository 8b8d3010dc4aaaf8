#pragma once
// What the asset controller tells others: the log lines of a playlist and of each finished task,
// the analytics events of the downloads, and the room service's "asset-complete" report of a game
// template whose pictures are all present.
//
// Main thread.
#include <cstdint>
#include <string>
#include <vector>

#include "analytics/AnalyticsManager.h"
#include "assets/AssetSession.h"
#include "assets/ResourceData.h"
#include "platform/HttpClient.h"
#include "platform/Task.h"

namespace Lumaro::Client::Networking {

class AssetReporter {
public:
    // The collaborators must outlive the reporter.
    AssetReporter(platform::Scheduler& scheduler, platform::IHttpClient& http, IAnalyticsManager& analytics,
                  const IAssetSession& session);

    static void LogPlaylist(const Data::ResourceData& resources);
    static void LogTaskFinished(const std::string& name, double seconds, bool cached);

    void WebClientDownloaded(bool cached);
    void TemplateDownloaded(const std::string& fileName, const std::string& uid, double seconds, bool success,
                            bool cached);
    void PictureDownloaded(const std::string& fileName, const std::string& uid, double seconds, bool success,
                           bool cached);

    // Tells the room service, one request per game instance, that the player has the template's
    // pictures. False, and nothing sent, while no room service is known.
    bool ReportAssetsComplete(std::vector<int32_t> gameInstanceIds);
    // Drops the reports still on their way.
    void Stop();

private:
    platform::Task SendAssetsComplete(std::string url, std::vector<int32_t> gameInstanceIds);

    platform::IHttpClient& mHttp;
    IAnalyticsManager& mAnalytics;
    const IAssetSession& mSession;
    platform::TaskScope mTasks;
};

}  // namespace Lumaro::Client::Networking

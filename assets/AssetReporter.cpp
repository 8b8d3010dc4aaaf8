/*
 * Turns the progress of playlist downloads into log lines, analytics events and completion
 * requests to the room service. The logging and event methods keep no state of their own. The
 * completion report outlives its call: ReportAssetsComplete builds the address, hands the
 * SendAssetsComplete coroutine to mTasks and returns, and the coroutine then posts the game
 * instances one after another. Stop ends what mTasks still runs.
 */
#include "assets/AssetReporter.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/Debug.h"

namespace Lumaro::Client::Networking {

using platform::Debug::Log;
using platform::Debug::LogError;

namespace {

const char* BoolText(bool value) {
    return value ? "True" : "False";
}

std::string SecondsText(double seconds) {
    // to_chars writes the shortest text that reads back as the same double, so 0.25 gives "0.25"
    // where to_string would give "0.250000". It adds no terminating zero, hence the string is
    // built up to `end`.
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    return ec == std::errc() ? std::string(buffer, end) : std::to_string(seconds);
}

}  // namespace

AssetReporter::AssetReporter(platform::Scheduler& scheduler, platform::IHttpClient& http,
                             IAnalyticsManager& analytics, const IAssetSession& session)
    : mHttp(http), mAnalytics(analytics), mSession(session), mTasks(scheduler) {}

void AssetReporter::LogPlaylist(const Data::ResourceData& resources) {
    Log("***TEMPLATES***");
    for (const auto& t : resources.GameTemplates)
        Log(t.GameTemplate);
    Log("***TEMPLATE INSTANCES***");
    for (const auto& [id, name] : resources.TemplateInstances)
        Log("ID: " + id + ", TEMPLATE: " + name);
    Log("***ASSETS***");
    for (const auto& a : resources.Assets) {
        Log("TAG: " + a.AssetTag + ", TEMPLATE: " + a.GameTemplate +
            ", GAME INSTANCE ID: " + std::to_string(a.GameInstanceId));
    }
}

void AssetReporter::LogTaskFinished(const std::string& name, double seconds, bool cached) {
    Log("Finished downloading " + name + " in " + SecondsText(seconds) + " s. Cached? " + BoolText(cached));
}

void AssetReporter::WebClientDownloaded(bool cached) {
    mAnalytics.LogEvent("webclient_downloaded", {{"cached", BoolText(cached)}});
}

void AssetReporter::TemplateDownloaded(const std::string& fileName, const std::string& uid, double seconds,
                                       bool success, bool cached) {
    mAnalytics.LogEvent(
        success ? "template_download" : "template_download_error",
        {{"name", fileName}, {"uid", uid}, {"time", SecondsText(seconds)}, {"cached", BoolText(cached)}});
}

void AssetReporter::PictureDownloaded(const std::string& fileName, const std::string& uid, double seconds,
                                      bool success, bool cached) {
    mAnalytics.LogEvent(
        success ? "asset_download_success" : "asset_download_error",
        {{"name", fileName}, {"uid", uid}, {"time", SecondsText(seconds)}, {"cached", BoolText(cached)}});
}

// True means the requests were started, not that they arrived; an empty id list also gives true.
bool AssetReporter::ReportAssetsComplete(std::vector<int32_t> gameInstanceIds) {
    auto stack = mSession.StackInfo();
    if (!stack)
        return false;
    mTasks.Start(
        SendAssetsComplete(stack->GameRoomUrl + "/room/" + mSession.CurrentRoomId() + "/asset-complete",
                           std::move(gameInstanceIds)));
    return true;
}

void AssetReporter::Stop() {
    mTasks.StopAll();
}

// Both arguments are taken by value: the coroutine must own them across its waits, when the caller
// has already returned.
platform::Task AssetReporter::SendAssetsComplete(std::string url, std::vector<int32_t> gameInstanceIds) {
    // Each request waits for the answer to the one before. An error answer is logged and the loop
    // goes on: with ids 4, 5 and 6, an error for 5 still lets 6 go out.
    for (int32_t id : gameInstanceIds) {
        // The player id is written as a JSON string, so an odd id cannot change the document.
        const std::string body = "{\"playerId\": " + nlohmann::json(mSession.CurrentUserId()).dump() +
                                 ", \"gameInstanceId\": " + std::to_string(id) + " }";
        platform::HttpRequest request = platform::HttpRequest::Post(url, body, "application/json");
        // Read anew for each request, like the user id, while the room in `url` stays the one
        // current at the start.
        request.headers.emplace_back("Authorization", mSession.AccessCredential());
        auto response = co_await platform::SendAsync(mHttp, std::move(request));
        if (response->Ok()) {
            Log("AssetController: asset status succefully reported to room services.");
        } else {
            LogError("AssetController: reportAssetsDownloaded error: " + response->error);
        }
    }
}

}  // namespace Lumaro::Client::Networking

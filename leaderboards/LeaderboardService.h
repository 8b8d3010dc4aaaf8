#pragma once
// The app's client of the leaderboard web service: seasons, daily winners, a season's ranking, the
// weekly challenge ranking, the player's own ranking and the score merge after a sign-in.
//
// Every request carries the current user's bearer credential in "Authorization". While that
// credential is expired, requests are held back and sent after the next successful token refresh;
// the authentication controller does the refreshing. List answers get an avatar picture on every
// entry before they are given to the caller. Main thread only.
//
//   service.GetSeasons(LeaderboardService::LMLive, [](const SeasonResponse* seasons, bool ok) { ... });
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/AuthController.h"
#include "accounts/IAvatarsDataSource.h"
#include "accounts/IUserContext.h"
#include "foundation/Component.h"
#include "foundation/Event.h"
#include "leaderboards/LeaderboardRecords.h"
#include "platform/Clock.h"
#include "platform/HttpClient.h"
#include "platform/Task.h"

namespace Lumaro::Leaderboard {

class LeaderboardService final : public Lumaro::Component {
public:
    static constexpr const char* LMLive = "lmlive";
    static constexpr double CREDENTIAL_WAIT_INTERVAL = 0.5;  // seconds between credential checks
    static constexpr int CREDENTIAL_WAITS = 30;
    static constexpr double SPRITE_BUDGET = 10.0;  // seconds the answer waits for avatar pictures
    static constexpr double SPRITE_WAIT = 0.25;

    using GetSeasonsCallback = std::function<void(const SeasonResponse* response, bool success)>;
    using DailyWinnersCallback = std::function<void(const DailyWinnersMap* response, bool success)>;
    using SeasonalWinnersCallback =
        std::function<void(const std::vector<SeasonalUserRank>* response, bool success)>;
    using WeeklyWinnersCallback =
        std::function<void(const std::vector<WeeklyUserRank>* response, bool success)>;
    using PlayerRankingCallback = std::function<void(const SeasonalUserRank* response, bool success)>;
    using LoginScoreMergeCallback = std::function<void(bool success)>;
    using HttpRequestCallback = std::function<void(const platform::HttpResponse* request, bool success)>;

    // `auth` may be null (no refresh events, no merge on sign-in). The collaborators must outlive
    // the service.
    LeaderboardService(platform::IHttpClient& http, platform::Scheduler& scheduler,
                       Client::Users::IUserContext& users, Client::Authentication::AuthController* auth,
                       const platform::IClock& clock);
    ~LeaderboardService() override;
    LeaderboardService(const LeaderboardService&) = delete;
    LeaderboardService& operator=(const LeaderboardService&) = delete;

    static constexpr bool SINGLE_INSTANCE = true;
    void OnDestroy() override;

    // --- Configured on the component ---
    // The avatar pictures; without one every entry keeps DefaultSprite.
    Client::Users::IAvatarsDataSource* AvatarsData = nullptr;
    Client::ImageHandle DefaultSprite;
    // Answers generated data without sending anything.
    bool TestService = false;
    std::vector<std::string> RandomNames;

    // --- Operations ---
    void GetSeasons(const std::string& product, GetSeasonsCallback callback);
    void DailyWinners(const std::string& product, LeaderboardCategory categoryType, const std::string& season,
                      int32_t queryEpochStart, DailyWinnersCallback callback);
    void SeasonalWinners(const std::string& product, LeaderboardCategory categoryType,
                         const std::string& season, int32_t startIndex, SeasonalWinnersCallback callback);
    void GetWeeklyWinner(const std::string& product, LeaderboardCategory categoryType,
                         const std::string& season, int32_t epochStart, WeeklyWinnersCallback callback);
    void UserRanking(const std::string& product, PlayerRankingCallback callback);
    void MergeScoreLogin(LoginScoreMergeCallback callback);

    // The authenticated request for any complete URL.
    void WebRequest(const std::string& url, bool post, HttpRequestCallback callback);

    // The token refresh events of the authentication controller come here.
    void OnTokenRefresh(bool success, int64_t code);

    // --- For tests and the debug screen ---
    size_t QueuedRequests() const { return mRequestQueue.size(); }
    const std::optional<SeasonResponse>& CachedSeasons() const { return mCachedSeasonResponse; }
    // A value percent-encoded for a path segment or a query value.
    static std::string UrlValue(const std::string& value);
    // The path segment of a category in the selected environment.
    static std::string CategorySegment(LeaderboardCategory category);

private:
    struct QueuedWebRequest {
        std::string url;
        bool post = false;
        HttpRequestCallback callback;
    };

    platform::Task ServiceWebRequest(std::string url, bool post, HttpRequestCallback callback);
    // Gives every entry its picture (DefaultSprite first), then runs `completion` once.
    template <class Entry>
    void FetchImages(const std::vector<Entry*>& entries, std::function<void()> completion);
    platform::Task GetImages(std::shared_ptr<int> open, std::function<void()> completion);
    bool CachedSeasonsCurrent() const;
    void AnswerSeasons(const SeasonResponse* response, bool success);
    void StoreSeasons(SeasonResponse response);
    std::string RandomName(size_t index) const;

    platform::IHttpClient& mHttp;
    Client::Users::IUserContext& mUsers;
    const platform::IClock& mClock;
    std::optional<SeasonResponse> mCachedSeasonResponse;
    std::vector<GetSeasonsCallback> mSeasonsDelegates;
    bool mGettingSeasons = false;
    std::vector<QueuedWebRequest> mRequestQueue;
    std::vector<Subscription> mSubscriptions;
    platform::TaskScope mTasks;
};

}  // namespace Lumaro::Leaderboard

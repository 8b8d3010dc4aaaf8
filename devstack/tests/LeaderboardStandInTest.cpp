// The stand-in leaderboard over real HTTP: its boards, its checks and the show results it takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "devstack/Devstack.h"
#include "devstack/tests/SyncHttp.h"

namespace Lumaro::DevStack {
namespace {

using Json = nlohmann::json;

// Starts a fresh devstack for each test with the leaderboard's clock held still, so seasons, days
// and scores do not depend on when the tests run.
class LeaderboardStandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        DevstackOptions options;
        options.runShow = false;
        // 2026-12-20 12:00 UTC
        options.leaderboard.now = [] {
            return std::chrono::system_clock::time_point{std::chrono::seconds{1797768000}};
        };
        stack = std::make_unique<Devstack>(options);
        std::string error;
        ASSERT_TRUE(stack->Start(&error)) << error;
    }
    // The path is relative to the leaderboard route, and sub is the player the guest token is
    // issued for.
    platform::HttpResponse Get(const std::string& path, const std::string& sub = "device-1") {
        return http.Get(stack->BaseUrl() + Routes::Leaderboard + path, stack->GuestAuthorization(sub));
    }
    static Json Data(const platform::HttpResponse& r) { return Json::parse(r.body)["data"]; }

    std::unique_ptr<Devstack> stack;
    test::SyncHttp http;
};

TEST_F(LeaderboardStandInTest, SeasonsRankingsAndPages) {
    const Json seasons = Data(Get("/season/lmlive"));
    EXPECT_EQ(seasons["current"], "36");
    ASSERT_EQ(seasons["seasons"].size(), 5u);
    EXPECT_EQ(seasons["seasons"][0], (Json{{"season", "33"}, {"start_date", "2026-09-01"}}));
    // The last season starts after the fixed date, so the list reaches beyond the current season.
    EXPECT_EQ(seasons["seasons"][4]["start_date"], "2027-01-01");

    // start_index counts from 0 and rank from 1, so the page at index 20 begins with rank 21.
    const Json first = Data(Get("/season/lmlive/premium?season=36&start_index=0&id="));
    const Json second = Data(Get("/season/lmlive/premium?season=36&start_index=20&id="));
    ASSERT_EQ(first.size(), 20u);
    ASSERT_EQ(second.size(), 20u);
    EXPECT_EQ(first[0]["rank"], 1);
    EXPECT_EQ(second[0]["rank"], 21);
    EXPECT_GE(first[19]["score"], second[0]["score"]);
    // A player's own ranking: the ranks around it.
    const std::string id = second[5]["id"];
    const Json mine = Data(Get("/season/lmlive/premium?season=36&id=" + id));
    // The sixth entry of the page that starts at rank 21 has rank 26. Its window of five puts it
    // at index 2, with two neighbours on each side.
    ASSERT_EQ(mine.size(), 5u);
    EXPECT_EQ(mine[2]["id"], id);
    // An unknown player gets an empty list and not an error, unlike an unknown season or board
    // below.
    EXPECT_EQ(Data(Get("/season/lmlive/premium?season=36&id=nobody")).size(), 0u);

    EXPECT_EQ(Get("/season/lmlive/premium?season=99&start_index=0&id=").statusCode, 404);
    EXPECT_EQ(Get("/season/lmlive/gold?season=36&start_index=0&id=").statusCode, 404);
    EXPECT_EQ(Get("/dailywinners/lmlive/free?season=36&start_time=soon").statusCode, 400);
}

TEST_F(LeaderboardStandInTest, DailyWinnersCoverTheWeekAskedForUpToToday) {
    const Json days = Data(Get("/dailywinners/lmlive/free?season=36&start_time=1797552000"));  // 12-18 00:00
    std::set<int64_t> dates;
    size_t nameless = 0;
    for (const Json& e : days) {
        dates.insert(e["date"].get<int64_t>());
        nameless += e["nickname"] == "";
    }
    // The week asked for starts on 12-18, but the clock stands at 12-20, so three midnights come
    // back and no later day.
    EXPECT_EQ(dates, (std::set<int64_t>{1797552000, 1797638400, 1797724800}));  // up to today
    // That is one entry without a nickname for each of the three days.
    EXPECT_EQ(nameless, 3u);
}

TEST(LeaderboardStandInPool, ALargerPoolGivesADayOfDistinctNumberedPlayers) {
    LeaderboardOptions options;
    options.winnersPerDay = 1000;
    options.playerPool = 10000;
    options.now = [] { return std::chrono::system_clock::time_point{std::chrono::seconds{1797768000}}; };
    Records records;
    TokenService tokens(TokenServiceOptions{}, records);
    LeaderboardStandIn board(options, tokens, records);
    std::set<std::string> ids, names;
    // The start is midnight of the fixed day, so the days after it are cut off and one day's
    // winners remain.
    for (const auto& e : board.DailyWinners("premium", 1797724800)) {  // today only
        if (e.nickname.empty())
            continue;
        ids.insert(e.id);
        names.insert(e.nickname);
    }
    // With 1000 winners a day, 1000 different ids mean that no player was drawn twice.
    EXPECT_EQ(ids.size(), 1000u);
    EXPECT_EQ(names.size(), 1000u);
}

TEST_F(LeaderboardStandInTest, TheLoginMergeWantsTheTokenOfThePlayerItNames) {
    stack->Leaderboards().AddShowResults({{"device-9", "NINE", 50000, 4}});
    const std::string url = stack->BaseUrl() + Routes::Leaderboard + "/login?id=user-9&device_id=device-9";
    // The token has to belong to the player named by id, who receives the results. The device's
    // own token is refused, and the results stay where they are for the next call to merge.
    EXPECT_EQ(http.Post(url, "", "", stack->GuestAuthorization("device-9")).statusCode, 403);
    EXPECT_EQ(http.Post(url, "", "", stack->GuestAuthorization("user-9")).statusCode, 200);
    // A score of 50000 is enough to lead the season, so the merged player is expected in first
    // place.
    const auto ranking = stack->Leaderboards().SeasonRanking("premium", "36");
    EXPECT_EQ(ranking[0].id, "user-9");
    EXPECT_EQ(ranking[0].score, 50000);
    // This week starts on 12-16, two days before 12-18, and so takes in the fixed day on which the
    // results were added.
    const auto weekly = stack->Leaderboards().WeeklyRanking("premium", 1797552000 - 2 * 86400);
    auto it = std::find_if(weekly.begin(), weekly.end(), [](const auto& e) { return e.id == "user-9"; });
    ASSERT_NE(it, weekly.end());
    EXPECT_EQ(it->corrects, 4);
    // The merge moves the results: the device no longer has an entry of its own beside the
    // player's.
    EXPECT_TRUE(std::none_of(weekly.begin(), weekly.end(), [](const auto& e) { return e.id == "device-9"; }));
}

}  // namespace
}  // namespace Lumaro::DevStack

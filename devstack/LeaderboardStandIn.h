#pragma once
// The stand-in leaderboard service, under its own prefix on the devstack's HTTP port:
//
//   GET  season/PRODUCT                                             the seasons and the current one
//   GET  dailywinners/PRODUCT/CATEGORY?season=S&start_time=T        the winners of the days in [T, T + 7
//   days) GET  season/PRODUCT/CATEGORY?season=S&start_index=I&id=         one page of a season's ranking GET
//   season/PRODUCT/CATEGORY?season=S&id=U                      the ranks around the player U GET
//   weeklycorrects/PRODUCT/CATEGORY?season=S&start_time=T&...  the ranking by correct answers of a week POST
//   login?id=U&device_id=D                                     moves the device's scores to U
//
// Every route wants a valid bearer token; the login merge also wants the token to name U. The
// boards are generated from a seed, so tests can compute the answers (the public methods below
// give what the routes answer), and the show runner's results are added on top of them: a played
// show puts its players on the premium boards of the day, the week and the season.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "devstack/Records.h"
#include "devstack/ShowGames.h"
#include "devstack/TokenService.h"
#include "platform/HttpServer.h"

namespace Lumaro::DevStack {

struct LeaderboardOptions {
    uint32_t seed = 18;
    std::string product = "lmlive";
    std::string freeCategory = "free";
    std::string premiumCategory = "premium";
    int winnersPerDay = 8;  // per category and day, besides one winner without a nickname
    // Players the daily winners are drawn from: at least the hundred named ones (more for long
    // lists: a number is added to their names). Not a multiple of 37, or a day's winners repeat.
    int playerPool = 100;
    int seasonalPlayers = 60;  // ranked players of each season and category
    int weeklyPlayers = 30;    // ranked players of each week and category
    int pageSize = 20;         // of the seasonal ranking
    int seasonsBefore = 3;     // finished seasons listed before the current one
    // The stand-in's "now" (seasons, today); the system clock when empty.
    std::function<std::chrono::system_clock::time_point()> now;
};

class LeaderboardStandIn {
public:
    static constexpr int64_t DAY = 86400;
    static constexpr int64_t WEEK = 7 * DAY;

    struct Season {
        std::string id;         // "1" is the month of January 2024, counting on by months
        std::string startDate;  // "2026-12-01"
        int64_t start = 0;      // UTC midnight of the first day
        int64_t end = 0;        // the next season's start
    };
    struct Entry {
        std::string id, nickname;
        int score = 0;
        int avatarId = 0;
        int rank = 0;      // seasonal and weekly: 1 = best
        int corrects = 0;  // weekly
        int64_t date = 0;  // daily: UTC midnight of the day
    };

    LeaderboardStandIn(LeaderboardOptions options, const TokenService& tokens, Records& records);

    platform::HttpServerResponse Handle(const platform::HttpServerRequest& request, std::string_view below);

    // The seasons at the stand-in's now, oldest first: seasonsBefore finished ones, the current one
    // and the next (listed before it starts).
    std::vector<Season> Seasons() const;
    std::string CurrentSeason() const;
    // The answers of the routes (daily: every day, in the order answered, empty nicknames included).
    std::vector<Entry> DailyWinners(const std::string& category, int64_t startTime) const;
    std::vector<Entry> SeasonRanking(const std::string& category, const std::string& season) const;
    std::vector<Entry> WeeklyRanking(const std::string& category, int64_t startTime) const;

    // Adds a played show's results at the stand-in's now (any thread).
    void AddShowResults(const std::vector<ShowResult>& results);
    // Moves the scores of `deviceId` to `uid`; the number of results moved.
    int MergeLogin(const std::string& uid, const std::string& deviceId);

    int64_t Now() const;

private:
    struct Played {
        std::string player, nickname;
        int score = 0, corrects = 0;
        int64_t time = 0;
    };
    nlohmann::ordered_json Envelope(const nlohmann::ordered_json& data) const;
    std::vector<Played> PlayedBetween(int64_t from, int64_t to) const;
    bool KnownCategory(const std::string& category) const;
    uint64_t Mix(std::initializer_list<uint64_t> parts) const;
    std::string PlayerName(uint64_t index) const;
    uint64_t PoolSize() const;

    LeaderboardOptions mOptions;
    const TokenService& mTokens;
    Records& mRecords;
    mutable std::mutex mLock;  // guards mPlayed
    std::vector<Played> mPlayed;
};

}  // namespace Lumaro::DevStack

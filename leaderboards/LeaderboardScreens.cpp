/*
 * Builds the texts the leaderboard screens show for scores, answers, seasons and days.
 */
#include "leaderboards/LeaderboardScreens.h"

#include <fmt/format.h>

#include <ctime>

namespace Lumaro::Leaderboard {

std::string PointsText(int32_t score) {
    return fmt::format("{0} POINTS", score);
}

std::string AnswersText(int32_t corrects) {
    return fmt::format("{0} ANSWERS", corrects);
}

std::string SeasonText(const std::string& season) {
    return "SEASON " + season;
}

std::string LocalDateText(int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    localtime_r(&t, &local);
    // tm counts months from 0 and years from 1900: 1 February 2021 is held as 1, 1, 121 and comes
    // out as "1/2/2021".
    return fmt::format("{0}/{1}/{2}", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
}

}  // namespace Lumaro::Leaderboard

#pragma once
// What the leaderboard screens share: the texts and colours of their rows.
#include <cstdint>
#include <string>

namespace Lumaro::Leaderboard {

// Red, green, blue, alpha as fractions.
struct Color {
    float r = 0, g = 0, b = 0, a = 1;
    bool operator==(const Color&) const = default;
};

// "{0} POINTS" and the like.
std::string PointsText(int32_t score);
std::string AnswersText(int32_t corrects);
std::string SeasonText(const std::string& season);
// The day of a Unix time in device-local time as day/month/year without leading zeros.
std::string LocalDateText(int64_t unixSeconds);

}  // namespace Lumaro::Leaderboard

/*
 * Turns the service's answer text into records and season start dates into Unix seconds.
 * ParseEnvelope unwraps `data` and hands it to nlohmann's get, which picks the from_json overload
 * for the record by argument-dependent lookup and runs it for each element of a list. Fields the
 * client fills in itself (epochStart, premium, sprite) are not read from the answer and keep their
 * defaults here.
 */
#include "leaderboards/LeaderboardRecords.h"

#include <cstdio>
#include <ctime>

#include "platform/Json.h"

namespace Lumaro::Leaderboard {

using platform::Json::ReadIgnoreCase;

void from_json(const nlohmann::json& j, Season& s) {
    ReadIgnoreCase(j, "season", s.season);
    ReadIgnoreCase(j, "start_date", s.start_date);
}

void from_json(const nlohmann::json& j, SeasonResponse& s) {
    ReadIgnoreCase(j, "current", s.current);
    ReadIgnoreCase(j, "seasons", s.seasons);
}

namespace {
// A template because the three rank records repeat these fields without a common base; a rename in
// one of them breaks the build here.
template <class R>
void ReadCommon(const nlohmann::json& j, R& r) {
    ReadIgnoreCase(j, "id", r.id);
    ReadIgnoreCase(j, "score", r.score);
    ReadIgnoreCase(j, "nickname", r.nickname);
    ReadIgnoreCase(j, "avatar_id", r.avatar_id);
    ReadIgnoreCase(j, "avatar_url", r.avatar_url);
}
}  // namespace

void from_json(const nlohmann::json& j, DailyUserRank& r) {
    ReadCommon(j, r);
    ReadIgnoreCase(j, "date", r.date);
}

void from_json(const nlohmann::json& j, SeasonalUserRank& r) {
    ReadCommon(j, r);
    ReadIgnoreCase(j, "rank", r.rank);
}

void from_json(const nlohmann::json& j, WeeklyUserRank& r) {
    ReadCommon(j, r);
    ReadIgnoreCase(j, "rank", r.rank);
    ReadIgnoreCase(j, "corrects", r.corrects);
}

template <class T>
std::optional<T> ParseEnvelope(const std::string& text, bool& hasData) {
    hasData = false;
    try {
        const auto envelope = nlohmann::json::parse(text);
        if (!envelope.is_object())
            return std::nullopt;
        const auto* data = platform::Json::FindMember(envelope, "data", true);
        // A missing or null `data` is no failure: {"message": "x"} read as a list gives an empty
        // list with `hasData` false.
        if (!data || data->is_null())
            return T{};
        // Set before the conversion, so `data` of the wrong shape returns nothing but leaves
        // `hasData` true.
        hasData = true;
        return data->get<T>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The template's body is only in this source file, so each record type other files parse needs an
// instantiation here, or they fail to link.
template std::optional<SeasonResponse> ParseEnvelope(const std::string&, bool&);
template std::optional<std::vector<DailyUserRank>> ParseEnvelope(const std::string&, bool&);
template std::optional<std::vector<SeasonalUserRank>> ParseEnvelope(const std::string&, bool&);
template std::optional<std::vector<WeeklyUserRank>> ParseEnvelope(const std::string&, bool&);

std::optional<int64_t> ParseLocalDate(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char separator = 0;
    int consumed = 0;
    // %n stores how many characters were read and does not count as a field, so 3 means a complete
    // date.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &consumed) != 3)
        return std::nullopt;
    if (static_cast<size_t>(consumed) < text.size()) {
        int timeConsumed = 0;
        // Separator, hour and minute make the 3 required fields; seconds are a fourth and stay 0
        // when left out, as in "2021-01-01 10:00".
        const int fields = std::sscanf(text.c_str() + consumed, "%c%2d:%2d%n:%2d%n", &separator, &hour,
                                       &minute, &timeConsumed, &second, &timeConsumed);
        if (fields < 3 || (separator != 'T' && separator != ' '))
            return std::nullopt;
    }
    // mktime would carry an out-of-range value over instead of refusing it: month 13 would become
    // January of the next year.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;  // whatever the zone observes on that day
    const std::time_t t = std::mktime(&local);
    if (t == static_cast<std::time_t>(-1))
        return std::nullopt;
    return static_cast<int64_t>(t);
}

}  // namespace Lumaro::Leaderboard

#pragma once
// The leaderboard service's records. Keys are matched by name without regard to letter case;
// keys not named here are ignored.
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "assets/Image.h"

namespace Lumaro::Leaderboard {

enum class LeaderboardCategory { Free = 0, Premium = 1 };

// An entry's avatar picture. The entries of one answer that show the same avatar share one slot,
// and copies of an entry share it too, so a picture that arrives after the answer still reaches
// every copy.
struct SpriteSlot {
    Client::ImageHandle image;
};
using SpriteRef = std::shared_ptr<SpriteSlot>;

struct Season {
    std::string season;      // the id, shown after "SEASON "
    std::string start_date;  // e.g. "2021-01-01"
    int32_t epochStart = 0;  // computed on receipt: start_date in local time, as Unix seconds
};

struct SeasonResponse {
    std::string current;
    std::vector<Season> seasons;  // in the service's order
};

struct DailyUserRank {
    int32_t date = 0;
    std::string id;
    int32_t score = 0;
    std::string nickname;
    int32_t avatar_id = 0;
    std::string avatar_url;
    bool premium = false;  // set by the client
    SpriteRef sprite;      // set by the client

    Client::ImageHandle Sprite() const { return sprite ? sprite->image : nullptr; }
    // Two entries are the same winner when their ids are equal.
    bool operator==(const DailyUserRank& other) const { return id == other.id; }
};

struct SeasonalUserRank {
    std::string id;
    int32_t score = 0;
    std::string nickname;
    int32_t avatar_id = 0;
    std::string avatar_url;
    bool premium = false;
    SpriteRef sprite;
    int32_t rank = 0;

    Client::ImageHandle Sprite() const { return sprite ? sprite->image : nullptr; }
};

struct WeeklyUserRank {
    std::string id;
    int32_t score = 0;
    std::string nickname;
    int32_t avatar_id = 0;
    std::string avatar_url;
    SpriteRef sprite;
    int32_t rank = 0;
    int32_t corrects = 0;

    Client::ImageHandle Sprite() const { return sprite ? sprite->image : nullptr; }
};

// Day (Unix seconds) to its winners, in response order.
using DailyWinnersMap = std::map<int32_t, std::vector<DailyUserRank>>;

void from_json(const nlohmann::json& j, Season& s);
void from_json(const nlohmann::json& j, SeasonResponse& s);
void from_json(const nlohmann::json& j, DailyUserRank& r);
void from_json(const nlohmann::json& j, SeasonalUserRank& r);
void from_json(const nlohmann::json& j, WeeklyUserRank& r);

// The `data` of an answer envelope {"data", "message", "type"}: absent when the text is not a JSON
// object or `data` does not have the record's shape; `hasData` tells whether `data` was there.
template <class T>
std::optional<T> ParseEnvelope(const std::string& text, bool& hasData);

// start_date as a local date and time ("2021-01-01", "2021-01-01T10:00:00", "2021-01-01 10:00"),
// as Unix seconds; none when it does not parse.
std::optional<int64_t> ParseLocalDate(const std::string& text);

}  // namespace Lumaro::Leaderboard

template <>
struct std::hash<Lumaro::Leaderboard::DailyUserRank> {
    size_t operator()(const Lumaro::Leaderboard::DailyUserRank& r) const noexcept {
        return std::hash<std::string>{}(r.id);
    }
};

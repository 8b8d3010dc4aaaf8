/*
 * Converts the player summary between JSON and its structs. Reading goes member by member through
 * the platform's Read helper, and nested types are reached through their own from_json overloads.
 * Writing builds the whole tree in to_json, with absent optionals as null and the keys in a fixed
 * order.
 */
#include "accounts/PlayerSummary.h"

#include "platform/Json.h"

namespace Lumaro::Client::Users::Data {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using platform::Json::Read;

// Reads into a temporary and fills the field only if Read reports success, so an absent rank stays
// apart from a rank of 0.
template <class T>
void ReadOptional(const Json& j, const char* key, std::optional<T>& field) {
    T value{};
    if (Read(j, key, value))
        field = std::move(value);
}

// Writes an absent value as null, so the key is present in the output either way.
template <class T>
OrderedJson Optional(const std::optional<T>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// An absent Rank becomes null as a whole, while a Rank without a value keeps its location name and
// has a null "rank".
OrderedJson RankJson(const std::optional<Rank>& rank) {
    if (!rank)
        return nullptr;
    return {{"location_name", rank->LocationName}, {"rank", Optional(rank->Value)}};
}

}  // namespace

void from_json(const Json& j, TopScoringSession& r) {
    // The key is spelled "venu_id" on the wire. to_json uses the same spelling, and the two must
    // change together or a written summary no longer reads back.
    Read(j, "venu_id", r.VenuId);
    Read(j, "time", r.Time);
    Read(j, "score", r.Score);
    ReadOptional(j, "rank", r.Rank);
}

void from_json(const Json& j, VenueRank& r) {
    Read(j, "venue_name", r.VenueName);
    ReadOptional(j, "rank", r.Rank);
}

void from_json(const Json& j, Rank& r) {
    Read(j, "location_name", r.LocationName);
    ReadOptional(j, "rank", r.Value);
}

void from_json(const Json& j, LoyaltySchemeData& r) {
    Read(j, "CardNumber", r.CardNumber);
    Read(j, "name", r.Name);
}

void from_json(const Json& j, LoyaltyScheme& r) {
    Read(j, "name", r.Name);
    Read(j, "validated", r.Validated);
    Read(j, "data", r.Data);
}

// IsFromCache is not read from the JSON, so whoever loads a summary from a cache has to set it.
void from_json(const Json& j, PlayerSummary& r) {
    Read(j, "nickname", r.Nickname);
    Read(j, "avatar_url", r.AvatarUrl);
    Read(j, "nickname_id", r.NicknameId);
    Read(j, "avatar_id", r.AvatarId);
    Read(j, "email", r.Email);
    Read(j, "total_points", r.TotalPoints);
    Read(j, "session_count", r.SessionCount);
    Read(j, "top_ten_session_count", r.TopTenSessionCount);
    Read(j, "location_count", r.LocationCount);
    ReadOptional(j, "top_scoring_session", r.TopScoringSession);
    Read(j, "venue_ranks", r.VenueRanks);
    ReadOptional(j, "best_regional_rank", r.BestRegionalRank);
    ReadOptional(j, "best_country_rank", r.BestCountryRank);
    ReadOptional(j, "loyalty_schemes", r.LoyaltySchemes);
}

void to_json(OrderedJson& j, const PlayerSummary& r) {
    // Stays null unless a top session exists.
    OrderedJson top = nullptr;
    if (r.TopScoringSession) {
        const auto& t = *r.TopScoringSession;
        top = {{"venu_id", t.VenuId}, {"time", t.Time}, {"score", t.Score}, {"rank", Optional(t.Rank)}};
    }
    // Starts as an array, so a player without venue ranks gets [] and not null.
    OrderedJson venues = OrderedJson::array();
    for (const auto& v : r.VenueRanks)
        venues.push_back({{"venue_name", v.VenueName}, {"rank", Optional(v.Rank)}});
    OrderedJson schemes = nullptr;
    if (r.LoyaltySchemes) {
        // Keeps two cases apart: no list is written as null, an empty list as [].
        schemes = OrderedJson::array();
        for (const auto& s : *r.LoyaltySchemes)
            schemes.push_back({{"name", s.Name},
                               {"validated", s.Validated},
                               {"data", {{"CardNumber", s.Data.CardNumber}, {"name", s.Data.Name}}}});
    }
    // The ordered JSON type keeps this sequence in the output, where the plain type would sort the
    // keys.
    j = {{"nickname", r.Nickname},
         {"avatar_url", r.AvatarUrl},
         {"nickname_id", r.NicknameId},
         {"avatar_id", r.AvatarId},
         {"email", r.Email},
         {"total_points", r.TotalPoints},
         {"session_count", r.SessionCount},
         {"top_ten_session_count", r.TopTenSessionCount},
         {"location_count", r.LocationCount},
         {"top_scoring_session", top},
         {"venue_ranks", venues},
         {"best_regional_rank", RankJson(r.BestRegionalRank)},
         {"best_country_rank", RankJson(r.BestCountryRank)},
         {"loyalty_schemes", schemes}};
}

}  // namespace Lumaro::Client::Users::Data

/*
 * Holds the summary's data as plain structs, with the JSON conversions declared beside them.
 * Values that may be missing are optionals, so absence survives reading and writing instead of
 * turning into 0 or an empty text.
 */
#pragma once
// The portal's summary of a player ("/player/summary"): totals, best ranks and loyalty schemes.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace Lumaro::Client::Users::Data {

struct TopScoringSession {
    std::string VenuId;  // "venu_id"
    std::string Time;    // "time"
    int Score = 0;       // "score"
    std::optional<int> Rank;
};

struct VenueRank {
    std::string VenueName;  // "venue_name"
    std::optional<int> Rank;
};

struct Rank {
    std::string LocationName;  // "location_name"
    std::optional<int> Value;  // "rank"
};

struct LoyaltySchemeData {
    std::string CardNumber;  // "CardNumber"
    std::string Name;        // "name"
};

struct LoyaltyScheme {
    std::string Name;  // "name"
    bool Validated = false;
    LoyaltySchemeData Data;
};

struct PlayerSummary {
    std::string Nickname;
    std::string AvatarUrl;
    std::string NicknameId;
    std::string AvatarId;
    std::string Email;
    // The totals are kept as text, so they need converting before any arithmetic or numeric
    // comparison.
    std::string TotalPoints;
    std::string SessionCount;
    std::string TopTenSessionCount;
    std::string LocationCount;
    // The type is qualified because the member has the same name and would otherwise hide it
    // inside this struct.
    std::optional<Data::TopScoringSession> TopScoringSession;
    std::vector<VenueRank> VenueRanks;
    std::optional<Rank> BestRegionalRank;
    std::optional<Rank> BestCountryRank;
    std::optional<std::vector<LoyaltyScheme>> LoyaltySchemes;  // none when the portal sends no list
    bool IsFromCache = false;                                  // not serialised
};

// The JSON library finds these overloads by argument-dependent lookup, so they must stay in the
// namespace of their types.
void from_json(const nlohmann::json& j, TopScoringSession& r);
void from_json(const nlohmann::json& j, VenueRank& r);
void from_json(const nlohmann::json& j, Rank& r);
void from_json(const nlohmann::json& j, LoyaltySchemeData& r);
void from_json(const nlohmann::json& j, LoyaltyScheme& r);
void from_json(const nlohmann::json& j, PlayerSummary& r);
// Writing is offered for the ordered JSON type only, and reading for the plain one.
void to_json(nlohmann::ordered_json& j, const PlayerSummary& r);

}  // namespace Lumaro::Client::Users::Data

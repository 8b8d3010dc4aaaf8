/*
 * Gives the handler's enums a readable text form and maps a Score to and from JSON. Each ToString
 * names the enumerators it knows and falls through to the number for anything else. The two JSON
 * functions agree on the keys "id" and "score", so a change to one needs the same change in the
 * other.
 */
#include "bus/BusClientHandler.h"

#include "bus/JsonInput.h"

namespace BusClient {

// The switch has no default label, so a compiler's switch warning can point out a new enumerator.
// A value cast from 7 matches no case and yields "7".
std::string ToString(RejectReason value) {
    switch (value) {
        case RejectReason::UnknownReason:
            return "UnknownReason";
        case RejectReason::VersionTooOld:
            return "VersionTooOld";
        case RejectReason::NewDeviceSignIn:
            return "NewDeviceSignIn";
    }
    return std::to_string(static_cast<int32_t>(value));
}

std::string ToString(FilterType value) {
    switch (value) {
        case FilterType::None:
            return "None";
        case FilterType::Controller:
            return "Controller";
    }
    return std::to_string(static_cast<int>(value));
}

std::string ToString(PlayersMode value) {
    switch (value) {
        case PlayersMode::Top:
            return "Top";
        case PlayersMode::LatestScores:
            return "LatestScores";
    }
    return std::to_string(static_cast<int32_t>(value));
}

std::string ToString(GameCmd value) {
    switch (value) {
        case GameCmd::Start:
            return "Start";
        case GameCmd::Input:
            return "Input";
        case GameCmd::End:
            return "End";
        case GameCmd::StoreFeedback:
            return "StoreFeedback";
        case GameCmd::Signal:
            return "Signal";
        case GameCmd::StartInputs:
            return "StartInputs";
        case GameCmd::StopInputs:
            return "StopInputs";
        case GameCmd::Results:
            return "Results";
        case GameCmd::ClearResults:
            return "ClearResults";
    }
    return std::to_string(static_cast<int>(value));
}

void to_json(nlohmann::json& json, const Score& value) {
    json = {{"id", value.id}, {"score", value.score}};
}

// Reads leniently: a missing key or a value of the wrong type leaves that field of value as it
// was, so a fresh Score keeps an empty id and score 0.
void from_json(const nlohmann::json& json, Score& value) {
    if (const auto it = json.find("id"); it != json.end() && it->is_string()) {
        value.id = it->get<std::string>();
    }
    if (const auto it = json.find("score"); it != json.end()) {
        // The bounds passed here are what permit the narrowing cast below.
        if (const auto score = JsonInteger(*it, INT32_MIN, INT32_MAX)) {
            value.score = static_cast<int32_t>(*score);
        }
    }
}

}  // namespace BusClient

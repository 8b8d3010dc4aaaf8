#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bus/BusClientHandler.h"
#include "bus/BusTypes.h"

namespace BusClient {

// One message received from the bus, decoded and checked, before anyone acts on it. Which fields
// are set depends on the command; the rest keep their defaults.
struct ReceivedMessage {
    RoutingCommand command = RoutingCommand::Ping;
    // The message without its command byte (Data, late-join PlayerReady, unsupported commands).
    ByteArray data;

    int32_t peerId = -1;  // Init: the id the bus gave this peer

    FilterType filter = FilterType::None;  // FilteredData; its payload is in `payload`
    ByteArray payload;

    std::string text;  // PlayerID: the player id; Redirect: the target; Session: the session id
    std::string session = "undefined";      // PlayerID
    std::optional<std::string> oldVersion;  // PlayerID from a bus that sends no session: why

    uint8_t peerType = 0;  // CustomTarget
    std::optional<std::string> name;

    int32_t limit = 0;  // TopScorers
    int mode = 0;
    nlohmann::json players;
    std::string json;  // TopScorers, Score: the raw JSON, for the log

    std::vector<int64_t> score;  // Score

    RejectReason reason{};  // PlayerReject

    // PlayerReady read as a list (not as late-join data), Chatters.
    int32_t count = 0;
    std::vector<ByteArray> entries;
    std::vector<std::string> shortEntries;  // "{length} <> {got}" of each entry cut short
    // PlayerReady only: why the list could not be read (such a message is logged, not raised).
    std::optional<std::string> failure;
};

// How a PlayerReady message reads: a player receives late-join data, everyone else a list.
enum class PlayerReadyAs { List, LateJoinData };

// Decodes one received message. Pure: no state, no handler, no log. A malformed message raises
// CodecException, except a PlayerReady list, whose failure is kept in `failure`.
ReceivedMessage DecodeReceivedMessage(std::span<const uint8_t> bytes, PlayerReadyAs playerReady);

}  // namespace BusClient

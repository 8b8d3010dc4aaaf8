// Feeds arbitrary bytes to the received-message decoder, read both ways a PlayerReady can be read.
// Malformed input may only raise CodecException; whatever decodes keeps the payload it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "bus/BusException.h"
#include "bus/ReceivedMessage.h"

namespace {

// Aborts instead of throwing, so a broken expectation cannot be mistaken for a decoding failure,
// and it still works in builds where assert is compiled out.
void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void Decode(std::span<const uint8_t> bytes, BusClient::PlayerReadyAs as) {
    using BusClient::RoutingCommand;
    BusClient::ReceivedMessage message;
    try {
        message = BusClient::DecodeReceivedMessage(bytes, as);
    } catch (const BusClient::CodecException&) {
        return;
    }
    // An empty input must already have been refused. This check also has to come first because
    // subspan(1) needs at least one byte.
    Check(!bytes.empty() && static_cast<uint8_t>(message.command) == bytes[0]);
    const auto rest = bytes.subspan(1);
    switch (message.command) {
        case RoutingCommand::Data:
        case RoutingCommand::PlayerReady:
            Check(std::equal(message.data.begin(), message.data.end(), rest.begin(), rest.end()));
            break;
        case RoutingCommand::FilteredData:
            // One byte after the command names the target and is not part of the payload: for 05
            // 01 'c' the rest is 2 bytes and the payload 1.
            Check(message.payload.size() + 1 == rest.size());
            break;
        case RoutingCommand::Score:
            Check(message.score.size() >= 2);
            break;
        case RoutingCommand::TopScorers:
            Check(message.players.is_array());
            break;
        default:
            break;
    }
    for (const auto& entry : message.entries) {
        // Empty entries must have been dropped, and no entry can be longer than the bytes it was
        // cut from.
        Check(!entry.empty() && entry.size() <= rest.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    Decode(bytes, BusClient::PlayerReadyAs::List);
    Decode(bytes, BusClient::PlayerReadyAs::LateJoinData);
    return 0;
}

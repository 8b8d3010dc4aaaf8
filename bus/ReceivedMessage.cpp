/*
 * Turns the raw bytes of one bus message into a ReceivedMessage. The first byte picks the command,
 * and the switch in DecodeReceivedMessage reads the rest in that command's layout, either through
 * a stream standing just after the command byte or through a span of everything behind it. The
 * helpers fill the caller's message in place and throw CodecException when a required part is
 * missing or malformed. Two layouts are more forgiving: a PlayerID whose session cannot be read,
 * and a PlayerReady list.
 */
#include "bus/ReceivedMessage.h"

#include <algorithm>
#include <charconv>

#include "bus/BusException.h"
#include "bus/BytesConverter.h"
#include "bus/Format.h"
#include "bus/JsonInput.h"
#include "bus/Stream.h"

namespace BusClient {

namespace BC = BytesConverter;

namespace {

// Decoding fails one way only: text that is not JSON is a CodecException like every other fault.
nlohmann::json ParseMessageJson(std::string_view text) {
    try {
        return ParseJson(text);
    } catch (const nlohmann::json::exception& e) {
        throw CodecException(e.what());
    }
}

std::string Text(std::span<const uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// ReadByte signals the end of the stream with a negative value; here that becomes an exception, so
// callers can use the result as a byte from 0 to 255.
int ReadRequiredByte(Stream& stream) {
    const int value = stream.ReadByte();
    if (value < 0) {
        throw CodecException("Couldn't read enough bytes.");
    }
    return value;
}

// Blanks around the number and one leading plus are accepted, other leftovers are not: " +42\r\n"
// gives 42, while "4 2" and "42x" throw, as does a value beyond 32 bits.
int32_t ParsePeerId(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    const size_t last = text.find_last_not_of(" \t\r\n");
    if (first == std::string::npos) {
        throw CodecException("The peer id of the handshake answer is empty.");
    }
    // from_chars accepts a minus sign but no plus, so the plus is stepped over first.
    if (text[first] == '+') {
        ++first;
    }
    int32_t id = 0;
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    const auto [ptr, ec] = std::from_chars(begin, end, id);
    if (ec != std::errc() || ptr != end) {
        throw CodecException(Format("The peer id {0} of the handshake answer is not a number.", text));
    }
    return id;
}

// A count, then that many length-prefixed entries; empty entries are skipped, short ones noted.
void ReadEntryList(std::span<const uint8_t> data, ReceivedMessage& message) {
    ReadOnlyStream stream(data);
    // The announced number, kept as sent even when fewer entries are stored. Lengths 3, 0 and 5
    // with two bytes left for the last give a count of 3, one entry and the note "5 <> 2".
    message.count = BC::ReadSize(stream);
    for (int32_t i = 0; i < message.count; ++i) {
        const int32_t length = BC::ReadSize(stream);
        if (length <= 0) {
            continue;
        }
        // Capped by what the stream still holds, so a huge length in a short message cannot cause
        // a huge allocation.
        ByteArray entry(std::min<size_t>(static_cast<size_t>(length), *stream.Remaining()));
        const size_t got = stream.ReadFully(entry.data(), entry.size());
        if (got == static_cast<size_t>(length)) {
            message.entries.push_back(std::move(entry));
        } else {
            message.shortEntries.push_back(Format("{0} <> {1}", length, got));
        }
    }
}

// A fault in the player id reaches the caller. Only a fault in the session is caught: the session
// then keeps its default and oldVersion holds the reason.
void DecodePlayerId(ReadOnlyStream& stream, ReceivedMessage& message) {
    message.text = BC::ReadString(stream).value_or("");
    try {
        // An older bus sends no session id; an absent one reads the same way.
        message.session = BC::ReadString(stream).value_or("undefined");
    } catch (const CodecException& e) {
        message.oldVersion = e.what();
    }
}

void DecodeTopScorers(ReadOnlyStream& stream, ReceivedMessage& message) {
    message.limit = ReadRequiredByte(stream);
    message.mode = ReadRequiredByte(stream);
    // Both single bytes must be consumed first, because Rest takes whatever is left as JSON.
    message.json = Text(stream.Rest());
    message.players = ParseMessageJson(message.json);
    const auto isArray = [](const nlohmann::json& p) { return p.is_array(); };
    // all_of is true for an empty range, so [] passes, as does [[1],[2]], while [1] throws.
    if (!message.players.is_array() ||
        !std::all_of(message.players.begin(), message.players.end(), isArray)) {
        throw CodecException("Top scorers are not an array of arrays.");
    }
}

// Parses message.data, which the caller must have filled before. Two numbers are the minimum, not
// the limit: [10,20,30] stores three scores.
void DecodeScore(ReceivedMessage& message) {
    message.json = Text(message.data);
    const nlohmann::json numbers = ParseMessageJson(message.json);
    if (!numbers.is_array() || numbers.size() < 2) {
        throw CodecException("A score needs two numbers.");
    }
    for (const nlohmann::json& number : numbers) {
        const std::optional<int64_t> value = JsonInteger(number);
        if (!value) {
            throw CodecException(Format("The score {0} is not a 64-bit integer.", number.dump()));
        }
        message.score.push_back(*value);
    }
}

}  // namespace

ReceivedMessage DecodeReceivedMessage(std::span<const uint8_t> bytes, PlayerReadyAs playerReady) {
    ReadOnlyStream stream(bytes);
    const int first = stream.ReadByte();
    if (first < 0) {
        throw CodecException("Received an empty bus message.");
    }
    ReceivedMessage message;
    // No range check is made: a byte that matches no case ends in the default branch, which keeps
    // the raw bytes.
    message.command = static_cast<RoutingCommand>(first);
    const std::span<const uint8_t> data = bytes.subspan(1);

    switch (message.command) {
        case RoutingCommand::Init:
            message.peerId = ParsePeerId(Text(data));
            break;
        case RoutingCommand::Data:
            message.data.assign(data.begin(), data.end());
            break;
        case RoutingCommand::PlayerID:
            DecodePlayerId(stream, message);
            break;
        case RoutingCommand::CustomTarget:
            message.peerType = static_cast<uint8_t>(ReadRequiredByte(stream));
            if (stream.Remaining().value_or(0) > 0) {
                message.name = BC::ReadString(stream);
            }
            break;
        case RoutingCommand::FilteredData:
            message.filter = static_cast<FilterType>(ReadRequiredByte(stream));
            // The + 1 steps over the filter byte. ReadRequiredByte has to run first: it throws
            // when data is empty, where this iterator would pass the end.
            message.payload.assign(data.begin() + 1, data.end());
            break;
        case RoutingCommand::Redirect:
            message.text = Text(data);
            break;
        case RoutingCommand::Session:
            message.text = BC::ReadString(stream).value_or("undefined");
            break;
        case RoutingCommand::TopScorers:
            DecodeTopScorers(stream, message);
            break;
        case RoutingCommand::Score:
            message.data.assign(data.begin(), data.end());
            DecodeScore(message);
            break;
        case RoutingCommand::PlayerReady:
            message.data.assign(data.begin(), data.end());
            // For LateJoinData the raw copy in data is the whole result.
            if (playerReady == PlayerReadyAs::List) {
                try {
                    ReadEntryList(data, message);
                } catch (const std::exception& e) {
                    // The count and entries read before the fault stay in the message beside the
                    // failure text.
                    message.failure = Format("{0} => {1}", e.what(), StackTraceOf(e));
                }
            }
            break;
        case RoutingCommand::PlayerReject:
            message.reason = static_cast<RejectReason>(ReadRequiredByte(stream));
            break;
        case RoutingCommand::Chatters:
            ReadEntryList(data, message);
            break;
        default:
            message.data.assign(data.begin(), data.end());
            break;
    }
    return message;
}

}  // namespace BusClient

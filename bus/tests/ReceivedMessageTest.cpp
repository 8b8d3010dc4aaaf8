/*
 * Checks how DecodeReceivedMessage turns raw bytes into the fields of a ReceivedMessage, where the
 * first byte selects the command and the rest is read according to it. Good inputs are paired with
 * a check of the fields concerned, and bad ones must raise a CodecException. Command 0x0b also
 * depends on the PlayerReadyAs argument, and a ready list that can't be read is stored in the
 * message instead of being thrown.
 */
#include <gtest/gtest.h>

#include "bus/BusException.h"
#include "bus/ReceivedMessage.h"

using BusClient::ByteArray;
using BusClient::DecodeReceivedMessage;
using BusClient::PlayerReadyAs;
using BusClient::ReceivedMessage;
using BusClient::RoutingCommand;

namespace {

// Puts text behind the binary head, so that a case can show a command byte followed by readable
// JSON.
ByteArray Bytes(std::initializer_list<uint8_t> head, std::string_view tail = {}) {
    ByteArray bytes(head);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

std::string Text(const ByteArray& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(ReceivedMessageTest, DecodesEachCommandIntoItsFields) {
    struct Case {
        const char* name;
        ByteArray bytes;
        PlayerReadyAs as;
        std::function<void(const ReceivedMessage&)> check;
    };
    // The handshake case shows that blanks around the number and a plus sign are accepted.
    const Case cases[] = {
        {"handshake answer with blanks", Bytes({0x00}, " +42\n"), PlayerReadyAs::List,
         [](const ReceivedMessage& m) { EXPECT_EQ(m.peerId, 42); }},
        {"player id with session", Bytes({0x03, 2, 0, 0, 0, 'p', '1', 1, 0, 0, 0, 's'}), PlayerReadyAs::List,
         [](const ReceivedMessage& m) {
             // Both strings carry a four-byte little-endian length: 2 for p1, then 1 for s.
             EXPECT_EQ(m.text, "p1");
             EXPECT_EQ(m.session, "s");
             EXPECT_FALSE(m.oldVersion);
         }},
        {"player id from an old bus", Bytes({0x03, 2, 0, 0, 0, 'p', '1', 9}), PlayerReadyAs::List,
         [](const ReceivedMessage& m) {
             EXPECT_EQ(m.text, "p1");
             // After the id only one byte is left, too few for the length of a session. This is
             // taken as an old bus and not as an error, and the session gets this fixed text.
             EXPECT_EQ(m.session, "undefined");
             EXPECT_TRUE(m.oldVersion);
         }},
        {"custom target cleared", Bytes({0x04, 7}), PlayerReadyAs::List,
         [](const ReceivedMessage& m) {
             EXPECT_EQ(m.peerType, 7);
             // Nothing follows the type byte, and that leaves the name unset.
             EXPECT_FALSE(m.name);
         }},
        {"controller data", Bytes({0x05, 0x01}, "{}"), PlayerReadyAs::List,
         [](const ReceivedMessage& m) {
             EXPECT_EQ(m.filter, BusClient::FilterType::Controller);
             EXPECT_EQ(Text(m.payload), "{}");
         }},
        {"top scorers", Bytes({0x07, 3, 1}, R"([["a",1]])"), PlayerReadyAs::List,
         [](const ReceivedMessage& m) {
             EXPECT_EQ(m.limit, 3);
             EXPECT_EQ(m.mode, 1);
             EXPECT_EQ(m.players.dump(), R"([["a",1]])");
         }},
        {"score", Bytes({0x08}, "[5, 9007199254740993]"), PlayerReadyAs::List,
         [](const ReceivedMessage& m) {
             // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the score has to stay
             // an integer all the way from the JSON.
             EXPECT_EQ(m.score, (std::vector<int64_t>{5, 9007199254740993}));
         }},
        {"ready list keeps whole entries only", Bytes({0x0b, 2, 0, 0, 0, 1, 0, 0, 0, 'a', 5, 0, 0, 0, 'b'}),
         PlayerReadyAs::List,
         [](const ReceivedMessage& m) {
             // The list announces two entries. The second claims 5 bytes where 1 is left, so it is
             // dropped and noted as claimed <> available, while the first survives.
             ASSERT_EQ(m.entries.size(), 1u);
             EXPECT_EQ(Text(m.entries[0]), "a");
             EXPECT_EQ(m.shortEntries, std::vector<std::string>{"5 <> 1"});
         }},
        {"ready list that does not read is kept as a failure", Bytes({0x0b, 1}), PlayerReadyAs::List,
         [](const ReceivedMessage& m) { EXPECT_TRUE(m.failure); }},
        {"ready as late-join data is not read as a list", Bytes({0x0b, 1}), PlayerReadyAs::LateJoinData,
         [](const ReceivedMessage& m) {
             // The same two bytes fail as a list in the case before. Read as late-join data they
             // are kept as they came, without the command byte.
             EXPECT_FALSE(m.failure);
             EXPECT_EQ(m.data, Bytes({1}));
         }},
        {"unsupported command keeps its data", Bytes({0x0a}, "x"), PlayerReadyAs::List,
         [](const ReceivedMessage& m) { EXPECT_EQ(Text(m.data), "x"); }},
    };
    for (const Case& c : cases) {
        // The checks run inside lambdas, so without the trace a failure would not tell which case
        // it belongs to.
        SCOPED_TRACE(c.name);
        const ReceivedMessage message = DecodeReceivedMessage(c.bytes, c.as);
        // The command byte must come through unchanged, also for the unsupported 0x0a.
        EXPECT_EQ(static_cast<uint8_t>(message.command), c.bytes[0]);
        c.check(message);
    }
}

TEST(ReceivedMessageTest, MalformedMessagesRaiseACodecFailure) {
    // Numbers must be complete, so 12a is refused and not read as 12, and 1e30 is refused because
    // a 64-bit integer ends near 9.2e18. Command 0x0b is absent because its list failure is not
    // thrown.
    const std::pair<const char*, ByteArray> cases[] = {
        {"empty", {}},
        {"handshake answer that is not a number", Bytes({0x00}, "12a")},
        {"handshake answer that is empty", Bytes({0x00}, "  ")},
        {"custom target without its type", Bytes({0x04})},
        {"filtered data without its filter", Bytes({0x05})},
        {"top scorers that are not arrays", Bytes({0x07, 3, 0}, "[1]")},
        {"score with one number", Bytes({0x08}, "[1]")},
        {"score beyond 64 bits", Bytes({0x08}, "[1, 1e30]")},
        {"reject without a reason", Bytes({0x0c})},
        {"chat list cut short", Bytes({0x0d, 1, 0})},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(DecodeReceivedMessage(bytes, PlayerReadyAs::List), BusClient::CodecException);
    }
}

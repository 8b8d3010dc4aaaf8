/*
 * Pins the byte layout of the bus encoding and the failures its readers report. Tables pair each
 * write or malformed input with the exact bytes or message expected, and a helper runs every row,
 * so a new case is usually one more row. Round trips then show that the readers consume what the
 * writers produce, in the same order. The parser of default results is fed from a local builder,
 * whose output is also damaged at fixed offsets to provoke errors.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "ScriptedPeer.h"
#include "bus/BytesConverter.h"

namespace BC = BusClient::BytesConverter;
using BusClient::ByteArray;
using BusClient::CodecException;
using BusClient::MemoryStream;
using BusTest::Bytes;

namespace {

// Hands the callback a fresh stream, so the returned array holds only the bytes that callback
// wrote.
ByteArray Written(const std::function<void(MemoryStream&)>& write) {
    MemoryStream stream;
    write(stream);
    return stream.ToArray();
}

// Catches CodecException alone; an exception of another type passes through and fails the calling
// test.
std::string FailureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const CodecException& e) {
        return e.what();
    }
    // Reached when nothing was thrown. The placeholder matches no expected message, so a missing
    // failure shows up in the comparison.
    return "<no failure>";
}

// The macro supplies the JSON conversions that WriteObject and ReadObject need, and the defaulted
// comparison lets EXPECT_EQ compare whole records.
struct Record {
    std::string name;
    int score = 0;
    NLOHMANN_DEFINE_TYPE_INTRUSIVE(Record, name, score)
    bool operator==(const Record&) const = default;
};

struct WireCase {
    const char* what;
    std::function<void(MemoryStream&)> write;
    ByteArray expected;
};

}  // namespace

TEST(BytesConverterTest, WritesTheWireForms) {
    // Lengths and counts take four bytes, lowest byte first. An absent string or block is the
    // length -1, so it stays distinct from an empty one with length 0. Lists and objects start
    // with a flag byte instead: 0 for absent, 1 when a count or length follows. Longs and doubles
    // carry a leading length byte of 8. Unicode strings are UTF-16 and their length counts bytes,
    // so two characters give 4.
    const std::vector<WireCase> cases = {
        {"absent string", [](MemoryStream& s) { BC::WriteString(std::nullopt, s); },
         Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
        {"empty string", [](MemoryStream& s) { BC::WriteString("", s); }, Bytes({0, 0, 0, 0})},
        {"abc", [](MemoryStream& s) { BC::WriteString("abc", s); }, Bytes({3, 0, 0, 0, 0x61, 0x62, 0x63})},
        {"utf-8 text", [](MemoryStream& s) { BC::WriteString("\xC3\xA9", s); },
         Bytes({2, 0, 0, 0, 0xC3, 0xA9})},
        {"size", [](MemoryStream& s) { BC::WriteSize(s, -2); }, Bytes({0xFE, 0xFF, 0xFF, 0xFF})},
        {"absent block", [](MemoryStream& s) { BC::WriteBlock(s, std::nullopt); },
         Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
        {"long 1", [](MemoryStream& s) { BC::WriteLong(s, 1); }, Bytes({8, 1, 0, 0, 0, 0, 0, 0, 0})},
        {"double 1.0", [](MemoryStream& s) { BC::WriteDouble(s, 1.0); },
         Bytes({8, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
        {"bool", [](MemoryStream& s) { BC::WriteBool(s, true), BC::WriteBool(s, false); }, Bytes({1, 0})},
        {"absent ints", [](MemoryStream& s) { BC::WriteInts(s, std::nullopt); }, Bytes({0})},
        {"empty ints", [](MemoryStream& s) { BC::WriteInts(s, std::vector<int32_t>{}); },
         Bytes({1, 0, 0, 0, 0})},
        {"ints", [](MemoryStream& s) { BC::WriteInts(s, std::vector<int32_t>{7}); },
         Bytes({1, 1, 0, 0, 0, 7, 0, 0, 0})},
        {"strings",
         [](MemoryStream& s) {
             // Flag 1, count 2, then "a" with length 1, then the absent element as length -1 with
             // no content.
             BC::WriteStrings(s, BC::Texts{"a", std::nullopt});
         },
         Bytes({1, 2, 0, 0, 0, 1, 0, 0, 0, 0x61, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"unicode", [](MemoryStream& s) { BC::WriteUnicodeString("A\xE2\x82\xAC", s); },
         Bytes({4, 0, 0, 0, 0x41, 0x00, 0xAC, 0x20})},
        {"signed byte", [](MemoryStream& s) { BC::Write(int8_t{-1}, s); }, Bytes({0xFF})},
        {"default text input index", [](MemoryStream& s) { BC::WriteDefaultTextInputIndex(s); },
         Bytes({0xFE})},
        {"object",
         [](MemoryStream& s) {
             BC::WriteObject(s, Record{"a", 2});
         },
         [] {
             // Must match the serializer exactly: no spaces, and keys in sorted order. The text is
             // 22 characters long, so its length fits the lowest byte and the other three are
             // zero.
             const std::string json = R"({"name":"a","score":2})";
             ByteArray b = Bytes({1, static_cast<int>(json.size()), 0, 0, 0});
             b.insert(b.end(), json.begin(), json.end());
             return b;
         }()},
    };
    for (const WireCase& c : cases) {
        EXPECT_EQ(Written(c.write), c.expected) << c.what;
    }
}

TEST(BytesConverterTest, ReadsBackWhatItWrote) {
    MemoryStream s;
    BC::WriteString(std::nullopt, s);
    BC::WriteString("", s);
    BC::WriteString("abc", s);
    // Mixes a two-byte UTF-8 character with one beyond the 16-bit range, which UTF-16 has to store
    // as a surrogate pair.
    BC::WriteUnicodeString("h\xC3\xA9llo \xF0\x9F\x98\x80", s);
    BC::WriteLong(s, std::numeric_limits<int64_t>::min());
    BC::WriteDouble(s, -2.5);
    BC::WriteInts(s, std::vector<int32_t>{1, -1});
    BC::WriteStringsList(s, BC::TextList{"x", ""});
    BC::WriteObject(s, std::optional<Record>());
    BC::WriteObject(s, Record{"b", 9});
    // Writing leaves the position at the end, so rewind before reading. The reads below must
    // follow the order of the writes, because the stream does not say which kind of value comes
    // next.
    s.SetPosition(0);

    EXPECT_EQ(BC::ReadString(s), std::nullopt);
    EXPECT_EQ(BC::ReadString(s), "");
    EXPECT_EQ(BC::ReadString(s), "abc");
    EXPECT_EQ(BC::ReadUnicodeString(s), "h\xC3\xA9llo \xF0\x9F\x98\x80");
    EXPECT_EQ(BC::ReadLong(s), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(BC::ReadDouble(s), -2.5);
    EXPECT_EQ(BC::ReadInts(s), (std::vector<int32_t>{1, -1}));
    EXPECT_EQ(BC::ReadStringsList(s), (BC::TextList{"x", ""}));
    EXPECT_EQ(BC::ReadObject<Record>(s), std::nullopt);
    EXPECT_EQ(BC::ReadObject<Record>(s), (Record{"b", 9}));
    // Nothing may be left over; a reader that took too few bytes would show here even if its value
    // looked right.
    EXPECT_EQ(s.Remaining(), 0u);
}

TEST(BytesConverterTest, VariableLengthHoldsAtMost254Bytes) {
    // The length is a single byte, so 254 is stored as 0xFE and the whole record takes 255 bytes.
    const ByteArray max(254, 0xAB);
    const ByteArray written = Written([&](MemoryStream& s) { BC::WriteVariableLength(s, max); });
    ASSERT_EQ(written.size(), 255u);
    EXPECT_EQ(written[0], 0xFE);
    MemoryStream back{ByteArray(written)};
    EXPECT_EQ(BC::ReadVariableLength(back), max);

    MemoryStream refused;
    EXPECT_EQ(FailureOf([&] { BC::WriteVariableLength(refused, ByteArray(255)); }),
              "Can't write bytes array more than 255 bytes long");
    // The size check comes before any output, so a refused array leaves no stray length byte
    // behind.
    EXPECT_EQ(refused.Length(), 0u);

    MemoryStream empty{Bytes({0})};
    EXPECT_TRUE(BC::ReadVariableLength(empty).empty());
}

TEST(BytesConverterTest, OnlyTheByteOneIsTrue) {
    // One byte per read: 1 is true, while 2, 0xFF and 0 are false. The fifth read finds no byte
    // and gives false instead of throwing.
    MemoryStream s{Bytes({1, 2, 0xFF, 0})};
    EXPECT_TRUE(BC::ReadBool(s));
    EXPECT_FALSE(BC::ReadBool(s));
    EXPECT_FALSE(BC::ReadBool(s));
    EXPECT_FALSE(BC::ReadValid(s));
    EXPECT_FALSE(BC::ReadBool(s));  // end of stream
    MemoryStream valid{Bytes({2})};
    EXPECT_FALSE(BC::ReadValid(valid));
}

TEST(BytesConverterTest, ShortInputFailsWithItsMessage) {
    struct Case {
        const char* what;
        ByteArray input;
        std::function<void(MemoryStream&)> read;
        std::string message;
    };
    // A length or count larger than the input must end in a CodecException. For example, the ints
    // count 0x7FFFFFFF is followed by bytes for one element only, so reading the second fails with
    // the size message. The strings count of -2 gives that message too.
    const std::vector<Case> cases = {
        {"size", Bytes({1, 2, 3}), [](MemoryStream& s) { BC::ReadSize(s); },
         "Couldn't read enough bytes for size."},
        {"int64", Bytes({1, 2, 3, 4, 5, 6, 7}), [](MemoryStream& s) { BC::ReadInt64(s); },
         "Couldn't read enough bytes for size."},
        {"block", Bytes({5, 0, 0, 0, 1, 2}), [](MemoryStream& s) { BC::ReadBlock(s); },
         "Couldn't read enough bytes."},
        {"huge block", Bytes({0xFF, 0xFF, 0xFF, 0x7F, 1}), [](MemoryStream& s) { BC::ReadString(s); },
         "Couldn't read enough bytes."},
        {"variable length", Bytes({4, 1, 2}), [](MemoryStream& s) { BC::ReadVariableLength(s); },
         "The number of bytes read (2), doesn't match the expected one 4."},
        {"variable length at end", Bytes({}), [](MemoryStream& s) { BC::ReadVariableLength(s); },
         "Couldn't read enough bytes."},
        {"huge ints count", Bytes({1, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}),
         [](MemoryStream& s) { BC::ReadInts(s); }, "Couldn't read enough bytes for size."},
        {"negative strings count", Bytes({1, 0xFE, 0xFF, 0xFF, 0xFF}),
         [](MemoryStream& s) { BC::ReadStrings(s); }, "Couldn't read enough bytes for size."},
    };
    for (const Case& c : cases) {
        MemoryStream s{ByteArray(c.input)};
        EXPECT_EQ(FailureOf([&] { c.read(s); }), c.message) << c.what;
    }
    // The framing is valid here, with flag 1, length 1 and one character, but the JSON is
    // incomplete. The JSON library's own exception reaches the caller, not a CodecException.
    MemoryStream badJson{Bytes({1, 1, 0, 0, 0, '{'})};
    EXPECT_THROW(BC::ReadObject<Record>(badJson), nlohmann::json::exception);
}

namespace {
// Builds a default results message from (key, [(item key, text)]) entries.
ByteArray DefaultResultsBytes(
    const std::vector<std::pair<int64_t, std::vector<std::pair<int32_t, std::string>>>>& entries) {
    MemoryStream s;
    BC::WriteSize(s, static_cast<int32_t>(entries.size()));
    for (const auto& [key, items] : entries) {
        // The key is eight raw bytes, lowest first, without the length byte WriteLong would add.
        // Casting to unsigned before the shift keeps negative keys well defined.
        for (int i = 0; i < 8; ++i) {
            s.WriteByte(static_cast<uint8_t>(static_cast<uint64_t>(key) >> (8 * i)));
        }
        BC::WriteSize(s, static_cast<int32_t>(items.size()));
        for (const auto& [itemKey, text] : items) {
            // An item's length covers its four-byte key as well as the text, so "one" is stored
            // with length 7.
            BC::WriteSize(s, static_cast<int32_t>(4 + text.size()));
            BC::WriteSize(s, itemKey);
            s.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        }
    }
    return s.ToArray();
}
}  // namespace

TEST(BytesConverterTest, ParsesDefaultResults) {
    // A null stream and a count of -1 both mean no results, whereas a count of 0 gives an empty
    // map.
    EXPECT_EQ(BC::ParseDefaultResults(nullptr), std::nullopt);
    MemoryStream absent{Bytes({0xFF, 0xFF, 0xFF, 0xFF})};
    EXPECT_EQ(BC::ParseDefaultResults(&absent), std::nullopt);
    MemoryStream empty{Bytes({0, 0, 0, 0})};
    EXPECT_EQ(BC::ParseDefaultResults(&empty), BC::DefaultResults{});

    // Key -5 occurs twice. The later entry replaces the earlier one as a whole, so items 1 and 2
    // disappear instead of being merged with item 4.
    MemoryStream s{DefaultResultsBytes({{-5, {{1, "one"}, {2, ""}}}, {7, {{3, "x"}}}, {-5, {{4, "later"}}}})};
    const std::optional<BC::DefaultResults> results = BC::ParseDefaultResults(&s);
    ASSERT_TRUE(results);
    EXPECT_EQ(*results, (BC::DefaultResults{{-5, {{4, "later"}}}, {7, {{3, "x"}}}}));
}

TEST(BytesConverterTest, MalformedDefaultResultsFail) {
    // Offsets used below: entry count at 0, key at 4, item count at 12, first item length at 16,
    // item key at 20, text at 24.
    ByteArray truncated = DefaultResultsBytes({{1, {{1, "abcdef"}}}});
    // The item still declares 10 bytes, but only 8 remain.
    truncated.resize(truncated.size() - 2);
    ByteArray negativeLength = DefaultResultsBytes({{1, {{1, "abc"}}}});
    negativeLength[16] = 0xFF, negativeLength[17] = 0xFF, negativeLength[18] = 0xFF,
    negativeLength[19] = 0xFF;
    ByteArray shortLength = DefaultResultsBytes({{1, {{1, "abc"}}}});
    // A length of 3 cannot even hold the four-byte item key.
    shortLength[16] = 3;
    const ByteArray hugeEntries = Bytes({0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0});
    // With no items the message ends after the item count, so the huge count has no data behind
    // it.
    ByteArray hugeItems = DefaultResultsBytes({{1, {}}});
    hugeItems[12] = 0xFF, hugeItems[13] = 0xFF, hugeItems[14] = 0xFF, hugeItems[15] = 0x7F;

    for (const ByteArray& input : {truncated, negativeLength, shortLength, hugeEntries, hugeItems}) {
        MemoryStream s{ByteArray(input)};
        EXPECT_EQ(FailureOf([&] { BC::ParseDefaultResults(&s); }), "Results formatting error ");
    }
}

/*
 * Pins down the byte format of the legacy converter by writing values, reading them back and
 * feeding it broken input. Write and Read wrap one WriteObject or ReadObject call around a
 * MemoryStream, and ReadFailure turns a CodecException into its text. A value starts with a
 * presence byte, 0 for null, followed by a type tag and the data of that type, with counts and
 * lengths as four little-endian bytes. The enum cases rely on a registration made once for the
 * suite.
 */
#include <gtest/gtest.h>

#include "ScriptedPeer.h"
#include "bus/BusException.h"
#include "bus/LegacyConverter.h"

using BusClient::ByteArray;
using BusClient::CodecException;
using BusClient::LegacyConverter;
using BusClient::LegacyType;
using BusClient::LegacyValue;
using BusClient::MemoryStream;
using BusClient::SupportedType;
using BusTest::Bytes;

namespace {

ByteArray Write(const LegacyValue& value) {
    MemoryStream s;
    LegacyConverter::WriteObject(s, value);
    return s.ToArray();
}

LegacyValue Read(ByteArray bytes) {
    MemoryStream s{std::move(bytes)};
    return LegacyConverter::ReadObject(s);
}

// Success gives a text that matches no expected message. An exception of another type is not
// caught here and fails the test.
std::string ReadFailure(ByteArray bytes) {
    try {
        Read(std::move(bytes));
    } catch (const CodecException& e) {
        return e.what();
    }
    return "<no failure>";
}

class LegacyConverterTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. Enum values are written under the first name
    // given here, while type tags use the second, shorter one.
    static void SetUpTestSuite() {
        LegacyConverter::RegisterEnum("Lumaro.Test.Color", "Color", {"Red", "Green"});
    }
};

}  // namespace

TEST_F(LegacyConverterTest, WritesTheDocumentedBytes) {
    // Presence byte 1, tag 1, then the number in four little-endian bytes.
    EXPECT_EQ(Write(int32_t{5}), Bytes({1, 1, 5, 0, 0, 0}));
    EXPECT_EQ(Write(LegacyValue()), Bytes({0}));

    MemoryStream s;
    // A byte dictionary has a presence byte and a count but no type tag. Each entry is a one-byte
    // key followed by a complete value, here tag 9 with length 3 and the text.
    LegacyConverter::Serialize(s, BusClient::LegacyByteDictionary{{3, "abc"}});
    EXPECT_EQ(s.ToArray(), Bytes({1, 1, 0, 0, 0, 3, 1, 9, 3, 0, 0, 0, 0x61, 0x62, 0x63}));

    // Shorts and chars take four bytes on the wire, and the sign is extended: -1 fills all four
    // with 0xFF.
    EXPECT_EQ(Write(int16_t{-1}), Bytes({1, 7, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Write(char16_t{u'A'}), Bytes({1, 2, 0x41, 0, 0, 0}));
    EXPECT_EQ(Write(uint8_t{200}), Bytes({1, 5, 200}));
    EXPECT_EQ(Write(true), Bytes({1, 6, 1}));
    // A float is widened to a double. The 8 after the tag is the number of bytes that follow, and
    // 1.5 is 0x3FF8000000000000 as a double.
    EXPECT_EQ(Write(1.5f), Bytes({1, 4, 8, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
    EXPECT_EQ(Write(ByteArray{9}), Bytes({1, 13, 1, 0, 0, 0, 9}));
    // After tag 12 come the element types (presence byte, count 1, tag 1), then the element count
    // 1, then the element as a full value with its own presence byte and tag.
    EXPECT_EQ(Write(BusClient::LegacyList{{LegacyType{SupportedType::Int, {}}}, {int32_t{2}}}),
              Bytes({1, 12, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 2, 0, 0, 0}));
    EXPECT_EQ(Write(BusClient::LegacyEnum{"Lumaro.Test.Color", "Red"}),
              Bytes({1,   14,  17,  0,   0,   0,   'L', 'u', 'm', 'a', 'r', 'o', '.', 'T', 'e',
                     's', 't', '.', 'C', 'o', 'l', 'o', 'r', 3,   0,   0,   0,   'R', 'e', 'd'}));
}

TEST_F(LegacyConverterTest, EveryValueReadsBack) {
    BusClient::LegacyDictionary dictionary{
        {LegacyType{SupportedType::String, {}}, LegacyType{SupportedType::Object, {}}},
        {{"k", int64_t{1}}, {"nested", BusClient::LegacyArray{{"x", LegacyValue(), 2.25}}}}};
    // The values include numbers that would be damaged by a narrower path: 70000 does not fit 16
    // bits, -2^40 does not fit 32 and 0x20AC needs both bytes of a char. Empty byte arrays and
    // lists are there because they carry no element data.
    const std::vector<LegacyValue> values = {
        int32_t{-7},
        int64_t{70000},
        int64_t{-(int64_t{1} << 40)},
        2.5,
        0.25f,
        int16_t{-300},
        char16_t{0x20AC},
        uint8_t{255},
        false,
        std::string("h\xC3\xA9"),
        ByteArray{},
        BusClient::LegacyEnum{"Lumaro.Test.Color", "Green"},
        BusClient::LegacyList{{LegacyType{SupportedType::Enum, "Color"}}, {}},
        dictionary,
        BusClient::LegacyArray{{int32_t{1}, "two"}},
    };
    for (const LegacyValue& value : values) {
        EXPECT_EQ(Read(Write(value)), value) << ::testing::PrintToString(Write(value));
    }

    MemoryStream s;
    // Two dictionaries are written back to back, the second one absent. The second read gives
    // nullopt only if the first stopped exactly at its own end.
    LegacyConverter::Serialize(s, BusClient::LegacyByteDictionary{{1, int32_t{1}}, {2, LegacyValue()}});
    LegacyConverter::Serialize(s, std::nullopt);
    // Writing leaves the position behind the last byte, so reading has to start over from 0.
    s.SetPosition(0);
    EXPECT_EQ(LegacyConverter::DeSerializeDictionary(s),
              (BusClient::LegacyByteDictionary{{1, int32_t{1}}, {2, LegacyValue()}}));
    EXPECT_EQ(LegacyConverter::DeSerializeDictionary(s), std::nullopt);
}

TEST_F(LegacyConverterTest, ReadingKeepsTheLow16BitsOfCharAndShort) {
    // The four bytes hold 0x00018001. The low half, 0x8001, is -32767 as a signed short, and the
    // upper half is dropped without a failure.
    EXPECT_EQ(Read(Bytes({1, 7, 0x01, 0x80, 0x01, 0x00})), LegacyValue(int16_t{-32767}));
    EXPECT_EQ(Read(Bytes({1, 2, 0x41, 0x00, 0x05, 0x00})), LegacyValue(char16_t{0x41}));
}

TEST_F(LegacyConverterTest, MalformedInputFails) {
    struct Case {
        const char* what;
        ByteArray input;
        std::string message;
    };
    // The huge counts, such as 0x7FFFFFFF elements with one byte left, must end in the same
    // failure as a negative count instead of a large allocation. In the dictionary case an empty
    // type list comes before the count. The last two cases separate an enumeration that is not
    // registered from a registered one without the given value.
    const std::vector<Case> cases = {
        {"tag 0", Bytes({1, 0}), "Couldn't deserialize read type."},
        {"tag 15", Bytes({1, 15}), "Couldn't deserialize read type."},
        {"missing tag", Bytes({1}), "Couldn't deserialize read type."},
        {"short int", Bytes({1, 1, 5, 0}), "Couldn't read enough bytes for size."},
        {"huge array", Bytes({1, 10, 0xFF, 0xFF, 0xFF, 0x7F, 0}), "Couldn't read enough bytes."},
        {"negative array", Bytes({1, 10, 0xFF, 0xFF, 0xFF, 0xFF}), "Couldn't read enough bytes."},
        {"huge byte array", Bytes({1, 13, 0, 0, 0, 0x40, 1, 2}), "Couldn't read enough bytes."},
        {"huge dictionary", Bytes({1, 11, 1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}),
         "Couldn't read enough bytes."},
        {"unknown enum type", Bytes({1, 14, 5, 0, 0, 0, 'S', 'y', 's', 't', 'm', 3, 0, 0, 0, 'R', 'e', 'd'}),
         "Couldn't find enum type Systm."},
        {"unknown enum value",
         Bytes({1,   14,  17,  0,   0,   0,   'L', 'u', 'm', 'a', 'r', 'o', '.', 'T', 'e', 's',
                't', '.', 'C', 'o', 'l', 'o', 'r', 4,   0,   0,   0,   'B', 'l', 'u', 'e'}),
         "Couldn't parse Blue as Lumaro.Test.Color."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadFailure(c.input), c.message) << c.what;
    }
}

TEST_F(LegacyConverterTest, NestingIsBounded) {
    // Each level adds six bytes: presence, tag 10 and a count of 1. The closing 0 is the null
    // inside the innermost array, so depth 2 makes 13 bytes.
    const auto nested = [](int depth) {
        ByteArray bytes;
        for (int i = 0; i < depth; ++i) {
            bytes.insert(bytes.end(), {1, 10, 1, 0, 0, 0});
        }
        bytes.push_back(0);
        return bytes;
    };
    // Arrays nested exactly to the limit still read, and one more fails. Six bytes of input buy
    // another level, so without the limit the depth would grow with the length of the input.
    EXPECT_NO_THROW(Read(nested(LegacyConverter::MaxNestingDepth)));
    EXPECT_EQ(ReadFailure(nested(LegacyConverter::MaxNestingDepth + 1)),
              "Legacy value nested deeper than 32 levels.");
}

TEST_F(LegacyConverterTest, TypeTags) {
    MemoryStream s;
    LegacyConverter::WriteGenericInfo(
        s, {LegacyType{SupportedType::Long, {}}, LegacyType{SupportedType::Enum, "Color"},
            LegacyType{SupportedType::List, {}}});
    // Presence byte, count 3, then the types. Long and List are a bare tag, while an enum tag is
    // followed by the length and text of its short name.
    EXPECT_EQ(s.ToArray(), Bytes({1, 3, 0, 0, 0, 8, 14, 5, 0, 0, 0, 'C', 'o', 'l', 'o', 'r', 12}));
    s.SetPosition(0);
    EXPECT_EQ(LegacyConverter::ReadGenericInfo(s),
              (BusClient::LegacyTypeArguments{LegacyType{SupportedType::Long, {}},
                                              LegacyType{SupportedType::Enum, "Color"},
                                              LegacyType{SupportedType::List, {}}}));

    // Arrays and byte arrays can be written as values under tags 10 and 13, but not as a type
    // argument.
    for (SupportedType unsupported :
         {SupportedType::Array, SupportedType::ByteArray, SupportedType::Undefined}) {
        MemoryStream out;
        try {
            LegacyConverter::WriteType(out, LegacyType{unsupported, {}});
            ADD_FAILURE() << "no failure for " << static_cast<int>(unsupported);
        } catch (const CodecException& e) {
            EXPECT_EQ(std::string(e.what()), BusClient::ToString(unsupported) + " is not supported.");
        }
    }

    // Tags 10 and 13, unknown tags and enumerations nobody registered name no type.
    MemoryStream in{Bytes({10, 13, 99, 14, 3, 0, 0, 0, 'F', 'o', 'o', 15})};
    EXPECT_EQ(LegacyConverter::ReadType(in), std::nullopt);
    EXPECT_EQ(LegacyConverter::ReadType(in), std::nullopt);
    EXPECT_EQ(LegacyConverter::ReadType(in), std::nullopt);
    // The name Foo has to be consumed although it is unknown. Otherwise the next read would start
    // inside it and not at tag 15.
    EXPECT_EQ(LegacyConverter::ReadType(in), std::nullopt);
    // Tag 15 stands for Object when a type is read, whereas MalformedInputFails shows it refused
    // as the tag of a value.
    EXPECT_EQ(LegacyConverter::ReadType(in), (LegacyType{SupportedType::Object, {}}));
}

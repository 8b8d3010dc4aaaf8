/*
 * Checks the wire format from both ends: the request a client encodes and a server reads piece by
 * piece, and the reply, whose first byte is a status and whose remaining bytes are the file. The
 * readers keep their state between Feed calls, so the tests split the input at different places
 * and look at the state afterwards.
 */
#include "asset_store/TcpAssetProtocol.h"

#include <gtest/gtest.h>

namespace MobileAssetStore {
namespace {

// Only a view: a temporary string passed here lives just until the end of the full expression,
// which covers a direct Feed call.
std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(TcpAssetProtocolTest, RequestCountsCharactersAndSendsUtf8) {
    // The header is four bytes, most significant first. The explicit sizes keep the NUL bytes, at
    // which a plain literal would end.
    EXPECT_EQ(TcpAssetProtocol::EncodeRequest("abc"), std::string("\0\0\0\3abc", 7));
    // Two characters, five bytes: the length counts characters.
    EXPECT_EQ(TcpAssetProtocol::EncodeRequest("\xC3\xA9\xE2\x82\xAC"),
              std::string("\0\0\0\2\xC3\xA9\xE2\x82\xAC", 9));
    EXPECT_EQ(TcpAssetProtocol::EncodeRequest(""), "");
    EXPECT_EQ(TcpAssetProtocol::EncodeRequest("\xC3"), "");  // not UTF-8
}

TEST(TcpAssetProtocolTest, RequestReaderTakesBytesInAnyPiecesAndRefusesBadInput) {
    // The request takes 12 bytes: 4 of header and 8 for seven characters, one of them two bytes
    // long. "trailing" adds 8 more, which the reader must leave alone.
    const std::string encoded = TcpAssetProtocol::EncodeRequest("uid-\xC3\xA9-1") + "trailing";
    for (size_t piece : {1u, 3u, 100u}) {
        TcpAssetRequestReader reader;
        size_t used = 0;
        for (size_t at = 0;
             at < encoded.size() && reader.GetState() == TcpAssetRequestReader::State::NeedMore; at += piece)
            used += reader.Feed(Bytes(encoded.substr(at, piece)));
        // With pieces of 100 the whole input arrives at once, and Feed still reports just 12 of
        // its 20 bytes as used.
        ASSERT_EQ(reader.GetState(), TcpAssetRequestReader::State::Complete) << piece;
        EXPECT_EQ(reader.Uid(), "uid-\xC3\xA9-1");
        EXPECT_EQ(used, encoded.size() - 8);
    }
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The first three fail on the header alone, the third with a length of 0x0401, or 1025
    // characters. The others have a valid length and fail on their UTF-8.
    for (const Case& c : {Case{"zero length", std::string("\0\0\0\0", 4)},
                          Case{"negative length", std::string("\xFF\xFF\xFF\xFF", 4)},
                          Case{"too long", std::string("\0\0\x04\x01", 4)},
                          Case{"bad lead byte", std::string("\0\0\0\1\xFF", 5)},
                          Case{"overlong", std::string("\0\0\0\1\xC0\x80", 6)},
                          Case{"surrogate", std::string("\0\0\0\1\xED\xA0\x80", 7)}}) {
        TcpAssetRequestReader reader;
        reader.Feed(Bytes(c.bytes));
        EXPECT_EQ(reader.GetState(), TcpAssetRequestReader::State::Invalid) << c.name;
        EXPECT_EQ(reader.Uid(), "") << c.name;
    }
}

TEST(TcpAssetProtocolTest, ResponseReaderHandsOnTheFileAfterAStatusOtherThanZero) {
    TcpAssetResponseReader delivered;
    // The literal is split because a hex escape takes every hex digit that follows, so "\x01ab"
    // would be read as one character.
    EXPECT_EQ(delivered
                  .Feed(Bytes("\x01"
                              "ab"))
                  .size(),
              2u);
    EXPECT_EQ(delivered.Feed(Bytes("cd")).size(), 2u);
    EXPECT_TRUE(delivered.Delivered());
    EXPECT_EQ(delivered.FileBytes(), 4u);

    TcpAssetResponseReader refused;
    EXPECT_FALSE(refused.Delivered());  // nothing arrived: the same as a 0
    // After a status of 0, the rest of the piece is dropped. HasStatus tells this case from a
    // reply that never came, as Delivered is false for both.
    EXPECT_TRUE(refused.Feed(Bytes(std::string("\0file", 5))).empty());
    EXPECT_TRUE(refused.HasStatus());
    EXPECT_FALSE(refused.Delivered());
}

}  // namespace
}  // namespace MobileAssetStore

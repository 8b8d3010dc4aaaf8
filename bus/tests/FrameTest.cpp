/*
 * Builds bus frames, reads them back through FrameReader from an in-memory stream, and compares
 * the results, payloads and failure texts. On the wire a frame is a zero byte, the width of the
 * size field, another zero, the little-endian size, a four-byte marker, the payload and the marker
 * again. The size counts the payload plus both markers, so 8 is the smallest that is accepted.
 * BuildFrame makes ordinary frames, and FrameWithSize writes sizes and widths that BuildFrame
 * would not produce.
 */
#include <gtest/gtest.h>

#include "ScriptedPeer.h"
#include "bus/BusException.h"
#include "bus/Frame.h"
#include "bus/TCPBusConnection.h"

using BusClient::BuildFrame;
using BusClient::ByteArray;
using BusClient::FrameReader;
using BusClient::MemoryStream;
using BusTest::Bytes;
using BusTest::TextBytes;

namespace {

ByteArray Concat(std::initializer_list<ByteArray> parts) {
    ByteArray out;
    for (const ByteArray& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// A frame whose size field is written as `width` bytes holding `size`.
ByteArray FrameWithSize(int width, uint64_t size, const ByteArray& payload) {
    ByteArray out = {0, static_cast<uint8_t>(width), 0};
    for (int i = 0; i < width; ++i) {
        // Shifting a 64-bit value by 64 or more is undefined, so positions past the eighth byte
        // get a filler value.
        out.push_back(i < 8 ? static_cast<uint8_t>(size >> (8 * i)) : 0xEE);
    }
    out.insert(out.end(), BusClient::FRAME_MARKER.begin(), BusClient::FRAME_MARKER.end());
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), BusClient::FRAME_MARKER.begin(), BusClient::FRAME_MARKER.end());
    return out;
}

// What one input led to: the results other than Skipped, the payloads of the Message results in
// order, and the text of the TransportException, which stays empty when the reader ended with
// Closed.
struct ReadAll {
    std::vector<FrameReader::Result> results;
    std::vector<ByteArray> messages;
    std::string failure;
};

// Calls ReadFrame on one reader until it reports Closed or throws a TransportException. The output
// lives outside the try block, so results gathered before a failure are still returned.
ReadAll ReadFrames(ByteArray input) {
    BusClient::Logger log;
    FrameReader reader(log);
    MemoryStream stream{std::move(input)};
    ReadAll out;
    try {
        ByteArray payload;
        while (true) {
            const FrameReader::Result r = reader.ReadFrame(stream, payload);
            if (r == FrameReader::Result::Closed) {
                break;
            }
            // Skipped is left out so that a case lists frame outcomes only and does not depend on
            // how often the reader reports stray bytes.
            if (r != FrameReader::Result::Skipped) {
                out.results.push_back(r);
            }
            if (r == FrameReader::Result::Message) {
                out.messages.push_back(payload);
            }
        }
    } catch (const BusClient::TransportException& e) {
        out.failure = e.what();
    }
    return out;
}

}  // namespace

TEST(FrameTest, TenBytePayloadMakesA25ByteFrame) {
    const ByteArray payload = Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // The size field holds 0x12, which is 18: 10 payload bytes plus 8 marker bytes. The whole
    // frame is 3 + 4 + 4 + 10 + 4 = 25 bytes.
    EXPECT_EQ(BuildFrame(payload),
              Bytes({0x00, 0x04, 0x00, 0x12, 0x00, 0x00, 0x00, 0x20, 0x83, 0xB8, 0xED, 1,   2,
                     3,    4,    5,    6,    7,    8,    9,    10,   0x20, 0x83, 0xB8, 0xED}));
}

TEST(FrameTest, SizeFieldWidths) {
    using BusClient::TCPBusConnection;
    EXPECT_EQ(TCPBusConnection::GetSize(Bytes({0x12})), 0x12);
    EXPECT_EQ(TCPBusConnection::GetSize(Bytes({0x34, 0x12})), 0x1234);
    EXPECT_EQ(TCPBusConnection::GetSize(Bytes({0x78, 0x56, 0x34, 0x12})), 0x12345678);
    EXPECT_EQ(TCPBusConnection::GetSize(Bytes({0x10, 0, 0, 0, 0, 0, 0, 0})), 0x10);
    // Beyond eight bytes only the low eight count: the two 0xFF bytes do not change the result.
    EXPECT_EQ(TCPBusConnection::GetSize(Bytes({0x10, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF})), 0x10);
    for (size_t width : {0u, 3u, 5u, 7u}) {
        EXPECT_THROW(TCPBusConnection::GetSize(ByteArray(width, 1)), BusClient::TransportException) << width;
    }
}

TEST(FrameTest, ReaderHandlesWhatArrivesBetweenAndInsideFrames) {
    const ByteArray a = TextBytes("first");
    const ByteArray b = TextBytes("second");
    ByteArray badLeading = BuildFrame(TextBytes("lost"));
    // Index 7 is the first byte of the leading marker, after three header bytes and the four-byte
    // size.
    badLeading[7] = 0x21;
    ByteArray badTrailing = BuildFrame(TextBytes("dropped"));
    // Only the last marker byte is wrong, so the payload itself is complete and must still not be
    // delivered as a message.
    badTrailing.back() = 0;

    struct Case {
        const char* what;
        ByteArray input;
        std::vector<FrameReader::Result> results;
        std::vector<ByteArray> messages;
    };
    using R = FrameReader::Result;
    const std::vector<Case> cases = {
        {"garbage before a frame", Concat({Bytes({0x41, 0xFF, 0x13}), BuildFrame(a)}), {R::Message}, {a}},
        {"wrong leading marker", Concat({badLeading, BuildFrame(b)}), {R::BadLeadingMarker, R::Message}, {b}},
        {"wrong trailing marker",
         Concat({badTrailing, BuildFrame(b)}),
         {R::BadTrailingMarker, R::Message},
         {b}},
        {"width 1 and 8",
         Concat({FrameWithSize(1, 8 + a.size(), a), FrameWithSize(8, 8 + b.size(), b)}),
         {R::Message, R::Message},
         {a, b}},
        {"empty payload", FrameWithSize(4, 8, {}), {R::Message}, {ByteArray()}},
        {"truncated frame",
         [&] {
             ByteArray f = BuildFrame(a);
             // Two bytes of the trailing marker are cut off. The empty results and the empty
             // failure mean that the reader ends such input with Closed and does not throw.
             f.resize(f.size() - 2);
             return f;
         }(),
         {},
         {}},
    };
    for (const Case& c : cases) {
        const ReadAll got = ReadFrames(c.input);
        EXPECT_EQ(got.results, c.results) << c.what;
        EXPECT_EQ(got.messages, c.messages) << c.what;
        EXPECT_EQ(got.failure, "") << c.what;
    }
}

// Covers both ends of the size range and the texts a caller gets. 7 is one below the two markers,
// and 16777217 is one above the 16 MiB maximum. 2^40 has 32 zero low bits, so a size cut to 32
// bits would show up as 0 in the message.
TEST(FrameTest, SizesOutOfRangeEndTheReader) {
    EXPECT_EQ(ReadFrames(FrameWithSize(4, 7, {})).failure, "Frame size 7 is out of range");
    EXPECT_EQ(ReadFrames(FrameWithSize(4, BusClient::MAX_FRAME_SIZE + 1, {})).failure,
              "Frame size 16777217 is out of range");
    EXPECT_EQ(ReadFrames(FrameWithSize(8, uint64_t{1} << 40, {})).failure,
              "Frame size 1099511627776 is out of range");
    // A size that claims more than the input holds fails before anything is allocated.
    EXPECT_EQ(ReadFrames(FrameWithSize(4, 1000, TextBytes("short"))).failure,
              "Failed to read bytes from TCP");
    // The size 8 would be in range here, so the failure comes from the width alone.
    EXPECT_EQ(ReadFrames(FrameWithSize(3, 8, {})).failure, "Size field of width 3 can't be decoded");
}

TEST(FrameTest, PayloadArrivingInPiecesIsAssembledAndLogged) {
    // Hands out one byte per read, as a socket may when segments arrive one by one.
    class Trickle : public BusClient::Stream {
    public:
        explicit Trickle(ByteArray bytes) : mInner(std::move(bytes)) {}
        // A request for zero bytes is passed on as zero, since turning it into one would write
        // past what the caller offered.
        size_t Read(uint8_t* buffer, size_t count) override { return mInner.Read(buffer, count > 0 ? 1 : 0); }
        void Write(const uint8_t*, size_t) override {}

    private:
        MemoryStream mInner;
    };
    BusTest::LogRecorder lines;
    const BusClient::Logger log = lines.MakeLogger();
    FrameReader reader(log);
    Trickle stream(BuildFrame(TextBytes("split")));
    ByteArray payload;
    ASSERT_EQ(reader.ReadFrame(stream, payload), FrameReader::Result::Message);
    EXPECT_EQ(payload, TextBytes("split"));
    // The numbers are the bytes just received, the bytes already held, the bytes asked for and the
    // payload length. Five reads give four lines, because the read that completes the payload logs
    // nothing. The header and markers arrive bytewise too, yet add no lines.
    const std::vector<std::string> expected = {"[BusClient] Multiple Read required 1 => 0 => 5 => 5",
                                               "[BusClient] Multiple Read required 1 => 1 => 4 => 5",
                                               "[BusClient] Multiple Read required 1 => 2 => 3 => 5",
                                               "[BusClient] Multiple Read required 1 => 3 => 2 => 5"};
    EXPECT_EQ(lines.Lines(), expected);
}

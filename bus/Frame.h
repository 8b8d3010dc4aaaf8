#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "bus/BusTypes.h"
#include "bus/Logger.h"
#include "bus/Stream.h"

namespace BusClient {

// 00, the size-field width (04 00), the size (payload + 8), marker, payload, marker.
inline constexpr uint8_t FRAME_START = 0x00;
inline constexpr uint16_t FRAME_SIZE_WIDTH = 4;
// EDB88320 (the reflected CRC-32 polynomial) in little-endian order, used only as a fixed marker.
inline constexpr std::array<uint8_t, 4> FRAME_MARKER = {0x20, 0x83, 0xB8, 0xED};
inline constexpr size_t FRAME_OVERHEAD = 1 + 2 + FRAME_SIZE_WIDTH + 2 * FRAME_MARKER.size();
// Largest size field accepted from a peer (payload + 8 bytes); larger frames end the reader.
inline constexpr uint64_t MAX_FRAME_SIZE = 16u * 1024u * 1024u;
// Reads returning nothing allowed while a payload is incomplete.
inline constexpr int EMPTY_READ_BUDGET = 5;

// How long a frame may take once its start byte has arrived: a fixed allowance plus the time its
// announced size needs at a slow rate. Bus messages are small, so a healthy link finishes a frame
// in well under a second; the defaults (15 s, plus 1 s per 16 KiB) only trip on a peer that
// stopped in mid-frame.
struct FrameTimeLimit {
    std::chrono::milliseconds base{15000};
    uint64_t bytesPerSecond = 16 * 1024;

    std::chrono::milliseconds For(uint64_t size) const {
        return base + std::chrono::milliseconds(bytesPerSecond == 0 ? 0 : size * 1000 / bytesPerSecond);
    }
};

// The whole frame for one message, ready for a single socket write.
ByteArray BuildFrame(std::span<const uint8_t> payload, const std::array<uint8_t, 4>& marker = FRAME_MARKER);
// The same frame added to the end of `out`, so that one buffer can carry many frames.
void AppendFrame(ByteArray& out, std::span<const uint8_t> payload,
                 const std::array<uint8_t, 4>& marker = FRAME_MARKER);

// Decodes a size field of width 1, 2, 4 or at least 8 (its first 8 bytes). Other widths fail.
uint64_t DecodeSizeField(std::span<const uint8_t> sizeBytes);

// Unwraps frames from a byte stream, one per call. Failures (an undecodable size field, a frame
// size out of range, a payload that stops arriving) are raised; the caller ends reading then.
class FrameReader {
public:
    enum class Result {
        Closed,             // the stream ended (the peer closed) before a frame was complete
        Skipped,            // a byte that is not a frame start
        BadLeadingMarker,   // reported as MalformedData; the payload is scanned as loose bytes
        BadTrailingMarker,  // the payload is dropped silently
        Message,            // payload holds one message
    };

    explicit FrameReader(const Logger& log, const std::array<uint8_t, 4>& marker = FRAME_MARKER)
        : mLog(log), mMarker(marker) {}
    // With a limit, a started frame that does not complete in time fails the read (on streams that
    // wait for bytes).
    FrameReader(const Logger& log, std::optional<FrameTimeLimit> limit)
        : mLog(log), mMarker(FRAME_MARKER), mLimit(limit) {}

    Result ReadFrame(Stream& stream, ByteArray& payload);

private:
    Result ReadStarted(Stream& stream, ByteArray& payload, std::chrono::steady_clock::time_point started);

    const Logger& mLog;
    const std::array<uint8_t, 4> mMarker;
    const std::optional<FrameTimeLimit> mLimit;
};

}  // namespace BusClient

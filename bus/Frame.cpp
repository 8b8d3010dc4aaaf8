/*
 * Packs payloads into marked frames and takes them out of a byte stream again. The writer fills
 * one buffer front to back; the reader consumes the same fields in the same order and reports how
 * far it got. It keeps no position of its own between calls, so each call starts wherever the last
 * one left the stream. The payload buffer holds a message only when the result is Message.
 */
#include "bus/Frame.h"

#include <cstring>

#include "bus/BusException.h"

namespace BusClient {

ByteArray BuildFrame(std::span<const uint8_t> payload, const std::array<uint8_t, 4>& marker) {
    ByteArray frame;
    frame.reserve(FRAME_OVERHEAD + payload.size());
    AppendFrame(frame, payload, marker);
    return frame;
}

void AppendFrame(ByteArray& out, std::span<const uint8_t> payload, const std::array<uint8_t, 4>& marker) {
    const size_t at = out.size();
    out.resize(at + FRAME_OVERHEAD + payload.size());
    uint8_t* p = out.data() + at;
    // The size counts both markers: a payload of 3 bytes gives 11, sent as 0B 00 00 00.
    const uint32_t size = static_cast<uint32_t>(payload.size() + 2 * FRAME_MARKER.size());
    *p++ = FRAME_START;
    *p++ = static_cast<uint8_t>(FRAME_SIZE_WIDTH & 0xFF);
    *p++ = static_cast<uint8_t>(FRAME_SIZE_WIDTH >> 8);
    for (int i = 0; i < 4; ++i) {
        *p++ = static_cast<uint8_t>(size >> (8 * i));
    }
    std::memcpy(p, marker.data(), marker.size());
    p += marker.size();
    if (!payload.empty()) {
        std::memcpy(p, payload.data(), payload.size());
        p += payload.size();
    }
    std::memcpy(p, marker.data(), marker.size());
}

uint64_t DecodeSizeField(std::span<const uint8_t> b) {
    const auto le = [&](size_t width) {
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i) {
            value |= static_cast<uint64_t>(b[i]) << (8 * i);
        }
        return value;
    };
    switch (b.size()) {
        case 1:
            return le(1);
        case 2:
            return le(2);
        case 4:
            return le(4);
        default:
            // A wider field has been consumed whole by the reader, but only its first eight bytes
            // count.
            if (b.size() >= 8) {
                return le(8);
            }
    }
    throw TransportException(Format("Size field of width {0} can't be decoded", b.size()));
}

FrameReader::Result FrameReader::ReadFrame(Stream& stream, ByteArray& payload) {
    const int start = stream.ReadByte();
    if (start < 0) {
        return Result::Closed;
    }
    // Only this one byte is consumed, so repeated calls move through stray bytes until a start
    // byte turns up.
    if (start != FRAME_START) {
        return Result::Skipped;
    }
    if (!mLimit) {
        return ReadStarted(stream, payload, {});
    }
    const auto started = std::chrono::steady_clock::now();
    stream.SetDeadline(started + mLimit->base);
    // Clears the deadline on every way out, exceptions included; otherwise it would still apply
    // while waiting for the next start byte.
    struct ClearDeadline {
        Stream& stream;
        ~ClearDeadline() { stream.SetDeadline(std::nullopt); }
    } clear{stream};
    return ReadStarted(stream, payload, started);
}

FrameReader::Result FrameReader::ReadStarted(Stream& stream, ByteArray& payload,
                                             std::chrono::steady_clock::time_point started) {
    // Every fixed-size field is read completely: a segment boundary may fall anywhere.
    uint8_t widthBytes[2];
    if (stream.ReadFully(widthBytes, 2) != 2) {
        return Result::Closed;
    }
    // Two little-endian bytes, so 04 00 is 4 and the buffer below never exceeds 65535 bytes.
    const size_t width = static_cast<size_t>(widthBytes[0] | (widthBytes[1] << 8));
    uint8_t small[8];
    ByteArray large;
    uint8_t* sizeBytes = small;
    if (width > sizeof small) {
        large.resize(width);
        sizeBytes = large.data();
    }
    if (stream.ReadFully(sizeBytes, width) != width) {
        return Result::Closed;
    }
    const uint64_t size = DecodeSizeField(std::span<const uint8_t>(sizeBytes, width));

    uint8_t marker[4];
    if (stream.ReadFully(marker, 4) != 4) {
        return Result::Closed;
    }
    // Checked before the size range, so a wrong marker is a result and not an exception, and
    // payload is still untouched.
    if (std::memcmp(marker, mMarker.data(), 4) != 0) {
        return Result::BadLeadingMarker;
    }
    if (size < 2 * FRAME_MARKER.size() || size > MAX_FRAME_SIZE) {
        throw TransportException(Format("Frame size {0} is out of range", size));
    }
    const size_t length = static_cast<size_t>(size) - 2 * FRAME_MARKER.size();
    if (mLimit) {
        // Counted from the start byte, not from now: by default a size of 32768 allows 15 s + 2 s
        // in total.
        stream.SetDeadline(started + mLimit->For(size));
    }
    // A stream that knows its length fails here, before the payload is allocated.
    if (const std::optional<size_t> left = stream.Remaining(); left && length > *left) {
        throw TransportException("Failed to read bytes from TCP");
    }

    payload.assign(length, 0);
    size_t offset = 0;
    int budget = EMPTY_READ_BUDGET;
    while (offset < length) {
        const size_t asked = length - offset;
        const size_t got = stream.Read(payload.data() + offset, asked);
        if (got < asked) {
            LogInfo(mLog, "[BusClient] Multiple Read required {0} => {1} => {2} => {3}", got, offset, asked,
                    length);
        }
        // Progress does not refill the budget: the fifth empty read of one payload raises, even
        // when bytes arrived in between.
        if (got == 0 && --budget <= 0) {
            throw TransportException("Failed to read bytes from TCP");
        }
        offset += got;
    }

    if (stream.ReadFully(marker, 4) != 4) {
        return Result::Closed;
    }
    // The payload is already filled at this point, so the caller must go by the result.
    if (std::memcmp(marker, mMarker.data(), 4) != 0) {
        return Result::BadTrailingMarker;
    }
    return Result::Message;
}

}  // namespace BusClient

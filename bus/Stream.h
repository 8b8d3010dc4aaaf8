#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "bus/BusTypes.h"

namespace BusClient {

// A byte stream as the codecs see it. Read returns what it could get, 0 only at the end (for a
// socket: the peer has closed). Streams that know their end report how much is left, so that
// lengths taken from the wire can be checked before anything is allocated.
class Stream {
public:
    virtual ~Stream() = default;

    virtual size_t Read(uint8_t* buffer, size_t count) = 0;
    virtual void Write(const uint8_t* data, size_t count) = 0;
    virtual void Flush() {}
    virtual std::optional<size_t> Remaining() const { return std::nullopt; }
    // Reads that would wait past the deadline fail instead (streams that never wait ignore it).
    virtual void SetDeadline(std::optional<std::chrono::steady_clock::time_point>) {}

    // One byte, or -1 at the end.
    int ReadByte();
    void WriteByte(uint8_t value) { Write(&value, 1); }
    void Write(std::span<const uint8_t> bytes) { Write(bytes.data(), bytes.size()); }
    // Reads until count bytes arrived or the stream ended; returns the number read.
    size_t ReadFully(uint8_t* buffer, size_t count);
};

// An in-memory stream holding one whole message: its end is the end of the message.
class MemoryStream : public Stream {
public:
    MemoryStream() = default;
    // Readable from position 0.
    explicit MemoryStream(ByteArray bytes) : mBuffer(std::move(bytes)) {}
    explicit MemoryStream(std::span<const uint8_t> bytes) : mBuffer(bytes.begin(), bytes.end()) {}

    size_t Read(uint8_t* buffer, size_t count) override;
    void Write(const uint8_t* data, size_t count) override;
    using Stream::Write;
    std::optional<size_t> Remaining() const override { return mBuffer.size() - mPosition; }

    size_t Position() const { return mPosition; }
    void SetPosition(size_t position) { mPosition = position < mBuffer.size() ? position : mBuffer.size(); }
    size_t Length() const { return mBuffer.size(); }
    void Reserve(size_t capacity) { mBuffer.reserve(capacity); }

    const ByteArray& GetBuffer() const { return mBuffer; }
    ByteArray ToArray() const { return mBuffer; }
    // Hands the storage over; the stream is empty afterwards.
    ByteArray TakeBuffer();

private:
    ByteArray mBuffer;
    size_t mPosition = 0;
};

// Reads a byte range it does not own; used to decode a received message in place.
class ReadOnlyStream : public Stream {
public:
    explicit ReadOnlyStream(std::span<const uint8_t> bytes) : mBytes(bytes) {}

    size_t Read(uint8_t* buffer, size_t count) override;
    void Write(const uint8_t* data, size_t count) override;
    std::optional<size_t> Remaining() const override { return mBytes.size() - mPosition; }

    size_t Position() const { return mPosition; }
    // The bytes not read yet.
    std::span<const uint8_t> Rest() const { return mBytes.subspan(mPosition); }

private:
    std::span<const uint8_t> mBytes;
    size_t mPosition = 0;
};

}  // namespace BusClient

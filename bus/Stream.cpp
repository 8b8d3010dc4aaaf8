/*
 * Implements the shared read helpers and two in-memory streams. Each memory stream pairs a byte
 * range with a position that never passes the end, so subtracting it from the size cannot wrap,
 * and a read at the end returns 0.
 */
#include "bus/Stream.h"

#include <algorithm>
#include <cstring>

#include "bus/BusException.h"

namespace BusClient {

int Stream::ReadByte() {
    uint8_t value = 0;
    return Read(&value, 1) == 1 ? value : -1;
}

size_t Stream::ReadFully(uint8_t* buffer, size_t count) {
    size_t got = 0;
    while (got < count) {
        const size_t n = Read(buffer + got, count - got);
        if (n == 0) {
            break;
        }
        got += n;
    }
    return got;
}

size_t MemoryStream::Read(uint8_t* buffer, size_t count) {
    const size_t n = std::min(count, mBuffer.size() - mPosition);
    if (n > 0) {
        std::memcpy(buffer, mBuffer.data() + mPosition, n);
        mPosition += n;
    }
    return n;
}

void MemoryStream::Write(const uint8_t* data, size_t count) {
    if (count == 0) {
        return;
    }
    // Overwrites from the position and grows only past the end: with 10 bytes and position 8,
    // writing 5 replaces two and appends three.
    const size_t end = mPosition + count;
    if (end > mBuffer.size()) {
        mBuffer.resize(end);
    }
    std::memcpy(mBuffer.data() + mPosition, data, count);
    mPosition = end;
}

ByteArray MemoryStream::TakeBuffer() {
    ByteArray out = std::move(mBuffer);
    mBuffer.clear();
    // A position left behind would exceed the emptied buffer's size and break Remaining.
    mPosition = 0;
    return out;
}

size_t ReadOnlyStream::Read(uint8_t* buffer, size_t count) {
    const size_t n = std::min(count, mBytes.size() - mPosition);
    if (n > 0) {
        std::memcpy(buffer, mBytes.data() + mPosition, n);
        mPosition += n;
    }
    return n;
}

void ReadOnlyStream::Write(const uint8_t*, size_t) {
    throw BusException("The stream is read-only.");
}

}  // namespace BusClient

#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "bus/BusTypes.h"
#include "bus/Stream.h"

namespace BusClient {

// A slice of a byte array. Slices wait in the outbox and are written on a later frame, so the
// slice shares ownership of its storage instead of pointing into the caller's buffer.
struct BufferInfo {
    std::shared_ptr<const ByteArray> Bytes;
    int32_t Offset = 0;
    int32_t Length = 0;

    BufferInfo() = default;
    BufferInfo(std::shared_ptr<const ByteArray> bytes, int32_t offset, int32_t length)
        : Bytes(std::move(bytes)), Offset(offset), Length(length) {}
    // The whole array.
    explicit BufferInfo(ByteArray bytes)
        : Bytes(std::make_shared<const ByteArray>(std::move(bytes))),
          Length(static_cast<int32_t>(Bytes->size())) {}
    // The bytes written to the stream so far (offset 0, length = the stream's position).
    explicit BufferInfo(const MemoryStream& stream)
        : Bytes(std::make_shared<const ByteArray>(
              stream.GetBuffer().begin(),
              stream.GetBuffer().begin() + static_cast<std::ptrdiff_t>(stream.Position()))),
          Length(static_cast<int32_t>(stream.Position())) {}
    explicit BufferInfo(MemoryStream&& stream) {
        const size_t length = stream.Position();
        ByteArray bytes = stream.TakeBuffer();
        bytes.resize(length);
        Length = static_cast<int32_t>(length);
        Bytes = std::make_shared<const ByteArray>(std::move(bytes));
    }

    // The sliced bytes, or an empty span when the slice does not fit its storage.
    std::span<const uint8_t> View() const {
        if (!Bytes || Offset < 0 || Length < 0 ||
            static_cast<size_t>(Offset) + static_cast<size_t>(Length) > Bytes->size()) {
            return {};
        }
        return std::span<const uint8_t>(Bytes->data() + Offset, static_cast<size_t>(Length));
    }
};

}  // namespace BusClient

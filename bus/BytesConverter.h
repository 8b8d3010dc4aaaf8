#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bus/JsonInput.h"

#include "bus/BusException.h"
#include "bus/BusTypes.h"
#include "bus/Stream.h"

// The value codec of the bus: every message is made of these encodings. Numbers are
// little-endian, text is UTF-8 unless a function says otherwise. A failed read raises a
// CodecException and never yields a partial value.
namespace BusClient::BytesConverter {

inline constexpr int32_t SizeBytesLen = 4;
inline constexpr int8_t DefaultTextInputIndex = -2;
// A variable-length block carries at most this many bytes.
inline constexpr size_t MaxVariableLength = 254;

using Texts = std::vector<std::optional<std::string>>;
using TextList = std::list<std::optional<std::string>>;
using DefaultResults = std::map<int64_t, std::vector<std::pair<int32_t, std::string>>>;

void WriteSize(Stream& stream, int32_t size);
int32_t ReadSize(Stream& stream);

// An absent block is written as size -1, an empty one as size 0.
void WriteBlock(Stream& stream, std::optional<std::span<const uint8_t>> bytes);
std::optional<ByteArray> ReadBlock(Stream& stream);

void WriteString(std::optional<std::string_view> text, Stream& stream);
std::optional<std::string> ReadString(Stream& stream);

// UTF-16 little-endian code units; the text given and returned is UTF-8.
void WriteUnicodeString(std::optional<std::string_view> text, Stream& stream);
std::optional<std::string> ReadUnicodeString(Stream& stream);

void WriteVariableLength(Stream& stream, std::span<const uint8_t> bytes);
ByteArray ReadVariableLength(Stream& stream);

void WriteLong(Stream& stream, int64_t value);
int64_t ReadLong(Stream& stream);
void WriteDouble(Stream& stream, double value);
double ReadDouble(Stream& stream);

void WriteBool(Stream& stream, bool value);
// Only the byte 1 is true; any other byte and the end of the stream are false.
bool ReadBool(Stream& stream);

int64_t ReadInt64(Stream& stream);

// Writes the presence flag and returns it, so the caller writes the value only when true.
bool WriteValid(Stream& stream, bool present);
template <class T>
bool WriteValid(Stream& stream, const std::optional<T>& value) {
    return WriteValid(stream, value.has_value());
}
template <class T>
bool WriteValid(Stream& stream, const T* value) {
    return WriteValid(stream, value != nullptr);
}
bool ReadValid(Stream& stream);

void WriteStrings(Stream& stream, const std::optional<Texts>& texts);
std::optional<Texts> ReadStrings(Stream& stream);
void WriteStringsList(Stream& stream, const std::optional<TextList>& texts);
std::optional<TextList> ReadStringsList(Stream& stream);

void WriteInts(Stream& stream, const std::optional<std::vector<int32_t>>& values);
std::optional<std::vector<int32_t>> ReadInts(Stream& stream);

// One signed byte.
void Write(int8_t value, Stream& stream);
void WriteDefaultTextInputIndex(Stream& stream);

std::optional<DefaultResults> ParseDefaultResults(Stream* stream);

// A record as JSON text in the JSON library's default form (to_json / from_json of T).
template <class T>
void WriteObject(Stream& stream, const std::optional<T>& value) {
    if (WriteValid(stream, value)) {
        const nlohmann::json json = *value;
        WriteString(json.dump(), stream);
    }
}

template <class T>
void WriteObject(Stream& stream, const T& value) {
    WriteValid(stream, true);
    const nlohmann::json json = value;
    WriteString(json.dump(), stream);
}

template <class T>
std::optional<T> ReadObject(Stream& stream) {
    if (!ReadValid(stream)) {
        return std::nullopt;
    }
    const std::optional<std::string> text = ReadString(stream);
    if (!text) {
        return std::nullopt;
    }
    return ParseJson(*text).get<T>();
}

}  // namespace BusClient::BytesConverter

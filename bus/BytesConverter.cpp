/*
 * Encodes and decodes the primitive values of the bus format on a Stream. Two framings exist side
 * by side: blocks carry a four-byte little-endian size, where a negative size means null, while
 * variable-length values carry a single length byte. Strings build on blocks, longs and doubles on
 * the one-byte form, and collections put a presence byte and a count before their elements.
 * Readers must be called in the order of the matching writers, since nothing in the stream names
 * the type. Sizes and counts are checked against what the stream has left before memory is set
 * aside, and short input mostly ends in a CodecException.
 */
#include "bus/BytesConverter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "bus/Format.h"

namespace BusClient::BytesConverter {

namespace {

constexpr const char* NOT_ENOUGH_FOR_SIZE = "Couldn't read enough bytes for size.";
constexpr const char* NOT_ENOUGH = "Couldn't read enough bytes.";
constexpr const char* RESULTS_FORMAT = "Results formatting error ";
// Blocks from streams of unknown length grow by this much, so a bogus size cannot make us
// allocate more than the peer really sent.
constexpr size_t UNKNOWN_LENGTH_CHUNK = 64 * 1024;

// Shifting an unsigned copy makes the byte order independent of the host and avoids shifting a
// negative value. For int32_t 258 the bytes are 02 01 00 00.
template <class T>
void WriteLittleEndian(Stream& stream, T value) {
    uint8_t bytes[sizeof(T)];
    using U = std::make_unsigned_t<T>;
    U bits = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    stream.Write(bytes, sizeof(T));
}

template <class T>
T FromLittleEndian(const uint8_t* bytes) {
    using U = std::make_unsigned_t<T>;
    U bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        // The byte is widened to U before the shift, because a plain uint8_t would be promoted to
        // int and could not be shifted by 32 or more for the 64-bit types.
        bits |= static_cast<U>(static_cast<U>(bytes[i]) << (8 * i));
    }
    return static_cast<T>(bits);
}

// Fails unless count elements of at least minBytes each can still be in the stream.
void RequireCount(const Stream& stream, int64_t count, size_t minBytes, const char* message) {
    if (count < 0) {
        throw CodecException(message);
    }
    const std::optional<size_t> left = stream.Remaining();
    // Dividing the remainder avoids the overflow that multiplying count could cause. With 19 bytes
    // left and 4 per element, 19 / 4 is 4, so a count of 5 is refused. A stream that cannot tell
    // its remainder passes here, and the element reads have to detect the shortage.
    if (left && static_cast<uint64_t>(count) > *left / minBytes) {
        throw CodecException(message);
    }
}

ByteArray ReadExactly(Stream& stream, size_t count, const char* message) {
    ByteArray bytes;
    const std::optional<size_t> left = stream.Remaining();
    if (left) {
        // Checked before the resize, so a size larger than the remaining data never leads to an
        // allocation.
        if (count > *left) {
            throw CodecException(message);
        }
        bytes.resize(count);
        if (stream.ReadFully(bytes.data(), count) != count) {
            throw CodecException(message);
        }
        return bytes;
    }
    while (bytes.size() < count) {
        const size_t before = bytes.size();
        // A count of 150000 is read in steps of 65536, 65536 and 18928 bytes; a stream that ends
        // early throws after at most one step too many was allocated.
        const size_t step = std::min(count - before, UNKNOWN_LENGTH_CHUNK);
        bytes.resize(before + step);
        if (stream.ReadFully(bytes.data() + before, step) != step) {
            throw CodecException(message);
        }
    }
    return bytes;
}

// Expects a valid code point, since nothing is checked here; ReadUnicodeString replaces lone
// surrogates before calling. The euro sign U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one code point at i; malformed input yields U+FFFD and skips one byte.
char32_t NextCodePoint(std::string_view text, size_t& i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return REPLACEMENT;
    }
    // A sequence cut off by the end of the text is replaced byte by byte: a trailing E2 82 gives
    // two replacement characters.
    if (i + length > text.size()) {
        ++i;
        return REPLACEMENT;
    }
    for (size_t k = 1; k < length; ++k) {
        const uint8_t b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return REPLACEMENT;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80. Surrogates are
    // refused because they are not characters of their own in UTF-8.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return REPLACEMENT;
    }
    i += length;
    return cp;
}

}  // namespace

void WriteSize(Stream& stream, int32_t size) {
    WriteLittleEndian<int32_t>(stream, size);
}

int32_t ReadSize(Stream& stream) {
    uint8_t bytes[4];
    if (stream.ReadFully(bytes, 4) != 4) {
        throw CodecException(NOT_ENOUGH_FOR_SIZE);
    }
    return FromLittleEndian<int32_t>(bytes);
}

// Null and empty stay distinct on the wire: null is size -1 with no data, an empty block is size
// 0.
void WriteBlock(Stream& stream, std::optional<std::span<const uint8_t>> bytes) {
    if (!bytes) {
        WriteSize(stream, -1);
        return;
    }
    WriteSize(stream, static_cast<int32_t>(bytes->size()));
    stream.Write(bytes->data(), bytes->size());
}

std::optional<ByteArray> ReadBlock(Stream& stream) {
    const int32_t size = ReadSize(stream);
    // Any negative size counts as null, not just the -1 that WriteBlock sends.
    if (size < 0) {
        return std::nullopt;
    }
    return ReadExactly(stream, static_cast<size_t>(size), NOT_ENOUGH);
}

void WriteString(std::optional<std::string_view> text, Stream& stream) {
    if (!text) {
        WriteBlock(stream, std::nullopt);
        return;
    }
    WriteBlock(stream, std::span(reinterpret_cast<const uint8_t*>(text->data()), text->size()));
}

std::optional<std::string> ReadString(Stream& stream) {
    std::optional<ByteArray> bytes = ReadBlock(stream);
    if (!bytes) {
        return std::nullopt;
    }
    return std::string(bytes->begin(), bytes->end());
}

// Converts UTF-8 to UTF-16 little-endian inside a block. The block size counts bytes, not units,
// so "A" is written with size 2.
void WriteUnicodeString(std::optional<std::string_view> text, Stream& stream) {
    if (!text) {
        WriteBlock(stream, std::nullopt);
        return;
    }
    ByteArray units;
    // Two bytes per input byte is an upper bound: a one-byte character needs one unit, and a
    // four-byte one needs two units.
    units.reserve(text->size() * 2);
    const auto put = [&](char16_t unit) {
        units.push_back(static_cast<uint8_t>(unit & 0xFF));
        units.push_back(static_cast<uint8_t>(unit >> 8));
    };
    for (size_t i = 0; i < text->size();) {
        const char32_t cp = NextCodePoint(*text, i);
        if (cp >= 0x10000) {
            // Splits a code point beyond the 16-bit range into a surrogate pair. For U+1F600, v is
            // 0xF600, which gives D83D and DE00.
            const char32_t v = cp - 0x10000;
            put(static_cast<char16_t>(0xD800 + (v >> 10)));
            put(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            put(static_cast<char16_t>(cp));
        }
    }
    WriteBlock(stream, std::span<const uint8_t>(units));
}

std::optional<std::string> ReadUnicodeString(Stream& stream) {
    const std::optional<ByteArray> bytes = ReadBlock(stream);
    if (!bytes) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(bytes->size());
    const size_t units = bytes->size() / 2;
    const auto unit = [&](size_t k) {
        return static_cast<char16_t>((*bytes)[2 * k] | ((*bytes)[2 * k + 1] << 8));
    };
    for (size_t k = 0; k < units; ++k) {
        const char16_t u = unit(k);
        // A high surrogate is joined only with a low one directly after it, and the bound on k + 1
        // keeps the lookahead inside the block. Otherwise it is replaced alone, and the next unit
        // is decoded on its own.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
            const char16_t low = unit(k + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
                ++k;
                continue;
            }
        }
        AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? REPLACEMENT : static_cast<char32_t>(u));
    }
    // An odd byte at the end is half a unit; it becomes one replacement character instead of being
    // dropped silently.
    if (bytes->size() % 2 != 0) {
        AppendUtf8(out, REPLACEMENT);
    }
    return out;
}

// The length has to fit the single byte written in front of the data, so longer input is refused
// before anything reaches the stream.
void WriteVariableLength(Stream& stream, std::span<const uint8_t> bytes) {
    if (bytes.size() > MaxVariableLength) {
        throw CodecException(Format("Can't write bytes array more than {0} bytes long", 255));
    }
    stream.WriteByte(static_cast<uint8_t>(bytes.size()));
    stream.Write(bytes.data(), bytes.size());
}

ByteArray ReadVariableLength(Stream& stream) {
    // ReadByte returns an int, so a negative result can be told apart from the lengths 0 to 255.
    const int length = stream.ReadByte();
    if (length < 0) {
        throw CodecException(NOT_ENOUGH);
    }
    ByteArray bytes(static_cast<size_t>(length));
    if (length == 0) {
        return bytes;
    }
    const size_t got = stream.ReadFully(bytes.data(), bytes.size());
    if (got != bytes.size()) {
        throw CodecException(
            Format("The number of bytes read ({0}), doesn't match the expected one {1}.", got, length));
    }
    return bytes;
}

// The leading 8 is the length byte that ReadVariableLength consumes in ReadLong. ReadInt64 expects
// no such prefix, so the two readers are not interchangeable.
void WriteLong(Stream& stream, int64_t value) {
    stream.WriteByte(8);
    WriteLittleEndian<int64_t>(stream, value);
}

int64_t ReadLong(Stream& stream) {
    const ByteArray bytes = ReadVariableLength(stream);
    // A longer value is accepted: with length 10 all ten bytes are consumed and the first eight
    // are used.
    if (bytes.size() < 8) {
        throw CodecException(NOT_ENOUGH);
    }
    return FromLittleEndian<int64_t>(bytes.data());
}

void WriteDouble(Stream& stream, double value) {
    stream.WriteByte(8);
    // Sending the bit pattern as an integer keeps the exact value and gives doubles the same byte
    // order as longs.
    WriteLittleEndian<uint64_t>(stream, std::bit_cast<uint64_t>(value));
}

double ReadDouble(Stream& stream) {
    const ByteArray bytes = ReadVariableLength(stream);
    if (bytes.size() < 8) {
        throw CodecException(NOT_ENOUGH);
    }
    return std::bit_cast<double>(FromLittleEndian<uint64_t>(bytes.data()));
}

void WriteBool(Stream& stream, bool value) {
    stream.WriteByte(value ? 1 : 0);
}

bool ReadBool(Stream& stream) {
    // Any result other than 1, a negative one included, reads as false and does not throw.
    return stream.ReadByte() == 1;
}

int64_t ReadInt64(Stream& stream) {
    uint8_t bytes[8];
    if (stream.ReadFully(bytes, 8) != 8) {
        throw CodecException(NOT_ENOUGH_FOR_SIZE);
    }
    return FromLittleEndian<int64_t>(bytes);
}

// Hands the flag back so that a writer can send it and decide in one step whether content follows.
bool WriteValid(Stream& stream, bool present) {
    stream.WriteByte(present ? 1 : 0);
    return present;
}

bool ReadValid(Stream& stream) {
    return stream.ReadByte() == 1;
}

namespace {
template <class Container>
void WriteTexts(Stream& stream, const std::optional<Container>& texts) {
    if (!WriteValid(stream, texts)) {
        return;
    }
    WriteSize(stream, static_cast<int32_t>(texts->size()));
    for (const auto& text : *texts) {
        if (text) {
            WriteString(std::string_view(*text), stream);
        } else {
            WriteString(std::nullopt, stream);
        }
    }
}

template <class Container>
std::optional<Container> ReadTexts(Stream& stream) {
    if (!ReadValid(stream)) {
        return std::nullopt;
    }
    const int32_t count = ReadSize(stream);
    // Even a null text takes up its size field, so SizeBytesLen is the least each element can
    // need.
    RequireCount(stream, count, SizeBytesLen, NOT_ENOUGH_FOR_SIZE);
    Container texts;
    for (int32_t i = 0; i < count; ++i) {
        texts.push_back(ReadString(stream));
    }
    return texts;
}
}  // namespace

void WriteStrings(Stream& stream, const std::optional<Texts>& texts) {
    WriteTexts(stream, texts);
}
std::optional<Texts> ReadStrings(Stream& stream) {
    return ReadTexts<Texts>(stream);
}
void WriteStringsList(Stream& stream, const std::optional<TextList>& texts) {
    WriteTexts(stream, texts);
}
std::optional<TextList> ReadStringsList(Stream& stream) {
    return ReadTexts<TextList>(stream);
}

void WriteInts(Stream& stream, const std::optional<std::vector<int32_t>>& values) {
    if (!WriteValid(stream, values)) {
        return;
    }
    WriteSize(stream, static_cast<int32_t>(values->size()));
    for (const int32_t v : *values) {
        WriteSize(stream, v);
    }
}

std::optional<std::vector<int32_t>> ReadInts(Stream& stream) {
    if (!ReadValid(stream)) {
        return std::nullopt;
    }
    const int32_t count = ReadSize(stream);
    RequireCount(stream, count, SizeBytesLen, NOT_ENOUGH_FOR_SIZE);
    std::vector<int32_t> values;
    // Reserving is done only when the remainder is known, because only then has RequireCount
    // bounded the count. Otherwise the vector grows as values really arrive.
    if (stream.Remaining()) {
        values.reserve(static_cast<size_t>(count));
    }
    for (int32_t i = 0; i < count; ++i) {
        values.push_back(ReadSize(stream));
    }
    return values;
}

void Write(int8_t value, Stream& stream) {
    stream.WriteByte(static_cast<uint8_t>(value));
}

void WriteDefaultTextInputIndex(Stream& stream) {
    Write(DefaultTextInputIndex, stream);
}

// Returns nothing for a null stream or a negative entry count, and an empty result for a count of
// zero. Input too short for the count itself throws.
std::optional<DefaultResults> ParseDefaultResults(Stream* stream) {
    if (stream == nullptr) {
        return std::nullopt;
    }
    const int32_t entries = ReadSize(*stream);
    if (entries < 0) {
        return std::nullopt;
    }
    // An entry is at least its 8-byte key and a 4-byte item count; an item at least 8 bytes.
    RequireCount(*stream, entries, 12, RESULTS_FORMAT);
    DefaultResults results;
    for (int32_t e = 0; e < entries; ++e) {
        const int64_t key = ReadInt64(*stream);
        // A negative item count reads as no items, as a counting loop would.
        const int32_t items = std::max(ReadSize(*stream), 0);
        RequireCount(*stream, items, 8, RESULTS_FORMAT);
        std::vector<std::pair<int32_t, std::string>> list;
        for (int32_t i = 0; i < items; ++i) {
            const int32_t length = ReadSize(*stream);
            // The length covers the item key as well as the text, so 9 means a four-byte key and
            // five bytes of text. Without this check the subtraction below could go negative and
            // turn into a huge size_t.
            if (length < SizeBytesLen) {
                throw CodecException(RESULTS_FORMAT);
            }
            const int32_t itemKey = ReadSize(*stream);
            const ByteArray text =
                ReadExactly(*stream, static_cast<size_t>(length - SizeBytesLen), RESULTS_FORMAT);
            list.emplace_back(itemKey, std::string(text.begin(), text.end()));
        }
        // If a key occurs twice, the later list replaces the earlier one.
        results[key] = std::move(list);
    }
    return results;
}

}  // namespace BusClient::BytesConverter

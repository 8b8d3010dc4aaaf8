/*
 * Turns doubles, numbered patterns and raw bytes into text. Format converts its arguments first
 * and passes the finished texts here, so the pattern pass deals only with strings.
 */
#include "bus/Format.h"

#include <charconv>
#include <cstdio>

namespace BusClient {

std::string ToText(double value) {
    char buffer[32];
    // 17 significant digits are enough for any finite double to read back as the same value.
    const int n = std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string FormatTexts(std::string_view pattern, const std::string* texts, size_t count) {
    std::string out;
    out.reserve(pattern.size() + 16 * count);
    size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == '{') {
            const size_t close = pattern.find('}', i + 1);
            if (close != std::string_view::npos && close > i + 1) {
                size_t index = 0;
                const char* first = pattern.data() + i + 1;
                const char* last = pattern.data() + close;
                const auto [ptr, ec] = std::from_chars(first, last, index);
                if (ec == std::errc() && ptr == last && index < count) {
                    // The inserted text is not scanned again, so an argument that contains "{1}"
                    // stays literal.
                    out += texts[index];
                    i = close + 1;
                    continue;
                }
            }
        }
        // A brace that fails a test above is copied alone: "{{0}" with the text "a" gives "{a".
        out += c;
        ++i;
    }
    return out;
}

std::string HexText(const uint8_t* data, size_t size) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(size * 3);
    for (size_t i = 0; i < size; ++i) {
        if (i > 0) {
            out += ' ';
        }
        out += DIGITS[data[i] >> 4];
        out += DIGITS[data[i] & 0x0F];
    }
    return out;
}

}  // namespace BusClient

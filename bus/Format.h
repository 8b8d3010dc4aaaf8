#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "bus/BusTypes.h"

namespace BusClient {

// The library formats its "{0}" texts by hand so it needs nothing beyond the standard library.
inline std::string ToText(const std::string& text) {
    return text;
}
inline std::string ToText(std::string_view text) {
    return std::string(text);
}
inline std::string ToText(const char* text) {
    return text ? std::string(text) : std::string();
}
inline std::string ToText(bool value) {
    return value ? "True" : "False";
}
std::string ToText(double value);

template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) std::string ToText(T value) {
    return std::to_string(value);
}

template <class E>
requires std::is_enum_v<E> std::string ToText(E value) {
    return ToString(value);
}

// Replaces {0}, {1}, ... with the given texts; any other brace text is kept as it stands.
std::string FormatTexts(std::string_view pattern, const std::string* texts, size_t count);

template <class... Args>
std::string Format(std::string_view pattern, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return std::string(pattern);
    } else {
        const std::array<std::string, sizeof...(Args)> texts{ToText(args)...};
        return FormatTexts(pattern, texts.data(), texts.size());
    }
}

// Uppercase hexadecimal bytes separated by blanks ("00 04 00").
std::string HexText(const uint8_t* data, size_t size);

}  // namespace BusClient

#pragma once
// JSON that arrives over the bus. The parser is iterative, but dumping, comparing and erasing
// recurse, so nesting deeper than MAX_JSON_DEPTH is refused before anything sees it; integers are
// range-checked before they are narrowed.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "bus/BusException.h"

namespace BusClient {

inline constexpr size_t MAX_JSON_DEPTH = 256;

// Whether the brackets of a JSON text (outside its strings) nest at most `limit` deep.
bool JsonNestingWithin(std::string_view text, size_t limit = MAX_JSON_DEPTH);

// Parses bus JSON; a text that nests too deep raises CodecException, one that is not JSON the
// parser's exception.
template <class J = nlohmann::json>
J ParseJson(std::string_view text) {
    if (!JsonNestingWithin(text)) {
        throw CodecException("JSON nested deeper than 256 levels refused");
    }
    return J::parse(text);
}

// As ParseJson, but a discarded value instead of a failure.
template <class J = nlohmann::json>
J ParseJsonOrDiscarded(std::string_view text) {
    return JsonNestingWithin(text) ? J::parse(text, nullptr, false) : J(J::value_t::discarded);
}

// The number as an integer of the given range; absent when it is not a number, not whole or does
// not fit.
std::optional<int64_t> JsonInteger(const nlohmann::json& value, int64_t min = INT64_MIN,
                                   int64_t max = INT64_MAX);

// The copy of a text that may be logged: when it is JSON holding a "jwt" member (an access
// credential) at any depth, the same JSON without those members; otherwise the text unchanged.
// JSON too deep to look into is not shown at all.
std::string WithoutJwt(std::string_view text);

}  // namespace BusClient

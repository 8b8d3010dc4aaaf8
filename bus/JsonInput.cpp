#include "bus/JsonInput.h"

#include <cmath>

namespace BusClient {

bool JsonNestingWithin(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

std::optional<int64_t> JsonInteger(const nlohmann::json& value, int64_t min, int64_t max) {
    int64_t result = 0;
    if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        result = static_cast<int64_t>(v);
    } else if (value.is_number_integer()) {
        result = value.get<int64_t>();
    } else if (value.is_number_float()) {
        const double v = value.get<double>();
        // [-2^63, 2^63): both bounds are exact as doubles.
        if (!std::isfinite(v) || v != std::floor(v) || v < -9223372036854775808.0 ||
            v >= 9223372036854775808.0) {
            return std::nullopt;
        }
        result = static_cast<int64_t>(v);
    } else {
        return std::nullopt;
    }
    if (result < min || result > max) {
        return std::nullopt;
    }
    return result;
}

}  // namespace BusClient

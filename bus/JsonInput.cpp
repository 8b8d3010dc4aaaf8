/*
 * Checks JSON text and numbers before other code relies on them, and makes the copy of a text that
 * goes to the log. The nesting check scans characters without parsing, so it can run ahead of the
 * recursive steps.
 */
#include "bus/JsonInput.h"

#include <cmath>

namespace BusClient {

namespace {

bool EraseJwt(nlohmann::ordered_json& json) {
    bool erased = false;
    if (json.is_object()) {
        erased = json.erase("jwt") > 0;
        for (auto& item : json.items()) {
            // The recursive call stands left of the "or", so siblings are still searched after a
            // first hit.
            erased = EraseJwt(item.value()) || erased;
        }
    } else if (json.is_array()) {
        for (auto& item : json) {
            erased = EraseJwt(item) || erased;
        }
    }
    return erased;
}

}  // namespace

std::string WithoutJwt(std::string_view text) {
    // Cheap test first: most messages carry no credential.
    if (text.find("jwt") == std::string_view::npos) {
        return std::string(text);
    }
    // What it carries cannot be told apart, so none of it is logged.
    if (!JsonNestingWithin(text)) {
        return "(JSON nested too deep, not shown)";
    }
    nlohmann::ordered_json json = nlohmann::ordered_json::parse(text, nullptr, false);
    // EraseJwt changes json inside this condition, so the dump below lacks the members; with
    // nothing erased, the text keeps its original formatting.
    if (json.is_discarded() || !EraseJwt(json)) {
        return std::string(text);
    }
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool JsonNestingWithin(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // An escaped quote does not end the string, so the bracket in "a\"[" is not counted.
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
            // With a limit of 1, "[]" passes and "[[" fails at its second bracket.
            if (++depth > limit) {
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth is unsigned; without the test above, a stray closing bracket would wrap it
            // around.
            --depth;
        }
    }
    return true;
}

std::optional<int64_t> JsonInteger(const nlohmann::json& value, int64_t min, int64_t max) {
    int64_t result = 0;
    // Must come first: the library's is_number_integer also holds for unsigned values, and one
    // above INT64_MAX would turn negative there.
    if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        result = static_cast<int64_t>(v);
    } else if (value.is_number_integer()) {
        result = value.get<int64_t>();
    } else if (value.is_number_float()) {
        // 5.0 is taken as 5 while 5.5 is refused. The range test precedes the cast because
        // converting an unrepresentable double is undefined.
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

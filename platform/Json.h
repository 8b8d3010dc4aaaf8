#pragma once
// Helpers for JSON records: each record is a plain struct with explicit from_json/to_json that name
// every key, e.g.
//
//   void from_json(const nlohmann::json& j, RoomData& r) {
//       platform::Json::Read(j, "room_id", r.RoomId);            // missing or null: default kept
//       platform::Json::ReadIgnoreCase(j, "Name", r.Name);       // key letter case ignored
//   }
//   auto room = platform::Json::Parse<RoomData>(text, &error);   // absent on malformed input
//
// Members not named are ignored. A member holding a value of another type makes Parse fail.
//
// Every JSON text from outside is parsed through ParseText (or Parse): the parser itself is
// iterative, but dumping, comparing and erasing recurse, so nesting deeper than MAX_DEPTH is refused
// before anything sees it. Integers read through Read/ReadIgnoreCase/GetTo are range-checked.
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/Text.h"

namespace platform::Json {

// Deepest nesting of arrays and objects accepted from outside.
inline constexpr size_t MAX_DEPTH = 256;

// Refused input: too deep, or a number that does not fit the field it is read into.
class LimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether the brackets of a JSON text (outside its strings) nest at most `limit` deep. Any text the
// parser accepts has balanced brackets, so this bounds what the parser builds from it.
inline bool NestingWithin(std::string_view text, size_t limit = MAX_DEPTH) {
    size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// Parses a JSON text from outside; throws LimitError when it nests too deep and the parser's
// exceptions when it is not JSON.
template <class J = nlohmann::json>
J ParseText(std::string_view text) {
    if (!NestingWithin(text))
        throw LimitError("JSON nested deeper than " + std::to_string(MAX_DEPTH) + " levels refused");
    return J::parse(text);
}

// As ParseText, but a discarded value (is_discarded()) instead of any failure.
template <class J = nlohmann::json>
J ParseOrDiscarded(std::string_view text) {
    if (!NestingWithin(text))
        return J(J::value_t::discarded);
    return J::parse(text, nullptr, false);
}

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::bool_constant<!std::is_same_v<T, bool>> {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

// value.get_to(field), with every integer (also inside optionals and lists) range-checked: the
// library's own conversion of an out-of-range number is undefined.
template <class J, class T>
void GetTo(const J& value, T& field) {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        using Limits = std::numeric_limits<T>;
        bool fits = false;
        if (value.is_number_unsigned()) {
            fits = value.template get<uint64_t>() <= static_cast<uint64_t>(Limits::max());
        } else if (value.is_number_integer()) {
            const int64_t v = value.template get<int64_t>();
            if constexpr (std::is_signed_v<T>)
                fits = v >= static_cast<int64_t>(Limits::min()) && v <= static_cast<int64_t>(Limits::max());
            else
                fits = v >= 0 && static_cast<uint64_t>(v) <= static_cast<uint64_t>(Limits::max());
        } else if (value.is_number_float()) {
            // The bounds are powers of two and exact as doubles: [min, max + 1).
            const double v = value.template get<double>();
            const double upper = 2.0 * (static_cast<double>(Limits::max() / 2) + 1.0);
            fits = std::isfinite(v) && v < upper &&
                   (std::is_signed_v<T> ? v >= static_cast<double>(Limits::min()) : v > -1.0);
        } else {
            value.get_to(field);  // the library's type error
            return;
        }
        if (!fits)
            throw LimitError("the number " + value.dump() + " is out of range");
        field = value.template get<T>();
    } else if constexpr (detail::IsOptional<T>::value) {
        if (value.is_null()) {
            field.reset();
            return;
        }
        typename T::value_type inner{};
        GetTo(value, inner);
        field = std::move(inner);
    } else if constexpr (detail::IsVector<T>::value) {
        if (!value.is_array()) {
            value.get_to(field);  // the library's type error
            return;
        }
        T items;
        items.reserve(value.size());
        for (const auto& item : value) {
            typename T::value_type one{};
            GetTo(item, one);
            items.push_back(std::move(one));
        }
        field = std::move(items);
    } else {
        value.get_to(field);
    }
}

// The member called `key` (exact case first, then ignoring ASCII case when asked), null when absent
// or when `object` is not an object.
template <class J>
const J* FindMember(const J& object, std::string_view key, bool ignoreCase = false) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    if (it != object.end())
        return &*it;
    if (!ignoreCase)
        return nullptr;
    for (auto member = object.begin(); member != object.end(); ++member) {
        if (EqualsIgnoreCase(member.key(), key))
            return &*member;
    }
    return nullptr;
}

namespace detail {
template <class J>
void RequireObject(const J& value) {
    if (!value.is_object())
        throw std::invalid_argument("a record is not a JSON object");
}
}  // namespace detail

// Sets `field` from the member when it is present and not null; true when it was set. A value of
// another type (or a record that is not an object) throws, which Parse turns into a failure.
template <class J, class T>
bool Read(const J& object, std::string_view key, T& field) {
    detail::RequireObject(object);
    const J* member = FindMember(object, key);
    if (!member || member->is_null())
        return false;
    GetTo(*member, field);
    return true;
}

template <class J, class T>
bool ReadIgnoreCase(const J& object, std::string_view key, T& field) {
    detail::RequireObject(object);
    const J* member = FindMember(object, key, true);
    if (!member || member->is_null())
        return false;
    GetTo(*member, field);
    return true;
}

// Parses `text` into a record (or a list of records) through its from_json. Absent (with the reason
// in `error`) when the text is not JSON or a member has the wrong type.
template <class T, class J = nlohmann::json>
std::optional<T> Parse(std::string_view text, std::string* error = nullptr) {
    try {
        T record;
        GetTo(ParseText<J>(text), record);
        return record;
    } catch (const std::exception& e) {
        if (error)
            *error = e.what();
        return std::nullopt;
    }
}

// The record's JSON text through its to_json; keys in the order to_json writes them. Invalid UTF-8
// in a string is written as U+FFFD instead of failing.
template <class T, class J = nlohmann::ordered_json>
std::string Dump(const T& record, int indent = -1) {
    J j;
    to_json(j, record);
    return j.dump(indent, ' ', false, J::error_handler_t::replace);
}

}  // namespace platform::Json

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
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Text.h"

namespace platform::Json {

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
    member->get_to(field);
    return true;
}

template <class J, class T>
bool ReadIgnoreCase(const J& object, std::string_view key, T& field) {
    detail::RequireObject(object);
    const J* member = FindMember(object, key, true);
    if (!member || member->is_null())
        return false;
    member->get_to(field);
    return true;
}

// Parses `text` into a record (or a list of records) through its from_json. Absent (with the reason
// in `error`) when the text is not JSON or a member has the wrong type.
template <class T, class J = nlohmann::json>
std::optional<T> Parse(std::string_view text, std::string* error = nullptr) {
    try {
        return J::parse(text).template get<T>();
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

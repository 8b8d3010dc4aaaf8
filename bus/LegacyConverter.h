#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bus/BusTypes.h"
#include "bus/Stream.h"

namespace BusClient {

struct LegacyValue;

// A type argument of a generic list or dictionary. EnumName (the short name) is set for Enum.
struct LegacyType {
    SupportedType Tag = SupportedType::Object;
    std::string EnumName;
    bool operator==(const LegacyType&) const = default;
};

// Type arguments as read; an argument the reader cannot name is absent.
using LegacyTypeArguments = std::vector<std::optional<LegacyType>>;

struct LegacyEnum {
    std::string TypeName;  // full name of the enumeration type
    std::string ValueName;
    bool operator==(const LegacyEnum&) const = default;
};

struct LegacyArray {
    std::vector<LegacyValue> Items;
    bool operator==(const LegacyArray&) const;  // defined below, once LegacyValue is complete
};

struct LegacyList {
    LegacyTypeArguments TypeArguments;
    std::vector<LegacyValue> Items;
    bool operator==(const LegacyList&) const;  // defined below, once LegacyValue is complete
};

struct LegacyDictionary {
    LegacyTypeArguments TypeArguments;
    std::vector<std::pair<LegacyValue, LegacyValue>> Entries;
    bool operator==(const LegacyDictionary&) const;  // defined below, once LegacyValue is complete
};

// One self-describing value; the empty alternative is the absent value.
struct LegacyValue {
    using Variant =
        std::variant<std::monostate, int32_t, uint8_t, float, double, int16_t, bool, char16_t, int64_t,
                     std::string, LegacyEnum, ByteArray, LegacyList, LegacyDictionary, LegacyArray>;
    Variant Value;

    LegacyValue() = default;
    LegacyValue(const char* text) : Value(std::string(text)) {}
    template <class T>
    requires std::is_constructible_v<Variant, T&&> &&
        (!std::is_same_v<std::decay_t<T>, LegacyValue>)LegacyValue(T&& value)
        : Value(std::forward<T>(value)) {}

    bool IsAbsent() const { return std::holds_alternative<std::monostate>(Value); }
    bool operator==(const LegacyValue& other) const { return Value == other.Value; }
};

inline bool LegacyArray::operator==(const LegacyArray& other) const {
    return Items == other.Items;
}
inline bool LegacyList::operator==(const LegacyList& other) const {
    return TypeArguments == other.TypeArguments && Items == other.Items;
}
inline bool LegacyDictionary::operator==(const LegacyDictionary& other) const {
    return TypeArguments == other.TypeArguments && Entries == other.Entries;
}

using LegacyByteDictionary = std::map<uint8_t, LegacyValue>;

// The older self-describing encoding: every value carries its SupportedType tag.
class LegacyConverter {
public:
    // Values nested deeper than this are refused when reading.
    static constexpr int MaxNestingDepth = 32;

    // Enumeration types a reader may rebuild. Names from the wire are only ever looked up here.
    static void RegisterEnum(const std::string& fullName, const std::string& shortName,
                             std::vector<std::string> valueNames);

    static void Serialize(Stream& stream, const std::optional<LegacyByteDictionary>& values);
    static std::optional<LegacyByteDictionary> DeSerializeDictionary(Stream& stream);

    static void WriteObject(Stream& stream, const LegacyValue& value);
    // The absent value is returned as an absent LegacyValue.
    static LegacyValue ReadObject(Stream& stream);

    static void WriteType(Stream& stream, const std::optional<LegacyType>& type);
    static std::optional<LegacyType> ReadType(Stream& stream);

    static void WriteGenericInfo(Stream& stream, const LegacyTypeArguments& typeArguments);
    static LegacyTypeArguments ReadGenericInfo(Stream& stream);

    static void WriteCollection(Stream& stream, const std::vector<LegacyValue>& items);

private:
    static LegacyValue ReadObjectAt(Stream& stream, int depth);
};

}  // namespace BusClient

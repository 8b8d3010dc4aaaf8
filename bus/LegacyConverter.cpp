/*
 * Writes and reads self-describing values: a presence flag, a type tag, then a body whose form
 * depends on the tag. Lists, dictionaries and arrays hold further such values, so writing and
 * reading both recurse, and the reader counts its depth. Lists and dictionaries also carry type
 * arguments ahead of their count. Enums travel as names and are resolved through a process-wide
 * registry, so an enum type must be registered before a value of it can be read; writing does not
 * consult the registry.
 */
#include "bus/LegacyConverter.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "bus/BusException.h"
#include "bus/BytesConverter.h"
#include "bus/Format.h"

namespace BusClient {

namespace BC = BytesConverter;

namespace {

constexpr const char* NOT_ENOUGH = "Couldn't read enough bytes.";

// Enum values are looked up by FullName, enum type arguments by ShortName.
struct EnumType {
    std::string FullName;
    std::string ShortName;
    std::vector<std::string> Names;
};

// Readers share the lock; only registration takes it exclusively.
struct EnumRegistry {
    std::shared_mutex lock;
    std::vector<EnumType> types;
};

EnumRegistry& Registry() {
    // Built on first use, so registering from another file's static initializer does not depend on
    // initialization order.
    static EnumRegistry registry;
    return registry;
}

// Returns a copy, because a registration may move or replace the entries once the lock is
// released. When several types share a short name, the one earliest in the list wins.
std::optional<EnumType> FindEnum(const std::string& name, bool byFullName) {
    EnumRegistry& registry = Registry();
    std::shared_lock guard(registry.lock);
    for (const EnumType& type : registry.types) {
        if ((byFullName ? type.FullName : type.ShortName) == name) {
            return type;
        }
    }
    return std::nullopt;
}

uint8_t ReadRawByte(Stream& stream) {
    const int value = stream.ReadByte();
    // Without this test the end marker would be cast to 255 and pass for data.
    if (value < 0) {
        throw CodecException(NOT_ENOUGH);
    }
    return static_cast<uint8_t>(value);
}

// Reads an element count and refuses one the rest of the stream cannot hold, before the caller
// loops or allocates. minBytesEach is the smallest encoding of one element and must not be zero.
// With 10 bytes left and 2 per element, 5 is accepted and 6 is refused. A stream that cannot tell
// what remains gets only the check for a negative count.
int32_t ReadCount(Stream& stream, size_t minBytesEach) {
    const int32_t count = BC::ReadSize(stream);
    const std::optional<size_t> left = stream.Remaining();
    if (count < 0 || (left && static_cast<uint64_t>(count) > *left / minBytesEach)) {
        throw CodecException(NOT_ENOUGH);
    }
    return count;
}

void WriteTag(Stream& stream, SupportedType tag) {
    stream.WriteByte(static_cast<uint8_t>(tag));
}

}  // namespace

void LegacyConverter::RegisterEnum(const std::string& fullName, const std::string& shortName,
                                   std::vector<std::string> valueNames) {
    EnumRegistry& registry = Registry();
    std::unique_lock guard(registry.lock);
    // Registering a full name again replaces the earlier entry, which also moves the type to the
    // end of the search order.
    std::erase_if(registry.types, [&](const EnumType& t) { return t.FullName == fullName; });
    registry.types.push_back({fullName, shortName, std::move(valueNames)});
}

// Absent values are just the flag, while an empty dictionary is the flag and a count of 0; the
// reader keeps the two apart.
void LegacyConverter::Serialize(Stream& stream, const std::optional<LegacyByteDictionary>& values) {
    if (!BC::WriteValid(stream, values)) {
        return;
    }
    BC::WriteSize(stream, static_cast<int32_t>(values->size()));
    for (const auto& [key, value] : *values) {
        stream.WriteByte(key);
        WriteObject(stream, value);
    }
}

std::optional<LegacyByteDictionary> LegacyConverter::DeSerializeDictionary(Stream& stream) {
    if (!BC::ReadValid(stream)) {
        return std::nullopt;
    }
    // An entry takes at least two bytes: the key and the presence flag of an absent value.
    const int32_t count = ReadCount(stream, 2);
    LegacyByteDictionary values;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t key = ReadRawByte(stream);
        // If a key occurs twice, the later value replaces the earlier one.
        values[key] = ReadObject(stream);
    }
    return values;
}

// An absent value is the false flag alone, without a tag. Any change to a body here needs the
// matching change in ReadObjectAt, since bodies carry no length by which a reader could skip them.
void LegacyConverter::WriteObject(Stream& stream, const LegacyValue& value) {
    if (!BC::WriteValid(stream, !value.IsAbsent())) {
        return;
    }
    // Each C++ alternative has exactly one wire row, so the first-fitting-row rule reduces to this.
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
            } else if constexpr (std::is_same_v<T, int32_t>) {
                WriteTag(stream, SupportedType::Int);
                BC::WriteSize(stream, v);
            } else if constexpr (std::is_same_v<T, uint8_t>) {
                WriteTag(stream, SupportedType::Byte);
                stream.WriteByte(v);
            } else if constexpr (std::is_same_v<T, float>) {
                WriteTag(stream, SupportedType::Float);
                // Widening a float to double loses nothing, so the reader's narrowing restores the
                // same number.
                BC::WriteDouble(stream, static_cast<double>(v));
            } else if constexpr (std::is_same_v<T, double>) {
                WriteTag(stream, SupportedType::Double);
                BC::WriteDouble(stream, v);
            } else if constexpr (std::is_same_v<T, int16_t>) {
                WriteTag(stream, SupportedType::Short);
                // Takes the same four bytes as an Int; only the tag tells the reader to narrow it.
                BC::WriteSize(stream, v);
            } else if constexpr (std::is_same_v<T, bool>) {
                WriteTag(stream, SupportedType::Bool);
                BC::WriteBool(stream, v);
            } else if constexpr (std::is_same_v<T, char16_t>) {
                WriteTag(stream, SupportedType::Char);
                BC::WriteSize(stream, static_cast<int32_t>(v));
            } else if constexpr (std::is_same_v<T, int64_t>) {
                WriteTag(stream, SupportedType::Long);
                BC::WriteLong(stream, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                WriteTag(stream, SupportedType::String);
                BC::WriteString(std::string_view(v), stream);
            } else if constexpr (std::is_same_v<T, LegacyEnum>) {
                WriteTag(stream, SupportedType::Enum);
                BC::WriteString(std::string_view(v.TypeName), stream);
                BC::WriteString(std::string_view(v.ValueName), stream);
            } else if constexpr (std::is_same_v<T, ByteArray>) {
                WriteTag(stream, SupportedType::ByteArray);
                BC::WriteSize(stream, static_cast<int32_t>(v.size()));
                stream.Write(v.data(), v.size());
            } else if constexpr (std::is_same_v<T, LegacyList>) {
                WriteTag(stream, SupportedType::List);
                // The type arguments precede the count; an Array has none and starts with its
                // count.
                WriteGenericInfo(stream, v.TypeArguments);
                WriteCollection(stream, v.Items);
            } else if constexpr (std::is_same_v<T, LegacyDictionary>) {
                WriteTag(stream, SupportedType::Dictionary);
                WriteGenericInfo(stream, v.TypeArguments);
                BC::WriteSize(stream, static_cast<int32_t>(v.Entries.size()));
                for (const auto& [key, item] : v.Entries) {
                    WriteObject(stream, key);
                    WriteObject(stream, item);
                }
            } else if constexpr (std::is_same_v<T, LegacyArray>) {
                WriteTag(stream, SupportedType::Array);
                WriteCollection(stream, v.Items);
            } else {
                // The condition depends on T, so it is evaluated only for a type that no branch
                // above handles. A new alternative without a wire form therefore stops the build.
                static_assert(sizeof(T) == 0, "every alternative needs a wire form");
            }
        },
        value.Value);
}

LegacyValue LegacyConverter::ReadObject(Stream& stream) {
    return ReadObjectAt(stream, 0);
}

// Depth is the number of containers around this value; each container passes depth + 1 to its
// elements. Failures are raised at once, and the stream then stands somewhere inside the value, so
// reading cannot resume at the next one.
LegacyValue LegacyConverter::ReadObjectAt(Stream& stream, int depth) {
    if (!BC::ReadValid(stream)) {
        return {};
    }
    // Every level uses call stack, so the limit keeps deeply nested input from exhausting it. It
    // is tested after the flag, so an absent value is still accepted at the limit.
    if (depth >= MaxNestingDepth) {
        throw CodecException(Format("Legacy value nested deeper than {0} levels.", MaxNestingDepth));
    }
    const int tag = stream.ReadByte();
    // The end of the stream gives a negative tag and fails here too. This range differs from
    // ReadType, which also takes 15.
    if (tag < 1 || tag > 14) {
        throw CodecException("Couldn't deserialize read type.");
    }
    switch (static_cast<SupportedType>(tag)) {
        case SupportedType::Int:
            return BC::ReadSize(stream);
        case SupportedType::Char:
            return static_cast<char16_t>(BC::ReadSize(stream) & 0xFFFF);
        case SupportedType::Double:
            return BC::ReadDouble(stream);
        case SupportedType::Float:
            return static_cast<float>(BC::ReadDouble(stream));
        case SupportedType::Byte:
            return ReadRawByte(stream);
        case SupportedType::Bool:
            return BC::ReadBool(stream);
        case SupportedType::Short:
            // The low 16 bits carry the number: -2 arrives as FFFFFFFE, is masked to FFFE and
            // becomes -2 again.
            return static_cast<int16_t>(BC::ReadSize(stream) & 0xFFFF);
        case SupportedType::Long:
            return BC::ReadLong(stream);
        case SupportedType::String: {
            std::optional<std::string> text = BC::ReadString(stream);
            // A present String whose text block is absent reads as an absent value, not as empty
            // text.
            return text ? LegacyValue(std::move(*text)) : LegacyValue();
        }
        case SupportedType::Array: {
            // One byte is the least an element can take, as an absent element is only its flag.
            const int32_t count = ReadCount(stream, 1);
            LegacyArray array;
            for (int32_t i = 0; i < count; ++i) {
                array.Items.push_back(ReadObjectAt(stream, depth + 1));
            }
            return array;
        }
        case SupportedType::Dictionary: {
            LegacyDictionary dictionary;
            dictionary.TypeArguments = ReadGenericInfo(stream);
            const int32_t count = ReadCount(stream, 2);
            for (int32_t i = 0; i < count; ++i) {
                // Key and item are read in separate statements because the evaluation order of
                // function arguments is unspecified, and the key comes first on the wire. Entries
                // are appended as they come, so order and repeated keys are kept.
                LegacyValue key = ReadObjectAt(stream, depth + 1);
                LegacyValue item = ReadObjectAt(stream, depth + 1);
                dictionary.Entries.emplace_back(std::move(key), std::move(item));
            }
            return dictionary;
        }
        case SupportedType::List: {
            LegacyList list;
            list.TypeArguments = ReadGenericInfo(stream);
            const int32_t count = ReadCount(stream, 1);
            for (int32_t i = 0; i < count; ++i) {
                list.Items.push_back(ReadObjectAt(stream, depth + 1));
            }
            return list;
        }
        case SupportedType::ByteArray: {
            // The count is checked against the remaining bytes before the buffer is allocated,
            // where the stream knows them.
            const int32_t count = ReadCount(stream, 1);
            ByteArray bytes(static_cast<size_t>(count));
            if (stream.ReadFully(bytes.data(), bytes.size()) != bytes.size()) {
                throw CodecException(NOT_ENOUGH);
            }
            return bytes;
        }
        case SupportedType::Enum: {
            const std::string typeName = BC::ReadString(stream).value_or("");
            const std::string valueName = BC::ReadString(stream).value_or("");
            // Both names are consumed before the lookup. The type must be registered under its
            // full name and must list the value name exactly, as the comparison is case-sensitive.
            const std::optional<EnumType> type = FindEnum(typeName, true);
            if (!type) {
                throw CodecException(Format("Couldn't find enum type {0}.", typeName));
            }
            if (std::find(type->Names.begin(), type->Names.end(), valueName) == type->Names.end()) {
                throw CodecException(Format("Couldn't parse {0} as {1}.", valueName, typeName));
            }
            return LegacyEnum{typeName, valueName};
        }
        default:
            break;
    }
    throw CodecException("Couldn't deserialize read type.");
}

// Writes one type argument: a tag, followed by the short name for an enum. Array and ByteArray are
// refused as type arguments although both are valid as values. An absent type is refused too, so
// arguments that ReadType returned as absent cannot be written back.
void LegacyConverter::WriteType(Stream& stream, const std::optional<LegacyType>& type) {
    if (!type) {
        throw CodecException(Format("{0} is not supported.", "null"));
    }
    switch (type->Tag) {
        case SupportedType::Int:
        case SupportedType::Char:
        case SupportedType::Double:
        case SupportedType::Float:
        case SupportedType::Byte:
        case SupportedType::Bool:
        case SupportedType::Short:
        case SupportedType::Long:
        case SupportedType::String:
        case SupportedType::Dictionary:
        case SupportedType::List:
        case SupportedType::Object:
            WriteTag(stream, type->Tag);
            return;
        case SupportedType::Enum:
            WriteTag(stream, SupportedType::Enum);
            BC::WriteString(std::string_view(type->EnumName), stream);
            return;
        default:
            break;
    }
    throw CodecException(Format("{0} is not supported.", type->Tag));
}

// Unlike a value, an unknown type argument does not fail the read: it comes back absent, and the
// elements that follow can still be read because each carries its own tag. Only the end of the
// stream raises here.
std::optional<LegacyType> LegacyConverter::ReadType(Stream& stream) {
    const int tag = stream.ReadByte();
    if (tag < 0) {
        throw CodecException(NOT_ENOUGH);
    }
    if ((tag >= 1 && tag <= 9) || tag == 11 || tag == 12 || tag == 15) {
        return LegacyType{static_cast<SupportedType>(tag), {}};
    }
    if (tag == 14) {
        // The name is consumed before the lookup, so even an unregistered enum leaves the stream
        // at the next argument.
        const std::string shortName = BC::ReadString(stream).value_or("");
        if (FindEnum(shortName, false)) {
            return LegacyType{SupportedType::Enum, shortName};
        }
    }
    return std::nullopt;
}

void LegacyConverter::WriteGenericInfo(Stream& stream, const LegacyTypeArguments& typeArguments) {
    // The flag is true even for an empty list, whereas the reader also takes a false flag as no
    // arguments.
    BC::WriteValid(stream, true);
    BC::WriteSize(stream, static_cast<int32_t>(typeArguments.size()));
    for (const auto& type : typeArguments) {
        WriteType(stream, type);
    }
}

LegacyTypeArguments LegacyConverter::ReadGenericInfo(Stream& stream) {
    LegacyTypeArguments typeArguments;
    if (!BC::ReadValid(stream)) {
        return typeArguments;
    }
    // Each argument takes at least its tag byte.
    const int32_t count = ReadCount(stream, 1);
    for (int32_t i = 0; i < count; ++i) {
        typeArguments.push_back(ReadType(stream));
    }
    return typeArguments;
}

// The shared body of List and Array: a count, then each item with its own flag and tag, so items
// of different types can be mixed.
void LegacyConverter::WriteCollection(Stream& stream, const std::vector<LegacyValue>& items) {
    BC::WriteSize(stream, static_cast<int32_t>(items.size()));
    for (const LegacyValue& item : items) {
        WriteObject(stream, item);
    }
}

}  // namespace BusClient

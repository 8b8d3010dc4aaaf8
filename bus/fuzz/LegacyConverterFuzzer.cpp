// Reads arbitrary bytes as legacy values and byte-keyed dictionaries, and writes back what it read.
#include <cstddef>
#include <cstdint>

#include "bus/BusException.h"
#include "bus/LegacyConverter.h"

using BusClient::LegacyConverter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = [] {
        LegacyConverter::RegisterEnum("Lumaro.Fuzz.Mode", "Mode", {"A", "B"});
        return true;
    }();
    (void)registered;
    if (size == 0) {
        return 0;
    }
    BusClient::ReadOnlyStream stream(std::span<const uint8_t>(data + 1, size - 1));
    try {
        if (data[0] % 2 == 0) {
            const BusClient::LegacyValue value = LegacyConverter::ReadObject(stream);
            BusClient::MemoryStream out;
            try {
                LegacyConverter::WriteObject(out, value);
            } catch (const BusClient::CodecException&) {
                // Type arguments the reader could not name cannot be written back.
            }
        } else {
            LegacyConverter::DeSerializeDictionary(stream);
        }
    } catch (const BusClient::CodecException&) {
    }
    return 0;
}

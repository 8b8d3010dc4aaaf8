// Parses arbitrary bytes as a default results table.
#include <cstddef>
#include <cstdint>

#include "bus/BytesConverter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BusClient::ReadOnlyStream stream(std::span<const uint8_t>(data, size));
    try {
        BusClient::BytesConverter::ParseDefaultResults(&stream);
    } catch (const BusClient::CodecException&) {
    }
    return 0;
}

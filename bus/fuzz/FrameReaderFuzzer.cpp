// Feeds arbitrary bytes to the frame reader as if they came from the socket.
#include <cstddef>
#include <cstdint>

#include "bus/BusException.h"
#include "bus/Frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BusClient::Logger log;
    BusClient::FrameReader reader(log);
    BusClient::ReadOnlyStream stream(std::span<const uint8_t>(data, size));
    BusClient::ByteArray payload;
    try {
        while (reader.ReadFrame(stream, payload) != BusClient::FrameReader::Result::Closed) {
        }
    } catch (const BusClient::BusException&) {
    }
    return 0;
}

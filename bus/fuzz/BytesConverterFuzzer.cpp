// Reads arbitrary bytes as a sequence of bus values chosen by the input itself.
#include <cstddef>
#include <cstdint>

#include "bus/BytesConverter.h"

namespace BC = BusClient::BytesConverter;

namespace {
// A small target for ReadObject. A missing field keeps its default, so {"name":"a"} gives value 0,
// while a field of the wrong type raises the JSON exception caught below.
struct Probe {
    std::string name;
    int value = 0;
    NLOHMANN_DEFINE_TYPE_INTRUSIVE_WITH_DEFAULT(Probe, name, value)
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BusClient::ReadOnlyStream stream(std::span<const uint8_t>(data, size));
    try {
        // The cap bounds the work one input can cause, even when the chosen reads consume few
        // bytes.
        for (int step = 0; step < 64; ++step) {
            // One byte selects the read and the read then consumes what follows it; a negative
            // result means the input is used up.
            const int which = stream.ReadByte();
            if (which < 0) {
                break;
            }
            // The remainder maps each byte value to a case, so no selector is wasted: 27 % 13 is 1
            // and reads a block.
            switch (which % 13) {
                case 0:
                    BC::ReadSize(stream);
                    break;
                case 1:
                    BC::ReadBlock(stream);
                    break;
                case 2:
                    BC::ReadString(stream);
                    break;
                case 3:
                    BC::ReadUnicodeString(stream);
                    break;
                case 4:
                    BC::ReadVariableLength(stream);
                    break;
                case 5:
                    BC::ReadLong(stream);
                    break;
                case 6:
                    BC::ReadDouble(stream);
                    break;
                case 7:
                    BC::ReadBool(stream);
                    break;
                case 8:
                    BC::ReadInt64(stream);
                    break;
                case 9:
                    BC::ReadStrings(stream);
                    break;
                case 10:
                    BC::ReadStringsList(stream);
                    break;
                case 11:
                    BC::ReadInts(stream);
                    break;
                // Writing back what was read puts the encoder to work on values that came from the
                // input.
                case 12: {
                    BusClient::MemoryStream out;
                    BC::WriteObject(out, BC::ReadObject<Probe>(stream));
                    break;
                }
            }
        }
    } catch (const BusClient::CodecException&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}

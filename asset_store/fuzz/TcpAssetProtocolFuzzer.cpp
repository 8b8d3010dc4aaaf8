// The TCP asset protocol's readers on arbitrary bytes in arbitrary pieces: they never read past
// what they are given, a complete request is exactly the encoding of its UID, and the response
// reader hands on every byte after the status byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "asset_store/TcpAssetProtocol.h"

using MobileAssetStore::TcpAssetProtocol;
using MobileAssetStore::TcpAssetRequestReader;
using MobileAssetStore::TcpAssetResponseReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the piece size, so one input is also read split up.
    const size_t piece = 1 + data[0] % 17;
    const std::span<const uint8_t> bytes(data + 1, size - 1);

    TcpAssetRequestReader request;
    size_t consumed = 0;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const auto chunk = bytes.subspan(at, std::min(piece, bytes.size() - at));
        const size_t used = request.Feed(chunk);
        if (used > chunk.size())
            std::abort();
        consumed += used;
        if (request.GetState() != TcpAssetRequestReader::State::NeedMore)
            break;
    }
    if (request.GetState() == TcpAssetRequestReader::State::Complete) {
        const std::string encoded = TcpAssetProtocol::EncodeRequest(request.Uid());
        if (encoded.size() != consumed ||
            encoded.compare(0, encoded.size(), reinterpret_cast<const char*>(bytes.data()), consumed) != 0)
            std::abort();
    }

    TcpAssetResponseReader response;
    uint64_t handedOn = 0;
    for (size_t at = 0; at < bytes.size(); at += piece)
        handedOn += response.Feed(bytes.subspan(at, std::min(piece, bytes.size() - at))).size();
    const bool delivered = !bytes.empty() && bytes[0] != 0;
    if (response.Delivered() != delivered || handedOn != (delivered ? bytes.size() - 1 : 0))
        std::abort();
    return 0;
}

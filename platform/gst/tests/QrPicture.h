/*
 * Makes the test pictures in two steps: QrPicture paints the modules of a code into an RGB buffer,
 * and WritePng wraps such a buffer in a minimal PNG built by hand with zlib. Both rely on rows
 * packed without padding.
 */
#pragma once
// QR pictures for the decoder tests: a text encoded with libqrencode and written as an RGB PNG.
#include <qrencode.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace platform::gst::testing {

// Three bytes a pixel, top row first, so `rgb` holds width * height * 3 bytes.
struct RgbPicture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

// The QR code of `text`, `scale` pixels a module, with a quiet zone of four modules.
inline RgbPicture QrPicture(const std::string& text, int scale = 8) {
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
    RgbPicture p;
    // Four quiet modules on each side: a code of 25 modules at scale 8 gives 33 * 8 = 264 pixels a
    // side.
    const int modules = code->width + 8;
    p.width = p.height = modules * scale;
    // Starts all white, so only dark modules need painting.
    p.rgb.assign(static_cast<size_t>(p.width) * p.height * 3, 255);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x) {
            // The lowest bit of a libqrencode module is its colour, 1 for dark; the other bits
            // describe its role.
            if (!(code->data[y * code->width + x] & 1))
                continue;
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx) {
                    // Byte offset of the pixel's red value. In the 264-pixel picture the first
                    // module starts at (32 * 264 + 32) * 3 = 25440.
                    const size_t at =
                        (static_cast<size_t>((y + 4) * scale + dy) * p.width + (x + 4) * scale + dx) * 3;
                    p.rgb[at] = p.rgb[at + 1] = p.rgb[at + 2] = 0;
                }
        }
    return p;
}

inline void WritePng(const std::string& path, const RgbPicture& p) {
    auto be32 = [](std::string& out, uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            out += static_cast<char>((v >> s) & 0xff);
    };
    auto chunk = [&](std::string& out, const char* type, const std::string& data) {
        be32(out, static_cast<uint32_t>(data.size()));
        const std::string body = std::string(type, 4) + data;
        out += body;
        // The CRC covers the chunk's type and data, but not its length.
        be32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
    };
    std::string header;
    be32(header, static_cast<uint32_t>(p.width));
    be32(header, static_cast<uint32_t>(p.height));
    // The explicit length keeps the zero bytes, which would otherwise end the string.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
    std::string raw;
    for (int y = 0; y < p.height; ++y) {
        // Each PNG row starts with a filter byte; 0 means the pixels follow unfiltered.
        raw += '\0';
        raw.append(reinterpret_cast<const char*>(&p.rgb[static_cast<size_t>(y) * p.width * 3]), p.width * 3);
    }
    uLongf size = compressBound(raw.size());
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             raw.size());
    // compressBound gave an upper limit; compress has set `size` to the bytes really used.
    packed.resize(size);
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    std::ofstream(path, std::ios::binary) << png;
}

}  // namespace platform::gst::testing

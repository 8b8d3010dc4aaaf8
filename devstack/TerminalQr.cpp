#include "devstack/TerminalQr.h"

#include <qrencode.h>

#include <memory>

namespace Lumaro::DevStack {

std::optional<std::string> TerminalQrCode(const std::string& text) {
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code)
        return std::nullopt;
    const int size = code->width;
    const int quiet = 2;
    // Dark modules are drawn as the terminal's background colour, light ones as blocks, so the
    // code reads on a dark terminal; the quiet zone is light too.
    auto dark = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= size || y >= size)
            return false;
        return (code->data[y * size + x] & 1) != 0;
    };
    std::string out;
    for (int y = -quiet; y < size + quiet; y += 2) {
        for (int x = -quiet; x < size + quiet; ++x) {
            const bool top = !dark(x, y);
            const bool bottom = !dark(x, y + 1) && y + 1 < size + quiet;
            out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        out += "\n";
    }
    return out;
}

}  // namespace Lumaro::DevStack

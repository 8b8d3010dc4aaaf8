#pragma once
// A QR code drawn with Unicode half blocks, for showing the join link in a terminal.
#include <optional>
#include <string>

namespace Lumaro::DevStack {

// Lines of text, two module rows per line, with a quiet zone; absent when the text cannot be
// encoded.
std::optional<std::string> TerminalQrCode(const std::string& text);

}  // namespace Lumaro::DevStack

#pragma once
// Small helpers for the hand-built JSON texts of the session and for their logged copies.
#include <string>
#include <string_view>

namespace Lumaro::Client::Networking {

// The text as a JSON string literal, quotes included; invalid UTF-8 becomes U+FFFD.
std::string JsonQuote(std::string_view text);

// The copy of a text that may be logged: when it is JSON holding a "jwt" member at any depth,
// the same JSON without those members; otherwise the text unchanged.
std::string WithoutJwt(std::string_view text);

}  // namespace Lumaro::Client::Networking

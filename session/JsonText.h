#pragma once
// Small helpers for the hand-built JSON texts of the session and for their logged copies.
#include <string>
#include <string_view>

#include "bus/JsonInput.h"

namespace Lumaro::Client::Networking {

// The text as a JSON string literal, quotes included; invalid UTF-8 becomes U+FFFD.
std::string JsonQuote(std::string_view text);

// The copy of a text that may be logged, without its "jwt" credentials (the bus library's rule).
using ::BusClient::WithoutJwt;

}  // namespace Lumaro::Client::Networking

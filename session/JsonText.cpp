/*
 * Has the JSON library quote and escape a text, so hand-built JSON stays well formed.
 */
#include "session/JsonText.h"

#include <nlohmann/json.hpp>

namespace Lumaro::Client::Networking {

using Json = nlohmann::ordered_json;

std::string JsonQuote(std::string_view text) {
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace Lumaro::Client::Networking

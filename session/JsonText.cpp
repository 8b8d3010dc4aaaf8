#include "session/JsonText.h"

#include <nlohmann/json.hpp>

#include "platform/Json.h"

namespace Lumaro::Client::Networking {

namespace {

using Json = nlohmann::ordered_json;

bool EraseJwt(Json& json) {
    bool erased = false;
    if (json.is_object()) {
        erased = json.erase("jwt") > 0;
        for (auto& item : json.items())
            erased = EraseJwt(item.value()) || erased;
    } else if (json.is_array()) {
        for (auto& item : json)
            erased = EraseJwt(item) || erased;
    }
    return erased;
}

}  // namespace

std::string JsonQuote(std::string_view text) {
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string WithoutJwt(std::string_view text) {
    // Cheap test first: most messages carry no credential.
    if (text.find("jwt") == std::string_view::npos)
        return std::string(text);
    // Too deep to look into: what it carries cannot be told apart, so none of it is logged.
    if (!platform::Json::NestingWithin(text))
        return "(JSON nested too deep, not shown)";
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded() || !EraseJwt(json))
        return std::string(text);
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace Lumaro::Client::Networking

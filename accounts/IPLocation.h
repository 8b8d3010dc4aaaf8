#pragma once
// Where the portal places the device's public address.
#include <nlohmann/json.hpp>
#include <string>

#include "platform/Json.h"

namespace Lumaro::Client::Users::Data {

struct IPLocation {
    std::string Country;  // "country": country code
};

inline void from_json(const nlohmann::json& j, IPLocation& l) {
    platform::Json::Read(j, "country", l.Country);
}
inline void to_json(nlohmann::ordered_json& j, const IPLocation& l) {
    j = {{"country", l.Country}};
}

}  // namespace Lumaro::Client::Users::Data

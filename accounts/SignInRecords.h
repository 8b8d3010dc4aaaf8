#pragma once
// The records of an external sign-in (Facebook, Apple), as the user model stores them. They hold
// the external services' tokens and live in protected storage.
#include <nlohmann/json.hpp>
#include <string>

#include "platform/Json.h"

namespace Lumaro::Client::Users::Data {

struct FacebookData {
    std::string Uid;          // "lumaro_uid"
    std::string AccessToken;  // "access_token": the Facebook access token
    std::string UserId;       // "userId": the Facebook user id
    std::string Email;        // "email"
    std::string FirstName;    // "firstName"
};

struct AppleData {
    std::string Uid;          // "lumaro_uid"
    std::string AccessToken;  // "access_token": the Apple identity token
    std::string UserId;       // "userId"
    std::string Email;        // "email"
    std::string DisplayName;  // "displayName"
};

inline void to_json(nlohmann::ordered_json& j, const FacebookData& d) {
    j = {{"lumaro_uid", d.Uid},
         {"access_token", d.AccessToken},
         {"userId", d.UserId},
         {"email", d.Email},
         {"firstName", d.FirstName}};
}
inline void from_json(const nlohmann::json& j, FacebookData& d) {
    platform::Json::Read(j, "lumaro_uid", d.Uid);
    platform::Json::Read(j, "access_token", d.AccessToken);
    platform::Json::Read(j, "userId", d.UserId);
    platform::Json::Read(j, "email", d.Email);
    platform::Json::Read(j, "firstName", d.FirstName);
}
inline void to_json(nlohmann::ordered_json& j, const AppleData& d) {
    j = {{"lumaro_uid", d.Uid},
         {"access_token", d.AccessToken},
         {"userId", d.UserId},
         {"email", d.Email},
         {"displayName", d.DisplayName}};
}
inline void from_json(const nlohmann::json& j, AppleData& d) {
    platform::Json::Read(j, "lumaro_uid", d.Uid);
    platform::Json::Read(j, "access_token", d.AccessToken);
    platform::Json::Read(j, "userId", d.UserId);
    platform::Json::Read(j, "email", d.Email);
    platform::Json::Read(j, "displayName", d.DisplayName);
}

}  // namespace Lumaro::Client::Users::Data

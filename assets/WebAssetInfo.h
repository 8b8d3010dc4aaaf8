#pragma once
// One entry of the package service's template manifest: the web client, the shared web assets or
// one game template package. Keys are matched ignoring letter case.
#include <nlohmann/json.hpp>
#include <string>

#include "platform/Json.h"

namespace Lumaro::Client::Networking {

struct WebAssetInfo {
    std::string Uid;          // names the package's directory in the web asset store
    std::string DisplayName;  // human-readable name of the template
    std::string Name;         // lower-cased: the template key; as is: the stored file name
    std::string Url;
    std::string Md5;      // Base64 text of the package's MD5 digest
    std::string Version;  // "major.minor" with optional third and fourth numbers
};

template <class J>
void from_json(const J& j, WebAssetInfo& r) {
    platform::Json::ReadIgnoreCase(j, "Uid", r.Uid);
    platform::Json::ReadIgnoreCase(j, "DisplayName", r.DisplayName);
    platform::Json::ReadIgnoreCase(j, "Name", r.Name);
    platform::Json::ReadIgnoreCase(j, "Url", r.Url);
    platform::Json::ReadIgnoreCase(j, "Md5", r.Md5);
    platform::Json::ReadIgnoreCase(j, "Version", r.Version);
}

template <class J>
void to_json(J& j, const WebAssetInfo& r) {
    j = J{{"Uid", r.Uid}, {"DisplayName", r.DisplayName}, {"Name", r.Name}, {"Url", r.Url},
          {"Md5", r.Md5}, {"Version", r.Version}};
}

}  // namespace Lumaro::Client::Networking

#pragma once
// The asset manager's answer to the list of a playlist's UIDs: one entry per file with its digest
// and storage address.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/Json.h"

namespace Lumaro::Client::Data {

struct AssetData {
    std::string Uid;
    std::string Md5;  // Base64 text of the file's 16-byte MD5 digest
    std::string StorageUrl;
    std::string Etag;  // carried, not used
    std::string FileName;
};

struct AssetManifestData {
    std::string Type;
    std::string Message;
    std::vector<AssetData> Data;
};

template <class J>
void from_json(const J& j, AssetData& r) {
    platform::Json::ReadIgnoreCase(j, "uid", r.Uid);
    platform::Json::ReadIgnoreCase(j, "assetMD5", r.Md5);
    platform::Json::ReadIgnoreCase(j, "storageUrl", r.StorageUrl);
    platform::Json::ReadIgnoreCase(j, "etag", r.Etag);
    platform::Json::ReadIgnoreCase(j, "fileName", r.FileName);
}

template <class J>
void to_json(J& j, const AssetData& r) {
    j = J{{"uid", r.Uid},
          {"assetMD5", r.Md5},
          {"storageUrl", r.StorageUrl},
          {"etag", r.Etag},
          {"fileName", r.FileName}};
}

template <class J>
void from_json(const J& j, AssetManifestData& r) {
    platform::Json::ReadIgnoreCase(j, "Type", r.Type);
    platform::Json::ReadIgnoreCase(j, "Message", r.Message);
    platform::Json::ReadIgnoreCase(j, "Data", r.Data);
}

template <class J>
void to_json(J& j, const AssetManifestData& r) {
    j = J{{"Type", r.Type}, {"Message", r.Message}, {"Data", r.Data}};
}

}  // namespace Lumaro::Client::Data

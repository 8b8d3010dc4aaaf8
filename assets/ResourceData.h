#pragma once
// The room playlist: the templates a show runs, which game instance runs which template, and the
// files each game instance needs under which tag. It arrives as the "resources" of the room record
// and as the payload of the bus's resource update.
//
// Keys are matched exactly first, then ignoring letter case; missing keys leave fields empty.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/Json.h"

namespace Lumaro::Client::Data {

struct GameTemplateData {
    std::string GameTemplate;  // compared ignoring case
};

struct GameAssetData {
    std::string AssetTag;  // the tag under which the game looks the file up
    std::string AssetType;
    int32_t GameInstanceId = 0;
    std::string GameTemplate;  // template of that game instance
    std::string Uid;           // key into the asset manifest
};

struct ResourceData {
    std::vector<GameAssetData> Assets;
    std::vector<GameTemplateData> GameTemplates;
    // Game instance id (decimal text) -> template name, in the order the JSON object gives them
    // (alphabetical for nlohmann::json, as written for ordered_json). Members whose value is not a
    // text are left out.
    std::vector<std::pair<std::string, std::string>> TemplateInstances;
};

template <class J>
void from_json(const J& j, GameTemplateData& r) {
    platform::Json::ReadIgnoreCase(j, "game_template", r.GameTemplate);
}

template <class J>
void to_json(J& j, const GameTemplateData& r) {
    j = J{{"game_template", r.GameTemplate}};
}

template <class J>
void from_json(const J& j, GameAssetData& r) {
    platform::Json::ReadIgnoreCase(j, "asset_tag", r.AssetTag);
    platform::Json::ReadIgnoreCase(j, "asset_type", r.AssetType);
    platform::Json::ReadIgnoreCase(j, "game_instance_id", r.GameInstanceId);
    platform::Json::ReadIgnoreCase(j, "game_template", r.GameTemplate);
    platform::Json::ReadIgnoreCase(j, "uid", r.Uid);
}

template <class J>
void to_json(J& j, const GameAssetData& r) {
    j = J{{"asset_tag", r.AssetTag},
          {"asset_type", r.AssetType},
          {"game_instance_id", r.GameInstanceId},
          {"game_template", r.GameTemplate},
          {"uid", r.Uid}};
}

template <class J>
void from_json(const J& j, ResourceData& r) {
    platform::Json::ReadIgnoreCase(j, "assets", r.Assets);
    platform::Json::ReadIgnoreCase(j, "game_templates", r.GameTemplates);
    r.TemplateInstances.clear();
    if (const J* instances = platform::Json::FindMember(j, "templates_instances", true);
        instances && instances->is_object()) {
        for (auto it = instances->begin(); it != instances->end(); ++it) {
            if (it.value().is_string())
                r.TemplateInstances.emplace_back(it.key(), it.value().template get<std::string>());
        }
    }
}

template <class J>
void to_json(J& j, const ResourceData& r) {
    J instances = J::object();
    for (const auto& [id, name] : r.TemplateInstances)
        instances[id] = name;
    j = J{{"assets", r.Assets}, {"game_templates", r.GameTemplates}, {"templates_instances", instances}};
}

}  // namespace Lumaro::Client::Data

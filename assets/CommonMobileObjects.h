#pragma once
// Playlist records shared by the mobile clients: a full playlist per device platform, and its
// compact form grouped by platform, template, game instance and asset type.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace CommonMobileObjects {

struct MobileGameTemplate {
    std::string GameTemplate;
    std::string GameTemplateMd5;
    std::string Platform;  // "android", "ios" or "windowsphone"
    std::string TemplateId;
    std::string TemplateUrl;
};

struct LiteMobilePlaylistItemAsset {
    std::string AssetUid;
    std::string AssetTag;
    std::string AssetMd5;
    std::string FileName;
    std::string Url;
};

struct MobilePlaylistItemAsset : LiteMobilePlaylistItemAsset {
    int32_t GameInstanceId = 0;
    std::string GameTemplate;
    std::string AssetType;
};

// The full playlist. The lists are absent when the JSON lacks them.
struct MobilePlaylistResources {
    std::optional<std::vector<MobilePlaylistItemAsset>> Assets;
    std::optional<std::vector<MobileGameTemplate>> GameTemplates;
    std::map<std::string, std::string> TemplatesInstances;
};

struct LiteMobileGameTemplate {
    std::string TemplateId;
    std::string TemplateMd5;
    std::string TemplateUrl;
    // game instance id -> asset type -> files
    std::map<int32_t, std::map<std::string, std::vector<LiteMobilePlaylistItemAsset>>> InstancesAssets;

    void AddInstanceAsset(int32_t instanceId, const std::string& type,
                          const LiteMobilePlaylistItemAsset& asset);
};

struct LiteMobilePlaylistResources {
    std::map<std::string, LiteMobileGameTemplate> Templates;  // by template name
};

class LiteMobilePlaylistResourcesContainer {
public:
    static constexpr const char* AndroidPlatform = "android";
    static constexpr const char* IOSPlatform = "ios";
    static constexpr const char* WindowsPhonePlatform = "windowsphone";

    // Holds an empty entry for each of the three platforms.
    LiteMobilePlaylistResourcesContainer();

    std::map<std::string, LiteMobilePlaylistResources> Resources;  // by platform name

    // The platform's entry, or null.
    const LiteMobilePlaylistResources* GetResources(const std::string& platform) const;
    LiteMobilePlaylistResources* operator[](const std::string& platform);
    const LiteMobilePlaylistResources* operator[](const std::string& platform) const {
        return GetResources(platform);
    }

    // The platform name for a device type ("Android", "iPhone OS", "Windows Phone", "qnx"; any
    // letter case). Absent for anything else, with "unsupported device type {0}." in `error`.
    static std::optional<std::string> GetUsedDeviceType(const std::optional<std::string>& deviceType,
                                                        std::string* error = nullptr);

    static LiteMobilePlaylistResourcesContainer Create(const std::vector<MobilePlaylistItemAsset>* assets,
                                                       const std::vector<MobileGameTemplate>* templates);
    // Absent when there is no playlist or it has no template list.
    static std::optional<LiteMobilePlaylistResourcesContainer> Convert(
        const MobilePlaylistResources* fullResources);

    // Files each template under its platform (replacing one of the same name), then every asset
    // under its template, game instance and type in every platform's entry. Nothing without
    // templates.
    void Add(const std::vector<MobilePlaylistItemAsset>* assets,
             const std::vector<MobileGameTemplate>* templates);
};

void from_json(const nlohmann::json& j, MobileGameTemplate& r);
void to_json(nlohmann::json& j, const MobileGameTemplate& r);
void from_json(const nlohmann::json& j, LiteMobilePlaylistItemAsset& r);
void to_json(nlohmann::json& j, const LiteMobilePlaylistItemAsset& r);
void from_json(const nlohmann::json& j, MobilePlaylistItemAsset& r);
void to_json(nlohmann::json& j, const MobilePlaylistItemAsset& r);
void from_json(const nlohmann::json& j, MobilePlaylistResources& r);
void to_json(nlohmann::json& j, const MobilePlaylistResources& r);
// Instance ids are written as decimal member names; a member name that is not one fails the read.
void from_json(const nlohmann::json& j, LiteMobileGameTemplate& r);
void to_json(nlohmann::json& j, const LiteMobileGameTemplate& r);
void from_json(const nlohmann::json& j, LiteMobilePlaylistResources& r);
void to_json(nlohmann::json& j, const LiteMobilePlaylistResources& r);
void from_json(const nlohmann::json& j, LiteMobilePlaylistResourcesContainer& r);
void to_json(nlohmann::json& j, const LiteMobilePlaylistResourcesContainer& r);

}  // namespace CommonMobileObjects

/*
 * Regroups a flat mobile playlist into nested maps by platform, template, game instance and asset
 * type, and converts both forms to and from JSON. Convert checks the full playlist and passes its
 * lists to Create, which fills a new container through Add. Add files the templates first and the
 * assets second, and the order matters because filing a template replaces the whole entry of that
 * name. The JSON functions call one another through the nested types, so a container is read or
 * written by one conversion at the top.
 */
#include "assets/CommonMobileObjects.h"

#include <charconv>
#include <stdexcept>

#include "platform/Json.h"
#include "platform/Text.h"

namespace CommonMobileObjects {

using platform::Json::ReadIgnoreCase;

// Both map levels are created on first use. Nothing is checked for duplicates: adding the same
// asset twice lists it twice.
void LiteMobileGameTemplate::AddInstanceAsset(int32_t instanceId, const std::string& type,
                                              const LiteMobilePlaylistItemAsset& asset) {
    InstancesAssets[instanceId][type].push_back(asset);
}

LiteMobilePlaylistResourcesContainer::LiteMobilePlaylistResourcesContainer() {
    // Indexing the map creates the empty entry. Add loops over the entries present, so these three
    // receive assets even when no template names their platform.
    Resources[AndroidPlatform];
    Resources[IOSPlatform];
    Resources[WindowsPhonePlatform];
}

const LiteMobilePlaylistResources* LiteMobilePlaylistResourcesContainer::GetResources(
    const std::string& platform) const {
    auto it = Resources.find(platform);
    return it == Resources.end() ? nullptr : &it->second;
}

// Unlike the map's own operator[], this does not insert, so asking for an unknown platform gives
// null and leaves Resources unchanged.
LiteMobilePlaylistResources* LiteMobilePlaylistResourcesContainer::operator[](const std::string& platform) {
    auto it = Resources.find(platform);
    return it == Resources.end() ? nullptr : &it->second;
}

std::optional<std::string> LiteMobilePlaylistResourcesContainer::GetUsedDeviceType(
    const std::optional<std::string>& deviceType, std::string* error) {
    if (deviceType) {
        // Only the comparison uses lower case; the error text below quotes the device type as it
        // was given. "QNX" becomes "qnx" and shares the Android entry.
        const std::string type = platform::ToLowerAscii(*deviceType);
        if (type == "android" || type == "qnx")
            return AndroidPlatform;
        if (type == "iphone os")
            return IOSPlatform;
        if (type == "windows phone")
            return WindowsPhonePlatform;
    }
    // Reached for an absent device type too, which is shown as "<null>". On success `error` is not
    // touched.
    if (error)
        *error = "unsupported device type " + (deviceType ? *deviceType : std::string("<null>")) + ".";
    return std::nullopt;
}

LiteMobilePlaylistResourcesContainer LiteMobilePlaylistResourcesContainer::Create(
    const std::vector<MobilePlaylistItemAsset>* assets, const std::vector<MobileGameTemplate>* templates) {
    LiteMobilePlaylistResourcesContainer container;
    container.Add(assets, templates);
    return container;
}

std::optional<LiteMobilePlaylistResourcesContainer> LiteMobilePlaylistResourcesContainer::Convert(
    const MobilePlaylistResources* fullResources) {
    if (!fullResources || !fullResources->GameTemplates)
        return std::nullopt;
    // A missing asset list is passed on as null and still gives a container, with templates only.
    // The pointers refer into fullResources and are used only during this call.
    return Create(fullResources->Assets ? &*fullResources->Assets : nullptr, &*fullResources->GameTemplates);
}

void LiteMobilePlaylistResourcesContainer::Add(const std::vector<MobilePlaylistItemAsset>* assets,
                                               const std::vector<MobileGameTemplate>* templates) {
    if (!templates)
        return;
    for (const MobileGameTemplate& full : *templates) {
        // The compact record has no name or platform of its own: both become the map keys below.
        // The platform is used exactly as spelled, so a name beyond the three standard ones adds
        // an entry, which then receives the assets as well.
        LiteMobileGameTemplate lite;
        lite.TemplateId = full.TemplateId;
        lite.TemplateMd5 = full.GameTemplateMd5;
        lite.TemplateUrl = full.TemplateUrl;
        // Replaces the whole record, including assets filed by an earlier Add. This loop must
        // therefore finish before assets are filed.
        Resources[full.Platform].Templates[full.GameTemplate] = std::move(lite);
    }
    if (!assets)
        return;
    for (const MobilePlaylistItemAsset& asset : *assets) {
        try {
            const LiteMobilePlaylistItemAsset copy = asset;  // the five file fields
            for (auto& [platformName, resources] : Resources) {
                // Indexing creates the template where the platform lacks it. With "quiz" listed
                // for "android" only, an asset of instance 7 and type "image" lands in
                // InstancesAssets[7]["image"] under all three platforms, and the "quiz" made for
                // "ios" has an empty id, digest and address.
                resources.Templates[asset.GameTemplate].AddInstanceAsset(asset.GameInstanceId,
                                                                         asset.AssetType, copy);
            }
        } catch (const std::exception&) {
            // One asset that cannot be filed does not hold back the others.
        }
    }
}

// --- JSON ---

void from_json(const nlohmann::json& j, MobileGameTemplate& r) {
    ReadIgnoreCase(j, "game_template", r.GameTemplate);
    ReadIgnoreCase(j, "game_template_md5", r.GameTemplateMd5);
    ReadIgnoreCase(j, "platform", r.Platform);
    ReadIgnoreCase(j, "template_id", r.TemplateId);
    ReadIgnoreCase(j, "template_url", r.TemplateUrl);
}

void to_json(nlohmann::json& j, const MobileGameTemplate& r) {
    j = {{"game_template", r.GameTemplate},
         {"game_template_md5", r.GameTemplateMd5},
         {"platform", r.Platform},
         {"template_id", r.TemplateId},
         {"template_url", r.TemplateUrl}};
}

void from_json(const nlohmann::json& j, LiteMobilePlaylistItemAsset& r) {
    ReadIgnoreCase(j, "uid", r.AssetUid);
    ReadIgnoreCase(j, "asset_tag", r.AssetTag);
    ReadIgnoreCase(j, "asset_md5", r.AssetMd5);
    ReadIgnoreCase(j, "file_name", r.FileName);
    ReadIgnoreCase(j, "direct_url", r.Url);
}

void to_json(nlohmann::json& j, const LiteMobilePlaylistItemAsset& r) {
    j = {{"uid", r.AssetUid},
         {"asset_tag", r.AssetTag},
         {"asset_md5", r.AssetMd5},
         {"file_name", r.FileName},
         {"direct_url", r.Url}};
}

void from_json(const nlohmann::json& j, MobilePlaylistItemAsset& r) {
    // The cast selects the overload for the base record; without it this function would call
    // itself without end.
    from_json(j, static_cast<LiteMobilePlaylistItemAsset&>(r));
    ReadIgnoreCase(j, "game_instance_id", r.GameInstanceId);
    ReadIgnoreCase(j, "game_template", r.GameTemplate);
    ReadIgnoreCase(j, "asset_type", r.AssetType);
}

void to_json(nlohmann::json& j, const MobilePlaylistItemAsset& r) {
    // Must come first: the base overload assigns a whole new object to `j` and would wipe members
    // set before it.
    to_json(j, static_cast<const LiteMobilePlaylistItemAsset&>(r));
    j["game_instance_id"] = r.GameInstanceId;
    j["game_template"] = r.GameTemplate;
    j["asset_type"] = r.AssetType;
}

void from_json(const nlohmann::json& j, MobilePlaylistResources& r) {
    // Read into a local list so that the optional is set only when the member was read. This keeps
    // an absent list distinct from an empty one, and Convert depends on that for the templates.
    std::vector<MobilePlaylistItemAsset> assets;
    if (ReadIgnoreCase(j, "assets", assets))
        r.Assets = std::move(assets);
    std::vector<MobileGameTemplate> templates;
    if (ReadIgnoreCase(j, "game_templates", templates))
        r.GameTemplates = std::move(templates);
    ReadIgnoreCase(j, "templates_instances", r.TemplatesInstances);
}

void to_json(nlohmann::json& j, const MobilePlaylistResources& r) {
    j = nlohmann::json::object();
    if (r.Assets)
        j["assets"] = *r.Assets;
    if (r.GameTemplates)
        j["game_templates"] = *r.GameTemplates;
    j["templates_instances"] = r.TemplatesInstances;
}

void from_json(const nlohmann::json& j, LiteMobileGameTemplate& r) {
    ReadIgnoreCase(j, "template_id", r.TemplateId);
    ReadIgnoreCase(j, "template_md5", r.TemplateMd5);
    ReadIgnoreCase(j, "template_url", r.TemplateUrl);
    // Cleared before the early return below, so instances from an earlier use of `r` do not
    // survive a document without them.
    r.InstancesAssets.clear();
    const nlohmann::json* instances = platform::Json::FindMember(j, "instances_assets", true);
    if (!instances || instances->is_null())
        return;
    for (auto it = instances->begin(); it != instances->end(); ++it) {
        int32_t id = 0;
        const std::string& key = it.key();
        auto [ptr, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
        // The whole name must be one int32 number: "12" gives 12 and "-3" gives -3, while "12a"
        // stops early, "3000000000" is out of range and "" has no digits. The exception leaves `r`
        // partly filled.
        if (ec != std::errc() || ptr != key.data() + key.size() || key.empty()) {
            throw std::invalid_argument("instances_assets: the game instance id \"" + key +
                                        "\" is not a number");
        }
        platform::Json::GetTo(it.value(), r.InstancesAssets[id]);
    }
}

void to_json(nlohmann::json& j, const LiteMobileGameTemplate& r) {
    // Built by hand because the library writes a map with integer keys as an array of pairs, which
    // the reader above could not take by name. Starting from object() makes a template without
    // instances write {} and not null.
    nlohmann::json instances = nlohmann::json::object();
    for (const auto& [id, byType] : r.InstancesAssets)
        instances[std::to_string(id)] = byType;
    j = {{"template_id", r.TemplateId},
         {"template_md5", r.TemplateMd5},
         {"template_url", r.TemplateUrl},
         {"instances_assets", instances}};
}

void from_json(const nlohmann::json& j, LiteMobilePlaylistResources& r) {
    ReadIgnoreCase(j, "game_templates", r.Templates);
}

void to_json(nlohmann::json& j, const LiteMobilePlaylistResources& r) {
    j = {{"game_templates", r.Templates}};
}

void from_json(const nlohmann::json& j, LiteMobilePlaylistResourcesContainer& r) {
    ReadIgnoreCase(j, "resources", r.Resources);
}

void to_json(nlohmann::json& j, const LiteMobilePlaylistResourcesContainer& r) {
    j = {{"resources", r.Resources}};
}

}  // namespace CommonMobileObjects

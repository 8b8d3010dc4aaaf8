/*
 * Reads the demo show from show.json into plain structs, digests the package and asset files it
 * names, and finds entries by UID or name. Load works in a fixed order, packages, then assets,
 * then playlists, because games are checked against the template names and asset UIDs collected
 * before them. Problems in Load are thrown and caught at its end, so a caller gets a complete show
 * or none. The Find functions return pointers into the show's own vectors, which stay valid only
 * while those vectors are unchanged and alive.
 */
#include "devstack/DemoShow.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "platform/Crypto.h"
#include "platform/linux/LinuxPaths.h"

#ifndef LUMARO_DEVSTACK_CONTENT_DIR
// Used when the build does not define the folder; being relative, it depends on the working
// directory.
#define LUMARO_DEVSTACK_CONTENT_DIR "demo-content"
#endif

namespace Lumaro::DevStack {

// Templates are listed once per playlist, but instances and assets once per game. Two games with
// instances 1 and 2 of the same template give one entry in "game_templates" and two in
// "templates_instances".
nlohmann::ordered_json Playlist::Resources() const {
    nlohmann::ordered_json assets = nlohmann::ordered_json::array();
    nlohmann::ordered_json templates = nlohmann::ordered_json::array();
    nlohmann::ordered_json instances = nlohmann::ordered_json::object();
    std::set<std::string> seen;
    for (const GameDef& game : games) {
        // insert reports true only for a name not met before, which keeps the templates in order
        // of first use.
        if (seen.insert(game.templateName).second)
            templates.push_back({{"game_template", game.templateName}});
        // JSON keys are text, hence the conversion. Load refuses a repeated instance within a
        // playlist, so for a loaded show no entry overwrites another.
        instances[std::to_string(game.instanceId)] = game.templateName;
        for (const auto& [tag, uid] : game.assets) {
            assets.push_back({{"asset_tag", tag},
                              {"asset_type", "image"},
                              {"game_instance_id", game.instanceId},
                              {"game_template", game.templateName},
                              {"uid", uid}});
        }
    }
    return {{"assets", assets}, {"game_templates", templates}, {"templates_instances", instances}};
}

std::string DemoShow::DefaultContentDir() {
    return platform::linux_impl::PackagedPath("demo", LUMARO_DEVSTACK_CONTENT_DIR);
}

namespace {

// Turns an unreadable file into an exception, so that Load fails with the path in its reason
// instead of serving an entry without a digest.
std::string Digest(const std::filesystem::path& path) {
    auto md5 = platform::Md5Base64OfFile(path.string());
    if (!md5)
        throw std::runtime_error("cannot read " + path.string());
    return *md5;
}

// Converts the Base64 digest back to bytes and writes two lowercase digits for each, high half
// first: byte 0xAF becomes "af". The 16 bytes of an MD5 give 32 digits, 34 characters with the
// quotes.
std::string HexEtag(const std::string& md5Base64) {
    static const char* digits = "0123456789abcdef";
    const std::string bytes = platform::Base64Decode(md5Base64).value_or("");
    std::string hex = "\"";
    // The loop variable must be unsigned: where char is signed, a byte of 0x80 or more would shift
    // to a negative index into digits.
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex + "\"";
}

}  // namespace

std::optional<DemoShow> DemoShow::Load(const std::string& contentDir, std::string* error) {
    const std::filesystem::path root(contentDir);
    try {
        std::ifstream in(root / "show.json");
        if (!in)
            throw std::runtime_error("cannot open " + (root / "show.json").string());
        // The ordered type keeps the file's key order, which the tags of a game's assets rely on
        // below. Malformed JSON throws and lands in the catch.
        const auto show = nlohmann::ordered_json::parse(in);

        DemoShow result;
        result.roomName = show.at("room").at("name").get<std::string>();
        std::set<std::string> templates;
        for (const auto& p : show.at("packages")) {
            PackageInfo package;
            package.name = p.at("name").get<std::string>();
            package.displayName = p.at("displayName").get<std::string>();
            package.uid = p.at("uid").get<std::string>();
            package.version = p.at("version").get<std::string>();
            package.path = (root / p.at("archive").get<std::string>()).string();
            package.md5 = Digest(package.path);
            // The two web client packages are served like the others but are not game templates,
            // so a playlist game that names one is refused.
            if (package.name != "webclient" && package.name != "webclientassets")
                templates.insert(package.name);
            result.packages.push_back(std::move(package));
        }
        for (const auto& a : show.at("assets")) {
            AssetInfo asset;
            asset.uid = a.at("uid").get<std::string>();
            const std::filesystem::path file = root / a.at("file").get<std::string>();
            asset.fileName = file.filename().string();
            asset.path = file.string();
            asset.md5 = Digest(file);
            asset.etag = HexEtag(asset.md5);
            result.assets.push_back(std::move(asset));
        }
        for (const auto& l : show.at("playlists")) {
            Playlist playlist;
            playlist.name = l.at("name").get<std::string>();
            // Fresh for each playlist: an instance number must be unique within its playlist but
            // may return in another.
            std::set<int32_t> instances;
            for (const auto& g : l.at("games")) {
                GameDef game;
                game.instanceId = g.at("instance").get<int32_t>();
                game.templateName = g.at("template").get<std::string>();
                game.title = g.value("title", game.templateName);
                game.content = g;
                if (!templates.count(game.templateName))
                    throw std::runtime_error("playlist " + playlist.name + " uses the unknown template " +
                                             game.templateName);
                if (!instances.insert(game.instanceId).second)
                    throw std::runtime_error("playlist " + playlist.name + " repeats the game instance " +
                                             std::to_string(game.instanceId));
                // A game without assets gets an empty object, so the loop does nothing. The copy
                // needs a name because items() refers to its container, and a temporary could be
                // gone before the loop runs.
                const nlohmann::ordered_json assets = g.value("assets", nlohmann::ordered_json::object());
                for (const auto& [tag, uid] : assets.items()) {
                    if (!result.FindAsset(uid.get<std::string>()))
                        throw std::runtime_error("game " + std::to_string(game.instanceId) +
                                                 " uses the unknown asset " + uid.get<std::string>());
                    game.assets.emplace_back(tag, uid.get<std::string>());
                }
                playlist.games.push_back(std::move(game));
            }
            result.playlists.push_back(std::move(playlist));
        }
        // The devstack creates its room from the first playlist without checking for one, so an
        // empty list has to fail here.
        if (result.playlists.empty())
            throw std::runtime_error("the show has no playlist");
        return result;
    } catch (const std::exception& e) {
        if (error)
            *error = std::string("demo show: ") + e.what();
        return std::nullopt;
    }
}

// A linear search in file order. Load does not refuse duplicate UIDs, so the first match wins; the
// same holds for the two lookups below.
const PackageInfo* DemoShow::FindPackage(std::string_view uid) const {
    for (const PackageInfo& p : packages)
        if (p.uid == uid)
            return &p;
    return nullptr;
}

const AssetInfo* DemoShow::FindAsset(std::string_view uid) const {
    for (const AssetInfo& a : assets)
        if (a.uid == uid)
            return &a;
    return nullptr;
}

const Playlist* DemoShow::FindPlaylist(std::string_view name) const {
    for (const Playlist& p : playlists)
        if (p.name == name)
            return &p;
    return nullptr;
}

}  // namespace Lumaro::DevStack

#pragma once
// The demo show the stand-ins serve: packages, pictures and playlists, read from the content
// folder that the build fills (show.json, packages/*.zip, assets/*.png).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Lumaro::DevStack {

struct PackageInfo {
    std::string name;  // "webclient", "webclientassets" or a game template's name
    std::string displayName;
    std::string uid;
    std::string version;
    std::string path;  // the zip file
    std::string md5;   // Base64 of the file's MD5 digest
};

struct AssetInfo {
    std::string uid;
    std::string fileName;
    std::string path;
    std::string md5;   // Base64 of the file's MD5 digest
    std::string etag;  // quoted hexadecimal MD5, as storage services send it
};

// One game instance of a playlist.
struct GameDef {
    int32_t instanceId = 0;
    std::string templateName;
    std::string title;
    std::vector<std::pair<std::string, std::string>> assets;  // tag -> asset UID, in order
    nlohmann::ordered_json content;  // the whole definition, for the game's own keys (questions, rounds)
};

struct Playlist {
    std::string name;
    std::vector<GameDef> games;

    // The room's `ResourceData`: "assets", "game_templates", "templates_instances".
    nlohmann::ordered_json Resources() const;
};

class DemoShow {
public:
    // Reads contentDir/show.json and digests every file it names. Absent, with the reason, when
    // the file is malformed or names a file, template or picture that is not there.
    static std::optional<DemoShow> Load(const std::string& contentDir, std::string* error);

    // The folder the build writes the content to.
    static std::string DefaultContentDir();

    const PackageInfo* FindPackage(std::string_view uid) const;
    const AssetInfo* FindAsset(std::string_view uid) const;
    const Playlist* FindPlaylist(std::string_view name) const;

    std::string roomName;
    std::vector<PackageInfo> packages;
    std::vector<AssetInfo> assets;
    std::vector<Playlist> playlists;  // the first is the room's playlist at start
};

}  // namespace Lumaro::DevStack

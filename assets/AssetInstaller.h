#pragma once
// Puts downloaded packages in place under the persistent data directory:
//
//   WebClient/               the web client, its configuration pointed at the local web server
//   WebClient/games/<name>/  a game template: unpacked beside as ".<name>.partial" and swapped in
//                            whole, so the folder is either a whole package or absent
//   (the data folder itself) the shared web assets; ".webassets-unpacked", written last, names the
//                            package that was unpacked whole
//
// Main thread. Each step logs its own failures and returns whether it worked.
#include <string>
#include <vector>

#include "assets/LocalStorageController.h"
#include "assets/WebAssetInfo.h"
#include "assets/ZipUtility.h"
#include "platform/ZipArchive.h"

namespace Lumaro::Client::Networking {

class AssetInstaller {
public:
    static constexpr const char* WEB_CLIENT_DIR = "WebClient";
    static constexpr const char* GAMES_DIR = "WebClient/games";
    static constexpr const char* WEB_ASSETS_MARK = ".webassets-unpacked";

    // What the app itself keeps at the top of the data directory (protected storage, configuration,
    // logs, locale files, caches, stores, preferences): no downloaded package may write there.
    static const std::vector<std::string>& AppStateNames();

    // The collaborators must outlive the installer.
    AssetInstaller(Storage::LocalStorageController& storage, platform::IZipArchiveOpener& zipOpener);

    // Unpacks the stored web client package (`name` as the manifest spells it) into "WebClient" and
    // makes room for the templates.
    void InstallWebClient(const std::string& uid, const std::string& name);
    // Points the unpacked web client's configuration (and the copy in "config") at the local web
    // server. A configuration that is missing, not an object or lacks a key it rewrites is left as
    // it is, and so is the copy.
    bool ConfigureWebClient(const std::string& localServerUrl);
    // Unpacks the stored web-asset package into the data folder, never over the app's own state.
    // A cached package already marked as unpacked is left alone.
    bool InstallWebAssets(const std::string& uid, const std::string& name, bool cached);
    // Unpacks the stored template package into "WebClient/games/<name>/" unless it is cached and its
    // folder is already there.
    bool InstallTemplate(const WebAssetInfo& info, bool cached);
    // Unpacks the app's packaged copy of a template (the zip at `packagePath`) into
    // "WebClient/games/<name>/".
    bool InstallPackagedTemplate(const std::string& name, const std::string& packagePath);

    std::string DataPath(const std::string& relative) const;

private:
    Storage::LocalStorageController& mStorage;
    Util::ZipUtility mZip;
};

}  // namespace Lumaro::Client::Networking

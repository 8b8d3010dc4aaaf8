#include "assets/AssetInstaller.h"

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "asset_store/MobileAssetStoreHelper.h"
#include "platform/Debug.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Text.h"

namespace Lumaro::Client::Networking {

namespace fs = std::filesystem;
using MobileAssetStore::MobileAssetStoreHelper;
using platform::Debug::Log;
using platform::Debug::LogError;
using platform::Debug::LogWarning;

namespace {

constexpr const char* CONFIG_KEYS[] = {"LOCALE_URL", "TRANSLATIONS_URL", "CORAX_WEBVIEW",
                                       "USE_ORIENTATION_WARNING", "CORAX_URL"};

// The web client's configuration as packaged, or absent with the reason in `error`.
std::optional<nlohmann::ordered_json> ReadClientConfig(const std::string& path, std::string& error) {
    auto text = platform::Files::ReadAll(path, &error);
    if (!text)
        return std::nullopt;
    nlohmann::ordered_json config;
    try {
        config = platform::Json::ParseText<nlohmann::ordered_json>(*text);
    } catch (const std::exception& e) {
        error = e.what();
        return std::nullopt;
    }
    if (!config.is_object()) {
        error = "default-config.json is not a JSON object";
        return std::nullopt;
    }
    for (const char* key : CONFIG_KEYS) {
        if (!config.contains(key)) {
            error = std::string("default-config.json has no ") + key;
            return std::nullopt;
        }
    }
    return config;
}

}  // namespace

const std::vector<std::string>& AssetInstaller::AppStateNames() {
    static const std::vector<std::string> names = {"private",
                                                   "config",
                                                   "Logs",
                                                   "Locale",
                                                   "cache",
                                                   "data",
                                                   "AssetStore",
                                                   "AssetStoreTemp",
                                                   "WebAssetStore",
                                                   "WebView",
                                                   "preferences.sqlite",
                                                   "preferences.sqlite-wal",
                                                   "preferences.sqlite-shm",
                                                   "nicknames.dat",
                                                   WEB_ASSETS_MARK};
    return names;
}

AssetInstaller::AssetInstaller(Storage::LocalStorageController& storage,
                               platform::IZipArchiveOpener& zipOpener)
    : mStorage(storage), mZip(zipOpener) {}

std::string AssetInstaller::DataPath(const std::string& relative) const {
    return (fs::path(mStorage.PersistentDataPath()) / relative).string();
}

void AssetInstaller::InstallWebClient(const std::string& uid, const std::string& name) {
    // The package is stored under the manifest's name as it is spelled there.
    mZip.UnZip(mStorage.WebAssetPath(uid, name), DataPath(WEB_CLIENT_DIR));
    std::error_code ec;
    fs::create_directories(DataPath(GAMES_DIR), ec);
}

bool AssetInstaller::ConfigureWebClient(const std::string& localServerUrl) {
    const std::string configPath = (fs::path(DataPath(WEB_CLIENT_DIR)) / "default-config.json").string();
    std::string error;
    auto config = ReadClientConfig(configPath, error);
    if (!config) {
        LogError("AssetController: CopyWebClient error - " + error);
        return false;
    }
    (*config)["LOCALE_URL"] = localServerUrl + "locale";
    (*config)["TRANSLATIONS_URL"] = localServerUrl + "translations/";
    (*config)["CORAX_WEBVIEW"] = true;
    (*config)["USE_ORIENTATION_WARNING"] = false;
    (*config)["CORAX_URL"] = localServerUrl;
    (*config)["backgroundImage"] = "./common/img/lumaro_home.png";
    const std::string text = config->dump(2);

    // Both are written anew from the package at every copy, so they need not wait for the disk.
    if (!platform::Files::WriteAllReplacing(configPath, text, &error)) {
        LogError("AssetController: CopyWebClient error - " + error);
        return false;
    }
    const fs::path configDir = DataPath("config");
    std::error_code ec;
    fs::create_directories(configDir, ec);
    if (ec || !platform::Files::WriteAllReplacing((configDir / "config.json").string(), text, &error)) {
        LogError("AssetController: CopyWebClient error - " + (ec ? ec.message() : error));
        return false;
    }
    return true;
}

bool AssetInstaller::InstallWebAssets(const std::string& uid, const std::string& name, bool cached) {
    // The package unpacks into the data folder itself, among everything else, so completeness is
    // kept in a mark written last: a cached package whose mark is missing (a run killed while
    // unpacking) is unpacked again.
    const std::string mark = DataPath(WEB_ASSETS_MARK);
    std::string error;
    const auto unpacked = platform::Files::ReadAll(mark, &error);
    if (cached && unpacked && *unpacked == uid)
        return true;
    std::error_code ec;
    fs::remove(mark, ec);
    // Into the data directory, but never over the app's own state there.
    if (!mZip.UnZip(mStorage.WebAssetPath(uid, name), mStorage.PersistentDataPath(), AppStateNames())) {
        LogWarning("AssetController: the web assets " + uid + " did not unpack whole");
        return false;
    }
    // The unpacked files are not flushed, so flushing the mark would promise nothing more: after a
    // power cut a lost mark only means one more unpacking.
    if (!platform::Files::WriteAllReplacing(mark, uid, &error)) {
        LogError("AssetController: cannot mark the web assets unpacked - " + error);
        return false;
    }
    return true;
}

bool AssetInstaller::InstallTemplate(const WebAssetInfo& info, bool cached) {
    const std::string source = mStorage.WebAssetPath(info.Uid, info.Name);
    const std::string destination =
        (fs::path(DataPath(GAMES_DIR)) / platform::ToLowerAscii(info.Name)).string() + "/";
    std::error_code ec;
    if (fs::is_directory(destination, ec) && cached)
        return true;
    Log("CopyHtmlAsset (" + info.Uid + ") PATH: " + source);
    // The template's folder exists only once it is whole, so the check above never keeps a
    // package that a killed run left half unpacked.
    return mZip.UnZipReplacing(source, destination);
}

bool AssetInstaller::InstallPackagedTemplate(const std::string& name, const std::string& packagePath) {
    auto notFound = [&](const std::string& error) {
        LogError("HtmlGameController: OnReceivedGameStartNotification - Controller not found (" + name +
                 "). Error: " + error);
        return false;
    };
    if (!MobileAssetStoreHelper::IsPlainName(name))
        return notFound("not a plain template name");
    std::string error;
    auto bytes = platform::Files::ReadAll(packagePath, &error);
    if (!bytes)
        return notFound(error);
    Log("HtmlGameController: Extracting local version for " + name);
    const std::string destination = (fs::path(DataPath(GAMES_DIR)) / name).string() + "/";
    if (!mZip.UnzipFromBytes(std::make_shared<const std::string>(std::move(*bytes)), destination, &error)) {
        LogError("HtmlGameController: could not unpack the local version of " + name + ": " + error);
        return false;
    }
    return true;
}

}  // namespace Lumaro::Client::Networking

/*
 * Holds the paths of the running app and works out the data, cache and settings locations. An
 * explicit option wins, then the XDG variable, then a folder under HOME, and the data and cache
 * paths fall back to the working directory when neither variable helps. Nothing here creates a
 * directory; the functions only build strings, and just the settings lookup checks the disk.
 */
#include "platform/Paths.h"

#include <cstdlib>
#include <filesystem>

namespace platform {

namespace {
AppPaths& Current() {
    // Built on first use, so it is ready even for callers that run during static initialisation.
    // Access is not locked, hence the rule to set it before other threads start.
    static AppPaths paths;
    return paths;
}
}  // namespace

const AppPaths& CurrentAppPaths() {
    return Current();
}

void SetCurrentAppPaths(AppPaths paths) {
    Current() = std::move(paths);
}

std::string XdgBaseDirectory(const char* variable, const char* homeRelative) {
    namespace fs = std::filesystem;
    // XDG says a relative value is invalid and must be ignored.
    if (const char* xdg = std::getenv(variable); xdg && *xdg == '/')
        return xdg;
    if (const char* home = std::getenv("HOME"); home && *home)
        return (fs::path(home) / homeRelative).string();
    return {};
}

std::vector<std::string> XdgConfigDirectories() {
    std::vector<std::string> dirs;
    const char* value = std::getenv("XDG_CONFIG_DIRS");
    std::string list = value && *value ? value : "/etc/xdg";
    size_t start = 0;
    // An end at list.size() puts start one past it, which ends the loop after the last entry.
    // Empty and relative entries are dropped: "/a::b:/c" gives "/a" and "/c".
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        std::string dir = list.substr(start, end - start);
        if (!dir.empty() && dir.front() == '/')
            dirs.push_back(std::move(dir));
        start = end + 1;
    }
    return dirs;
}

std::string ResolvePersistentDataPath(const std::string& option) {
    namespace fs = std::filesystem;
    if (!option.empty())
        return option;
    if (std::string base = XdgBaseDirectory("XDG_DATA_HOME", ".local/share"); !base.empty())
        return (fs::path(base) / "lumaro").string();
    return (fs::current_path() / "lumaro-data").string();
}

std::string ResolveCachePath(const std::string& dataDirOption) {
    namespace fs = std::filesystem;
    if (!dataDirOption.empty())
        return (fs::path(dataDirOption) / "cache").string();
    if (std::string base = XdgBaseDirectory("XDG_CACHE_HOME", ".cache"); !base.empty())
        return (fs::path(base) / "lumaro").string();
    return (fs::current_path() / "lumaro-data" / "cache").string();
}

std::string ResolveSettingsPath(const std::string& resourcesPath) {
    namespace fs = std::filesystem;
    std::vector<std::string> dirs;
    if (std::string user = XdgBaseDirectory("XDG_CONFIG_HOME", ".config"); !user.empty())
        dirs.push_back(std::move(user));
    // The user's folder was added first, so its file hides a system-wide one.
    for (std::string& dir : XdgConfigDirectories())
        dirs.push_back(std::move(dir));
    std::error_code ec;
    for (const std::string& dir : dirs) {
        const fs::path candidate = fs::path(dir) / "lumaro" / "settings.json";
        // With the error code overload, a folder that cannot be read counts as having no file
        // instead of throwing.
        if (fs::is_regular_file(candidate, ec))
            return candidate.string();
    }
    // Returned without a check, so the caller may get a path where no file exists.
    return (fs::path(resourcesPath) / "settings.json").string();
}

}  // namespace platform

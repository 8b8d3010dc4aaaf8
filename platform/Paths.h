#pragma once
// Where the app keeps its files: the persistent data directory (writable, survives restarts) and
// the packaged resources directory (read-only, installed with the app).
#include <string>
#include <vector>

namespace platform {

struct AppPaths {
    std::string persistentDataPath;
    std::string resourcesPath;
};

// The paths of the running app, set once by the composition root before other threads start (and
// by tests). Empty until then.
const AppPaths& CurrentAppPaths();
void SetCurrentAppPaths(AppPaths paths);

// The persistent data directory: `option` (from --data-dir) when not empty, else
// $XDG_DATA_HOME/lumaro, else $HOME/.local/share/lumaro.
std::string ResolvePersistentDataPath(const std::string& option);

// The cache directory, for files that can be rebuilt at any time (the web engine's cache):
// `dataDirOption`/cache when a data directory is given (so one folder holds
// a whole run), else $XDG_CACHE_HOME/lumaro, else $HOME/.cache/lumaro.
std::string ResolveCachePath(const std::string& dataDirOption);

// A user's base directory of the XDG base directory rules: `variable` when it holds an absolute
// path (a relative one is invalid and ignored), else $HOME/`homeRelative`; empty without either.
std::string XdgBaseDirectory(const char* variable, const char* homeRelative);

// The deployment settings file read when none is named: the first that exists of the user's
// $XDG_CONFIG_HOME/lumaro/settings.json, each $XDG_CONFIG_DIRS/lumaro/settings.json, and the
// packaged `resourcesPath`/settings.json (placeholders only).
std::string ResolveSettingsPath(const std::string& resourcesPath);

// The system configuration folders of $XDG_CONFIG_DIRS in order of preference (default /etc/xdg).
std::vector<std::string> XdgConfigDirectories();

}  // namespace platform

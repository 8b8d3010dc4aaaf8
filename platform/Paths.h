#pragma once
// Where the app keeps its files: the persistent data directory (writable, survives restarts) and
// the packaged resources directory (read-only, installed with the app).
#include <string>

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

}  // namespace platform

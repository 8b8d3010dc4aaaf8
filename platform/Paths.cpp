#include "platform/Paths.h"

#include <cstdlib>
#include <filesystem>

namespace platform {

namespace {
AppPaths& Current() {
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

std::string ResolvePersistentDataPath(const std::string& option) {
    namespace fs = std::filesystem;
    if (!option.empty())
        return option;
    // XDG says a relative value is invalid and must be ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return (fs::path(xdg) / "lumaro").string();
    if (const char* home = std::getenv("HOME"); home && *home) {
        return (fs::path(home) / ".local" / "share" / "lumaro").string();
    }
    return (fs::current_path() / "lumaro-data").string();
}

}  // namespace platform

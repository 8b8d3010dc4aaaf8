#include "platform/linux/LinuxPaths.h"

#include <filesystem>

namespace platform::linux_impl {

namespace fs = std::filesystem;

std::string ExecutableDirectory() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return exe.parent_path().string();
}

AppPaths ResolveAppPaths(const std::string& dataDirOption) {
    AppPaths paths;
    paths.persistentDataPath = ResolvePersistentDataPath(dataDirOption);
    std::error_code ec;
    if (std::string exeDir = ExecutableDirectory(); !exeDir.empty()) {
        for (fs::path candidate :
             {fs::path(exeDir) / "resources", fs::path(exeDir) / ".." / "share" / "lumaro" / "resources"}) {
            if (fs::is_directory(candidate, ec)) {
                paths.resourcesPath = fs::weakly_canonical(candidate, ec).string();
                return paths;
            }
        }
    }
    paths.resourcesPath = LUMARO_SOURCE_RESOURCES_DIR;
    return paths;
}

}  // namespace platform::linux_impl

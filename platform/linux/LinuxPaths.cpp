/*
 * Finds the app's directories from where the running executable sits, with paths fixed at build
 * time as the last resort for resources. An empty string from a lookup means not found and sends
 * the caller on to the next place.
 */
#include "platform/linux/LinuxPaths.h"

#include <filesystem>

#ifndef LUMARO_BIN_TO_DATA_DIR
#define LUMARO_BIN_TO_DATA_DIR "../share/lumaro"
#endif

namespace platform::linux_impl {

namespace fs = std::filesystem;

std::string ExecutableDirectory() {
    std::error_code ec;
    // Linux links this to the running binary, so the result does not depend on the working
    // directory or PATH.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return exe.parent_path().string();
}

std::string InstalledDataDirectory() {
    const std::string exeDir = ExecutableDirectory();
    if (exeDir.empty())
        return {};
    std::error_code ec;
    // With the default, /opt/app/bin leads to /opt/app/share/lumaro. The call accepts a path that
    // does not exist, so the directory test is needed as well.
    const fs::path dir = fs::weakly_canonical(fs::path(exeDir) / LUMARO_BIN_TO_DATA_DIR, ec);
    if (ec || !fs::is_directory(dir, ec))
        return {};
    return dir.string();
}

std::string PackagedPath(const std::string& name, const std::string& buildTreePath) {
    if (const std::string installed = InstalledDataDirectory(); !installed.empty()) {
        std::error_code ec;
        const fs::path candidate = fs::path(installed) / name;
        if (fs::exists(candidate, ec))
            return candidate.string();
    }
    // Returned without checking that it exists.
    return buildTreePath;
}

std::string ResolveResourcesPath() {
    std::error_code ec;
    if (const std::string exeDir = ExecutableDirectory(); !exeDir.empty()) {
        const fs::path beside = fs::path(exeDir) / "resources";
        if (fs::is_directory(beside, ec))
            return fs::weakly_canonical(beside, ec).string();
    }
    return PackagedPath("resources", LUMARO_SOURCE_RESOURCES_DIR);
}

AppPaths ResolveAppPaths(const std::string& dataDirOption) {
    AppPaths paths;
    paths.persistentDataPath = ResolvePersistentDataPath(dataDirOption);
    paths.resourcesPath = ResolveResourcesPath();
    return paths;
}

}  // namespace platform::linux_impl

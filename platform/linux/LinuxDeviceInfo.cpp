/*
 * Gathers the device facts once and hands out copies of them. Each source is optional: when a
 * system call or a file gives nothing, its field keeps the value it had before, so a partly
 * readable system still yields a result.
 */
#include "platform/linux/LinuxDeviceInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace platform::linux_impl {
namespace {

// Takes the first line that starts with the key, cuts after the first separator and trims blanks
// and quotes: `PRETTY_NAME="Debian"` gives `Debian`. A missing file or key gives an empty string.
std::string ReadKeyValue(const char* path, const std::string& key, char sep) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0)
            continue;
        auto pos = line.find(sep);
        if (pos == std::string::npos)
            continue;
        std::string value = line.substr(pos + 1);
        auto first = value.find_first_not_of(" \t\"");
        auto last = value.find_last_not_of(" \t\"");
        return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    }
    return {};
}

DeviceInfo ReadDeviceInfo() {
    DeviceInfo info;
    struct utsname u {};
    if (uname(&u) == 0) {
        info.model = std::string(u.machine) + " PC";
        info.operatingSystem = std::string(u.sysname) + " " + u.release;
    }
    std::string distro = ReadKeyValue("/etc/os-release", "PRETTY_NAME=", '=');
    if (!distro.empty())
        info.operatingSystem += " " + distro;
    char host[256] = {};
    // One byte is held back so that a cut-off name still ends in a zero.
    if (gethostname(host, sizeof(host) - 1) == 0)
        info.name = host;
    std::string cpu = ReadKeyValue("/proc/cpuinfo", "model name", ':');
    if (!cpu.empty())
        info.model = cpu;
    // No GPU is used by the core; the desktop shell may fill these in.
    info.graphicsDeviceName = "n/a";
    info.graphicsDeviceVendor = "n/a";
    info.graphicsDeviceVersion = "n/a";
    return info;
}

}  // namespace

DeviceInfo LinuxDeviceInfo::Get() const {
    std::call_once(mRead, [this] { mInfo = ReadDeviceInfo(); });
    return mInfo;
}

}  // namespace platform::linux_impl

#pragma once
#include <string>

#include "platform/Paths.h"

namespace platform::linux_impl {

// The app's paths on Linux. The persistent data directory comes from `dataDirOption` (--data-dir),
// else the XDG data directory. The resources directory is the first that exists of: `resources`
// beside the executable, ../share/lumaro/resources from it (an installed app), and the source
// tree's resources folder the build was made from.
AppPaths ResolveAppPaths(const std::string& dataDirOption);

// The directory holding the running executable.
std::string ExecutableDirectory();

}  // namespace platform::linux_impl

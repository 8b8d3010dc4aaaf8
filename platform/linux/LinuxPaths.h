#pragma once
#include <string>

#include "platform/Paths.h"

namespace platform::linux_impl {

// The app's paths on Linux. The persistent data directory comes from `dataDirOption` (--data-dir),
// else the XDG data directory. The resources directory is ResolveResourcesPath().
AppPaths ResolveAppPaths(const std::string& dataDirOption);

// The packaged resources: the first that exists of `resources` beside the executable, the
// installed data directory's `resources` (an installed app), and the source tree's resources
// folder the build was made from (a build run from its build tree).
std::string ResolveResourcesPath();

// The directory holding the running executable.
std::string ExecutableDirectory();

// <prefix>/share/lumaro for an executable installed in <prefix>/bin, found from where the
// executable is at run time (so an installed tree can be moved); empty when it does not exist.
std::string InstalledDataDirectory();

// `name` below the installed data directory when it exists there, else `buildTreePath`.
std::string PackagedPath(const std::string& name, const std::string& buildTreePath);

}  // namespace platform::linux_impl

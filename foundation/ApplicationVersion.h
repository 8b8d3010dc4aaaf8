#pragma once
// The app's version numbers, derived from the version text the build sets (the CMake cache
// variable LUMARO_APP_VERSION, "0.0.0" for local builds).
#include <optional>
#include <string>
#include <string_view>

namespace Lumaro {

// A version of two to four numbers, major.minor[.build[.revision]]; an absent part is -1.
struct Version {
    int Major = 0;
    int Minor = 0;
    int Build = -1;
    int Revision = -1;

    // Absent unless the text is two to four dot-separated decimal numbers.
    static std::optional<Version> Parse(std::string_view text);
    // The numbers that are present, joined by ".".
    std::string ToString() const;
    bool operator==(const Version&) const = default;
};

class ApplicationVersion {
public:
    ApplicationVersion() = delete;

    // The build's version text as given.
    static std::string BuildVersionText();
    // The build version; a text that does not read as a version gives 0.0.0 (logged once).
    static Version BuildVersion();
    // Major, minor and build of the build version.
    static Version MarketingVersion();
    // Major, minor and build all 0: a developer's build, which never asks for upgrades.
    static bool IsLocalBuild();
    static bool IsLocalBuild(const Version& version);

    static Version MarketingVersionOf(const Version& version);
};

}  // namespace Lumaro

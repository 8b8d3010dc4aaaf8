/*
 * Reads, prints and classifies version numbers. The text fixed at build time goes through
 * Version::Parse once, and the marketing version and the local-build test are derived from that
 * stored result.
 */
#include "foundation/ApplicationVersion.h"

#include <charconv>

#include "platform/Debug.h"

#ifndef LUMARO_APP_VERSION
#define LUMARO_APP_VERSION "0.0.0"
#endif

namespace Lumaro {

std::optional<Version> Version::Parse(std::string_view text) {
    int parts[4] = {-1, -1, -1, -1};
    int count = 0;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        std::string_view part =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty part covers empty text, "1..2" and "1.", where the text after the last dot is
        // empty; count == 4 refuses a fifth number.
        if (count == 4 || part.empty())
            return std::nullopt;
        int value = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // The end check refuses trailing characters such as "1a", and ec reports a number too
        // large for int.
        if (ec != std::errc() || end != part.data() + part.size() || value < 0)
            return std::nullopt;
        parts[count++] = value;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    // A single number such as "7" is not enough.
    if (count < 2)
        return std::nullopt;
    return Version{parts[0], parts[1], parts[2], parts[3]};
}

std::string Version::ToString() const {
    std::string text = std::to_string(Major) + "." + std::to_string(Minor);
    // Revision is printed only after a Build, so the numbers cannot shift place.
    if (Build >= 0) {
        text += "." + std::to_string(Build);
        if (Revision >= 0)
            text += "." + std::to_string(Revision);
    }
    return text;
}

std::string ApplicationVersion::BuildVersionText() {
    return LUMARO_APP_VERSION;
}

Version ApplicationVersion::BuildVersion() {
    static const Version version = [] {
        if (auto parsed = Version::Parse(LUMARO_APP_VERSION))
            return *parsed;
        platform::Debug::LogError(std::string("ApplicationVersion: the build version '") +
                                  LUMARO_APP_VERSION + "' is not a version; using 0.0.0");
        return Version{0, 0, 0, -1};
    }();
    return version;
}

Version ApplicationVersion::MarketingVersionOf(const Version& version) {
    return Version{version.Major, version.Minor, version.Build, -1};
}

Version ApplicationVersion::MarketingVersion() {
    return MarketingVersionOf(BuildVersion());
}

bool ApplicationVersion::IsLocalBuild(const Version& version) {
    return version.Major == 0 && version.Minor == 0 && version.Build == 0;
}

bool ApplicationVersion::IsLocalBuild() {
    return IsLocalBuild(BuildVersion());
}

}  // namespace Lumaro

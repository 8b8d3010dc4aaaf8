/*
 * Produces the app's settings file for a running devstack. WriteSettingsFile parses a template,
 * swaps its "environments.local" object for the one LocalEnvironmentSection builds, and puts the
 * result in place with a rename. TemplateGuestPassword reads the password out of the same kind of
 * file; since the local section is replaced as a whole, a caller that wants to keep that password
 * has to pass it back in LocalSettings.
 */
#include "devstack/SettingsFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "devstack/AnalyticsCollector.h"
#include "devstack/PushGatewayStandIn.h"
#include "devstack/Services.h"
#include "platform/linux/LinuxPaths.h"

namespace Lumaro::DevStack {

using Json = nlohmann::ordered_json;

std::string DefaultSettingsTemplate() {
    return (std::filesystem::path(platform::linux_impl::ResolveResourcesPath()) / "settings.json").string();
}

Json LocalEnvironmentSection(const LocalSettings& local) {
    // Services without a stand-in here keep the paths of the packaged local section, so stand-ins
    // added later at those prefixes are found without a new file format.
    return {{"base_url", local.baseUrl},
            {"dispatch_url", std::string(Routes::Dispatch) + "/"},
            {"inventory_url", "/inventory/"},
            {"leaderboard_url", "/leaderboard/"},
            {"portal_url", "/portal"},
            {"notification_register_url", std::string(Routes::Notify) + "/api/devices"},
            {"push_gateway_url", local.pushGatewayUrl},
            {"auth_url", std::string(Routes::Auth) + "/"},
            {"guest_password", local.guestPassword},
            {"gateway_url", "/gateway"},
            {"chat_server", local.chatServer},
            {"analytics_url", std::string(Routes::Analytics) + "/events"},
            {"documents_url", std::string(Routes::Documents) + "/writes"}};
}

namespace {

// A null error pointer means that the caller does not want the reason. Text that does not parse
// comes back as a discarded value, which is not an object, so one test covers both cases.
std::optional<Json> ReadJson(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error)
            *error = "cannot open the settings template " + path;
        return std::nullopt;
    }
    Json parsed = Json::parse(in, nullptr, false);
    if (!parsed.is_object()) {
        // Never quote the file: it holds credentials.
        if (error)
            *error = "the settings template " + path + " is not a JSON object";
        return std::nullopt;
    }
    return parsed;
}

}  // namespace

// Each level is checked for presence and type, so a missing file, section or key, or a password
// that is not a string, gives an empty result and not an exception.
std::string TemplateGuestPassword(const std::string& templatePath) {
    const auto settings = ReadJson(templatePath, nullptr);
    if (!settings)
        return {};
    // Points into settings, so it is valid only while that object lives and stays unchanged.
    const Json* local = nullptr;
    if (auto envs = settings->find("environments"); envs != settings->end() && envs->is_object()) {
        if (auto it = envs->find("local"); it != envs->end() && it->is_object())
            local = &*it;
    }
    if (!local)
        return {};
    auto password = local->find("guest_password");
    return password != local->end() && password->is_string() ? password->get<std::string>() : std::string();
}

// Template problems are found before a file is opened, so a bad template leaves the target as it
// was. Other environments and top-level keys pass through, in their order, because ordered_json
// keeps insertion order.
bool WriteSettingsFile(const std::string& path, const std::string& templatePath, const LocalSettings& local,
                       std::string* error) {
    auto settings = ReadJson(templatePath, error);
    if (!settings)
        return false;
    if (!settings->contains("environments") || !(*settings)["environments"].is_object()) {
        if (error)
            *error = "the settings template " + templatePath + " has no environments";
        return false;
    }
    (*settings)["environments"]["local"] = LocalEnvironmentSection(local);
    // An empty value means "keep what the template has", not "clear it".
    if (!local.portalAuthorization.empty())
        (*settings)["portal_v2_authorization"] = local.portalAuthorization;
    if (!local.contentFilterAuthorization.empty())
        (*settings)["content_filter_authorization"] = local.contentFilterAuthorization;
    const std::string text = settings->dump(2) + "\n";

    // Written beside the target and renamed over it, so a reader never sees half a file.
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error)
            *error = "cannot write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    size_t written = 0;
    // write may take only part of the data, so the loop goes on from what was accepted: of 1000
    // bytes with 600 taken, the next call offers the last 400. An interrupted call is repeated;
    // another failure leaves written short.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    // The data is flushed to disk before the rename, so after a crash the target's name does not
    // point at content that was never stored.
    const bool complete = written == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!complete || std::rename(temporary.c_str(), path.c_str()) != 0) {
        if (error)
            *error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace Lumaro::DevStack

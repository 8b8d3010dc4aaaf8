#pragma once
// The app's settings file for a running devstack: the packaged file's deployments as they are,
// with the "local" environment pointing at this devstack.
#include <nlohmann/json.hpp>
#include <string>

namespace Lumaro::DevStack {

struct LocalSettings {
    std::string baseUrl;  // "http://127.0.0.1:PORT"
    std::string guestPassword;
    std::string chatServer = "127.0.0.1";
    // Written over the template's values when not empty.
    std::string portalAuthorization;
    std::string contentFilterAuthorization;
    std::string pushGatewayUrl;  // absolute: the gateway has a port of its own; empty: none
};

// The "environments.local" section. Addresses are relative to base_url.
nlohmann::ordered_json LocalEnvironmentSection(const LocalSettings& local);

// The packaged settings file that the app reads by default.
std::string DefaultSettingsTemplate();

// Reads the template, replaces its local environment and writes the result to `path` (mode 0600:
// it holds credentials), replacing the file whole. False with the reason in `error`.
bool WriteSettingsFile(const std::string& path, const std::string& templatePath, const LocalSettings& local,
                       std::string* error);

// The local environment's guest password in a settings file, empty when it has none.
std::string TemplateGuestPassword(const std::string& templatePath);

}  // namespace Lumaro::DevStack

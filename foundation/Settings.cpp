/*
 * Turns a JSON settings text into a filled Settings value, or into one error message that names
 * the key at fault. The helpers build the dotted path of the key they read and throw when a check
 * fails; the catch in LoadFromText makes that a false return. Values collect in a local object
 * that is moved to the caller after the last check. LoadFromFile reads the whole file and takes
 * the same route.
 */
#include "foundation/Settings.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace Lumaro {

namespace {

using nlohmann::json;

// Thrown inside this file only; LoadFromText turns it into the error message.
struct SettingsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Returns a reference into the parsed tree, so the root value must outlive its use. Parent path
// "environments" and key "test" are reported as "environments.test"; an empty parent path gives
// the bare key.
const json& Section(const json& parent, const std::string& parentPath, const char* key) {
    std::string path = parentPath.empty() ? key : parentPath + "." + key;
    auto it = parent.find(key);
    if (it == parent.end())
        throw SettingsError(fmt::format("missing required key \"{0}\"", path));
    if (!it->is_object())
        throw SettingsError(fmt::format("\"{0}\" must be an object", path));
    return *it;
}

// A required text must be present and non-empty. An optional one may be missing or empty, both
// giving an empty string, but a number or null is refused in either case.
std::string Text(const json& parent, const std::string& parentPath, const char* key, bool required = true) {
    std::string path = parentPath.empty() ? key : parentPath + "." + key;
    auto it = parent.find(key);
    if (it == parent.end()) {
        if (required)
            throw SettingsError(fmt::format("missing required key \"{0}\"", path));
        return {};
    }
    // The type test comes first because get_ref throws the library's own exception on other types,
    // which the SettingsError handler would not catch.
    if (!it->is_string() || (required && it->get_ref<const std::string&>().empty())) {
        throw SettingsError(fmt::format("\"{0}\" must be a non-empty text", path));
    }
    return it->get<std::string>();
}

// The values fill the struct by position, so their order must match its fields. They are read left
// to right, so the first missing key is the one reported.
Settings::Services ReadServices(const json& section, const std::string& path) {
    return {Text(section, path, "dispatch_url"), Text(section, path, "inventory_url"),
            Text(section, path, "leaderboard_url")};
}

Settings::Accounts ReadAccounts(const json& section, const std::string& path) {
    return {Text(section, path, "portal_url"), Text(section, path, "notification_register_url"),
            Text(section, path, "auth_url"), Text(section, path, "guest_password")};
}

// Local addresses may be paths ("/dispatch/"), taken relative to the stand-ins' base address, so a
// tool only has to write the base address once the stand-ins have their port.
std::string Resolve(const std::string& base, const std::string& address) {
    // An optional address that was left out stays empty here, which keeps its meaning of using the
    // deployment's own.
    if (address.empty() || address.front() != '/')
        return address;
    // The address brings its own slash, so a base ending in ":4000/" and "/gw" join as ":4000/gw".
    std::string root = base;
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root + address;
}

Settings::Local ReadLocal(const json& section, const std::string& path) {
    Settings::Local local;
    local.baseUrl = Text(section, path, "base_url");
    local.services = ReadServices(section, path);
    local.accounts = ReadAccounts(section, path);
    local.gatewayUrl = Text(section, path, "gateway_url", false);
    local.chatServer = Text(section, path, "chat_server", false);
    local.analyticsUrl = Text(section, path, "analytics_url", false);
    local.documentsUrl = Text(section, path, "documents_url", false);
    local.pushGatewayUrl = Text(section, path, "push_gateway_url", false);
    // The chat server is not in this list and stays as written. The base address must have been
    // read before the loop runs.
    for (std::string* address :
         {&local.services.dispatchUrl, &local.services.inventoryUrl, &local.services.leaderboardUrl,
          &local.accounts.portalUrl, &local.accounts.notificationRegisterUrl, &local.accounts.authUrl,
          &local.gatewayUrl, &local.analyticsUrl, &local.documentsUrl, &local.pushGatewayUrl}) {
        *address = Resolve(local.baseUrl, *address);
    }
    return local;
}

// Line and column of a byte offset, for parse errors that must not quote the file (it holds secrets).
std::pair<size_t, size_t> LineAndColumn(std::string_view text, size_t byte) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i + 1 < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

}  // namespace

bool Settings::LoadFromText(std::string_view text, Settings& settings, std::string& errorMessage,
                            std::string_view origin) {
    json root;
    try {
        root = json::parse(text.begin(), text.end());
    } catch (const json::parse_error& e) {
        auto [line, column] = LineAndColumn(text, e.byte);
        errorMessage =
            fmt::format("Settings: {0} is not valid JSON (line {1}, column {2})", origin, line, column);
        return false;
    }
    try {
        if (!root.is_object())
            throw SettingsError("the top level must be an object");
        // Starts from the struct's defaults, not from the caller's values, so a key left out of a
        // later load does not keep its earlier value.
        Settings loaded;
        const json& envs = Section(root, "", "environments");
        const json& production = Section(envs, "environments", "production");
        const json& staging = Section(envs, "environments", "staging");
        const json& content = Section(envs, "environments", "content");
        loaded.production = ReadServices(production, "environments.production");
        loaded.productionAccounts = ReadAccounts(production, "environments.production");
        loaded.test = ReadServices(Section(envs, "environments", "test"), "environments.test");
        loaded.develop = ReadServices(Section(envs, "environments", "develop"), "environments.develop");
        loaded.staging = ReadServices(staging, "environments.staging");
        loaded.stagingAccounts = ReadAccounts(staging, "environments.staging");
        loaded.content = ReadServices(content, "environments.content");
        loaded.contentGuestPassword = Text(content, "environments.content", "guest_password");
        if (envs.contains("local")) {
            loaded.hasLocal = true;
            loaded.local = ReadLocal(Section(envs, "environments", "local"), "environments.local");
        }
        loaded.gatewayUrl = Text(root, "", "gateway_url");
        loaded.portalV2Authorization = Text(root, "", "portal_v2_authorization");
        loaded.contentFilterAuthorization = Text(root, "", "content_filter_authorization");
        loaded.portalV2OrbitJoin = Text(root, "", "portal_v2_orbit_join");
        loaded.chatServer = Text(root, "", "chat_server");
        // Asking for the key first keeps the struct's default when it is absent; an optional Text
        // would overwrite that default with an empty string.
        if (root.contains("log_mailbox"))
            loaded.logMailbox = Text(root, "", "log_mailbox");
        for (auto [key, field] : {std::pair{"support_mailbox", &Settings::supportMailbox},
                                  std::pair{"facebook_page", &Settings::facebookPage},
                                  std::pair{"instagram_page", &Settings::instagramPage},
                                  std::pair{"twitter_page", &Settings::twitterPage}}) {
            if (root.contains(key))
                loaded.*field = Text(root, "", key);
        }
        loaded.analyticsUrl = Text(root, "", "analytics_url", false);
        loaded.documentsUrl = Text(root, "", "documents_url", false);
        loaded.pushGatewayUrl = Text(root, "", "push_gateway_url", false);
        loaded.debugAccessCode = Text(root, "", "debug_access_code", false);
        loaded.termsUrl = Text(root, "", "terms_url", false);
        loaded.facebookSignInUrl = Text(root, "", "facebook_sign_in_url", false);
        loaded.appleSignInUrl = Text(root, "", "apple_sign_in_url", false);
        settings = std::move(loaded);
        return true;
    } catch (const SettingsError& e) {
        errorMessage = fmt::format("Settings: {0}: {1}", origin, e.what());
        return false;
    }
}

bool Settings::LoadFromFile(const std::string& path, Settings& settings, std::string& errorMessage) {
    std::error_code ec;
    // On Linux a file stream can open a directory and fail only when read. A missing path gives
    // false here without throwing, and the open below reports the reason.
    if (std::filesystem::is_directory(path, ec)) {
        errorMessage = fmt::format("Settings: cannot open {0}: it is a directory", path);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        errorMessage = fmt::format("Settings: cannot open {0}: {1}", path, std::strerror(errno));
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        errorMessage = fmt::format("Settings: cannot read {0}", path);
        return false;
    }
    return LoadFromText(text.str(), settings, errorMessage, path);
}

}  // namespace Lumaro

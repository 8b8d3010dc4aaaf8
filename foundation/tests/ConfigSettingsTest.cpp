/*
 * Checks the settings loader against the shipped file and against texts built in memory. One valid
 * JSON value serves as the base: the success tests load it whole or without its local section, and
 * the failure tests break one thing in it at a time. Its passwords and credentials share the
 * marker "s3cret", so a single search shows whether an error message has leaked a value.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "foundation/Settings.h"

namespace Lumaro {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Built from the path of this source file, so the source tree must still be there when the test
// runs, and a relative compile path depends on the working directory.
const fs::path kShipped = fs::path(__FILE__).parent_path() / ".." / ".." / "resources" / "settings.json";

// The smallest changes give each environment its shape: production and staging have the account
// keys, content adds just a guest password, test and develop have services alone. Optional keys
// are mostly left out, so the loader's handling of absent keys is exercised too.
json ValidSettings() {
    json services = {
        {"dispatch_url", "https://d/"}, {"inventory_url", "https://i/"}, {"leaderboard_url", "https://l/"}};
    json full = services;
    full.update({{"portal_url", "https://p"},
                 {"notification_register_url", "https://n/api/devices"},
                 {"auth_url", "https://a/"},
                 {"guest_password", "s3cret-guest"}});
    json content = services;
    content["guest_password"] = "s3cret-content";
    // Starts as a copy of the full section, then mixes relative paths with a full portal address
    // on another host. The base ends in a slash on purpose, to show that joining does not double
    // it.
    json local = full;
    local.update({{"base_url", "http://127.0.0.1:4000/"},
                  {"dispatch_url", "/dispatch/"},
                  {"portal_url", "http://127.0.0.2:5000/portal"},
                  {"gateway_url", "/gw"}});
    // The loader looks up keys by name and ignores the rest, so the comment entry does no harm.
    return {{"_comment", "test"},
            {"environments",
             {{"production", full},
              {"staging", full},
              {"test", services},
              {"develop", services},
              {"content", content},
              {"local", local}}},
            {"gateway_url", "https://gw"},
            {"portal_v2_authorization", "Basic s3cret"},
            {"content_filter_authorization", "Bearer s3cret"},
            {"portal_v2_orbit_join", "/r?url=x"},
            {"chat_server", "chat"}};
}

TEST(Settings, ShippedDefaultLoadsAndHoldsOnlyPlaceholdersOfTheRightShape) {
    Settings s;
    std::string error;
    // A failed load ends the test here, because the later calls to back() rely on the loader
    // having refused empty texts.
    ASSERT_TRUE(Settings::LoadFromFile(kShipped.string(), s, error)) << error;

    const std::regex guid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    for (const std::string* pw : {&s.productionAccounts.guestPassword, &s.stagingAccounts.guestPassword,
                                  &s.contentGuestPassword, &s.local.accounts.guestPassword}) {
        EXPECT_TRUE(std::regex_match(*pw, guid)) << *pw;
    }
    // regex_match must cover the whole string, so the length is exact and a trailing character
    // such as "=" fails.
    EXPECT_TRUE(std::regex_match(s.portalV2Authorization, std::regex("Basic [A-Za-z0-9+/]{172}")));
    EXPECT_TRUE(std::regex_match(s.contentFilterAuthorization, std::regex("Bearer [A-Za-z0-9]{37}")));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(s.portalV2OrbitJoin.rfind("/r?url=https%3A%2F%2F", 0), 0u);

    // Deployment addresses stay under the reserved domain; the trailing "/" rules hold.
    const std::regex example("https://[a-z.]+\\.lumaro\\.example(/.*)?");
    for (const Settings::Services* sv : {&s.production, &s.test, &s.develop, &s.staging, &s.content}) {
        for (const std::string* url : {&sv->dispatchUrl, &sv->inventoryUrl, &sv->leaderboardUrl}) {
            EXPECT_TRUE(std::regex_match(*url, example)) << *url;
            EXPECT_EQ(url->back(), '/') << *url;
        }
    }
    for (const Settings::Accounts* a : {&s.productionAccounts, &s.stagingAccounts}) {
        EXPECT_TRUE(std::regex_match(a->portalUrl, example)) << a->portalUrl;
        EXPECT_NE(a->portalUrl.back(), '/');
        EXPECT_TRUE(a->notificationRegisterUrl.ends_with("/api/devices"));
        EXPECT_TRUE(a->authUrl.ends_with("/auth/realms/Users/protocol/openid-connect/"));
    }
    EXPECT_TRUE(std::regex_match(s.gatewayUrl, example));
    ASSERT_TRUE(s.hasLocal);
    // The stored base address is kept as written, while resolving drops its trailing slashes. This
    // comparison therefore also requires the shipped base to have none.
    EXPECT_EQ(s.local.services.dispatchUrl, s.local.baseUrl + "/dispatch/");
    EXPECT_EQ(s.local.accounts.portalUrl, s.local.baseUrl + "/portal");
}

TEST(Settings, LocalAddressesResolveAgainstTheBaseAndTheSectionIsOptional) {
    Settings s;
    std::string error;
    ASSERT_TRUE(Settings::LoadFromText(ValidSettings().dump(), s, error)) << error;
    ASSERT_TRUE(s.hasLocal);
    EXPECT_EQ(s.local.services.dispatchUrl, "http://127.0.0.1:4000/dispatch/");
    EXPECT_EQ(s.local.accounts.portalUrl, "http://127.0.0.2:5000/portal")
        << "full addresses stand as they are";
    EXPECT_EQ(s.local.gatewayUrl, "http://127.0.0.1:4000/gw");
    EXPECT_EQ(s.local.chatServer, "") << "optional";
    EXPECT_EQ(s.contentGuestPassword, "s3cret-content");

    json noLocal = ValidSettings();
    // Removing the section must leave the rest loadable, with hasLocal at its default of false.
    noLocal["environments"].erase("local");
    Settings t;
    ASSERT_TRUE(Settings::LoadFromText(noLocal.dump(), t, error)) << error;
    EXPECT_FALSE(t.hasLocal);
}

TEST(Settings, BrokenSettingsAreRefusedWithAMessageThatNamesTheFaultNotTheValues) {
    struct Case {
        const char* name;
        std::string text;
        // A fragment to be found in the message, not the whole message.
        const char* expected;
    };
    // Splits the pointer into parent and last key: "/environments/staging" erases "staging" from
    // "environments". For "/environments" the parent is the root itself.
    auto without = [](const char* pointer) {
        json j = ValidSettings();
        json::json_pointer p(pointer);
        j[p.parent_pointer()].erase(p.back());
        return j.dump();
    };
    auto with = [](const char* pointer, json value) {
        json j = ValidSettings();
        j[json::json_pointer(pointer)] = std::move(value);
        return j.dump();
    };
    const std::vector<Case> cases = {
        {"syntax", "{\n  \"gateway_url\": s3cret\n}", "is not valid JSON (line 2, column"},
        {"empty", "", "is not valid JSON (line 1, column 1)"},
        {"not an object", "[1, 2]", "the top level must be an object"},
        {"no environments", without("/environments"), "missing required key \"environments\""},
        {"no staging", without("/environments/staging"), "missing required key \"environments.staging\""},
        {"no guest password", without("/environments/staging/guest_password"),
         "missing required key \"environments.staging.guest_password\""},
        {"no content password", without("/environments/content/guest_password"),
         "missing required key \"environments.content.guest_password\""},
        {"no authorization", without("/portal_v2_authorization"),
         "missing required key \"portal_v2_authorization\""},
        {"no chat server", without("/chat_server"), "missing required key \"chat_server\""},
        {"local without base", without("/environments/local/base_url"),
         "missing required key \"environments.local.base_url\""},
        {"number", with("/environments/production/dispatch_url", 5),
         "\"environments.production.dispatch_url\" must be a non-empty text"},
        {"empty text", with("/gateway_url", ""), "\"gateway_url\" must be a non-empty text"},
        {"section not object", with("/environments/test", "https://t/"),
         "\"environments.test\" must be an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        // A marker value set before the load: it would be lost if the loader wrote to the caller's
        // object before its checks were done.
        s.chatServer = "untouched";
        std::string error;
        EXPECT_FALSE(Settings::LoadFromText(c.text, s, error, "my.json"));
        EXPECT_NE(error.find("Settings: my.json"), std::string::npos) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_EQ(error.find("s3cret"), std::string::npos) << "never quote the file: " << error;
        EXPECT_EQ(s.chatServer, "untouched") << "a refused file changes nothing";
    }
}

TEST(Settings, UnreadableFilesAreRefused) {
    // The process id keeps test processes running at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("lumaro-settings-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Settings s;
    std::string error;
    EXPECT_FALSE(Settings::LoadFromFile((dir / "missing.json").string(), s, error));
    EXPECT_NE(error.find("cannot open " + (dir / "missing.json").string() + ": No such file or directory"),
              std::string::npos)
        << error;
    // The folder exists, so this reaches the directory check and not the failed open tested above.
    EXPECT_FALSE(Settings::LoadFromFile(dir.string(), s, error));
    EXPECT_NE(error.find("is a directory"), std::string::npos) << error;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(dir / "good.json") << ValidSettings().dump(2);
    EXPECT_TRUE(Settings::LoadFromFile((dir / "good.json").string(), s, error)) << error;
    // The checks above use EXPECT, which does not leave the test on failure, so the folder is
    // removed even then.
    fs::remove_all(dir);
}

}  // namespace
}  // namespace Lumaro

/*
 * Checks the static Config class through its public getters and setters, using made-up settings
 * and an in-memory preference store. Config keeps its state per process, so the fixture clears it
 * around each test and imitates an app restart by clearing it again while the preferences stay.
 * Each section of the settings carries its own tag, such as prod or stg, which lets an expected
 * value be traced to its source. Apart from the last test, a test calls Start before it uses
 * Config. LogCapture records the platform log for the tests that count Config's messages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Config.h"
#include "platform/Debug.h"
#include "platform/testing/MemoryPreferences.h"

namespace Lumaro {
namespace {

// Distinct values per source, so a test sees which section an environment's field came from.
Settings MakeSettings(bool withLocal = true) {
    // The tag becomes part of the host name, so the three service addresses of one section differ
    // from those of all other sections. A getter that reads the wrong section therefore returns a
    // visibly wrong tag.
    auto services = [](const std::string& env) {
        return Settings::Services{"https://d." + env + "/", "https://i." + env + "/",
                                  "https://l." + env + "/"};
    };
    auto accounts = [](const std::string& env) {
        return Settings::Accounts{"https://p." + env, "https://n." + env + "/api/devices",
                                  "https://a." + env + "/", "guest-" + env};
    };
    Settings s;
    s.production = services("prod");
    s.test = services("test");
    s.develop = services("dev");
    s.staging = services("stg");
    s.content = services("content");
    // Apart from the local section there are just two account sections. That is why test, develop
    // and staging all expect stg accounts further down, while content takes the prod accounts and
    // replaces the guest password alone.
    s.productionAccounts = accounts("prod");
    s.stagingAccounts = accounts("stg");
    s.contentGuestPassword = "guest-content";
    s.gatewayUrl = "https://gw.prod";
    s.portalV2Authorization = "Basic QUJD";
    s.contentFilterAuthorization = "Bearer xyz";
    s.portalV2OrbitJoin = "/r?url=https%3A%2F%2Forbit";
    s.chatServer = "chat.prod";
    // The local section is filled in even when the flag is false. A test that passes false thus
    // shows that the flag decides whether local can be selected, not empty fields.
    s.hasLocal = withLocal;
    s.local.baseUrl = "http://127.0.0.1:9";
    s.local.services = services("local");
    s.local.accounts = accounts("local");
    s.local.gatewayUrl = "http://127.0.0.1:9/gateway";
    s.local.chatServer = "127.0.0.1";
    return s;
}

// Collects what goes through the platform log stream while alive.
struct LogCapture {
    // The handler keeps a pointer to this object, so the object must stay where it is and the
    // destructor must remove the handler. The destructor body runs before the members go, so lock
    // and lines still exist while the handler is being removed.
    LogCapture() {
        id = platform::Debug::AddHandler([this](platform::LogType, const std::string& m, const std::string&) {
            std::lock_guard g(lock);
            lines.push_back(m);
        });
    }
    ~LogCapture() { platform::Debug::RemoveHandler(id); }
    // Counts whole lines that are equal to the argument, not lines that merely contain it. Takes
    // the same lock as the handler, as both touch the vector.
    int Count(const std::string& line) {
        std::lock_guard g(lock);
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
    int id;
    std::mutex lock;
    std::vector<std::string> lines;
};

// Resetting on both sides keeps a test independent of what ran earlier in the process, and leaves
// nothing behind for the next one. TearDown runs before prefs is destroyed, so Config is cleared
// while the store still exists.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override { Config::Reset(); }
    void TearDown() override { Config::Reset(); }
    void Start(bool withLocal = true) { Config::Initialise(prefs, MakeSettings(withLocal)); }
    // A restart: the static state goes, the preference store stays.
    void Restart(bool withLocal = true) {
        Config::Reset();
        Start(withLocal);
    }
    // GoogleTest builds a new fixture object for each test, so each starts with an empty store.
    // Within one test the store outlives Restart, which is what makes a restart differ from a
    // fresh installation.
    platform::testing::MemoryPreferences prefs;
};

TEST_F(ConfigTest, FreshInstallSelectsProductionOnceAndAStoredChoiceIsKeptAfterwards) {
    LogCapture log;
    // With no "environment-hotfix" entry in the store, the first Start treats this as an
    // unmigrated installation and replaces staging with production. The capture is created before
    // Start because the message is logged during initialisation.
    prefs.SetString("environment", "staging");  // chosen before the hot-fix existed
    Start();
    EXPECT_EQ(log.Count("Config - Hotfix 3.12.1"), 1);
    EXPECT_EQ(Config::SelectedEnvironment(), "production");
    EXPECT_EQ(Config::DispatcherUrl(), "https://d.prod/");
    EXPECT_EQ(prefs.GetString("environment"), "production");
    EXPECT_EQ(prefs.GetString("environment-hotfix"), "true");

    // Made after the migration, so this choice has to survive. Two restarts follow, and the
    // capture has seen all three starts by the time the message is counted again; a migration that
    // ignored its stored flag would give 3 instead of 1 and put production back.
    Config::SetStagingEnvironment();
    Restart();
    Restart();
    EXPECT_EQ(log.Count("Config - Hotfix 3.12.1"), 1) << "the migration runs once per installation";
    EXPECT_EQ(Config::SelectedEnvironment(), "staging");
    EXPECT_EQ(Config::EnvironmentString(), "staging");
    EXPECT_EQ(Config::PortalUrl(), "https://p.stg");
}

TEST_F(ConfigTest, EachEnvironmentTakesItsFieldsFromTheRightSections) {
    struct Case {
        const char* name;
        std::function<void()> select;
        const char* dispatch;
        const char* portal;
        const char* notification;
        const char* auth;
        const char* guest;
        // An empty optional means that the environment has no leaderboard prefix at all, which
        // differs from an empty string. Content is the one row that expects this.
        std::optional<std::string> freeCategory, premiumCategory;
    };
    // The dispatcher follows the environment's own service section, while portal, notification and
    // auth follow an account section. With develop, for example, the dispatcher is tagged dev and
    // the portal stg. Custom expects the production values here because no custom field has been
    // stored yet.
    const std::vector<Case> cases = {
        {"production", Config::SetProductionEnvironment, "https://d.prod/", "https://p.prod",
         "https://n.prod/api/devices", "https://a.prod/", "guest-prod", "free", "premium"},
        {"test", Config::SetTestEnvironment, "https://d.test/", "https://p.stg", "https://n.stg/api/devices",
         "https://a.stg/", "guest-stg", "free-test", "premium-test"},
        {"develop", Config::SetDevelopEnvironment, "https://d.dev/", "https://p.stg",
         "https://n.stg/api/devices", "https://a.stg/", "guest-stg", "free-dev", "premium-dev"},
        {"staging", Config::SetStagingEnvironment, "https://d.stg/", "https://p.stg",
         "https://n.stg/api/devices", "https://a.stg/", "guest-stg", "free-stg", "premium-stg"},
        {"content", Config::SetContentEnvironment, "https://d.content/", "https://p.prod",
         "https://n.prod/api/devices", "https://a.prod/", "guest-content", std::nullopt, std::nullopt},
        {"custom", Config::SetCustomEnvironment, "https://d.prod/", "https://p.prod",
         "https://n.prod/api/devices", "https://a.prod/", "guest-prod", "free", "premium"},
        {"local", Config::SetLocalEnvironment, "https://d.local/", "https://p.local",
         "https://n.local/api/devices", "https://a.local/", "guest-local", "free", "premium"},
    };
    // The default argument includes the local section; without it the last row could not be
    // selected.
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.select();
        EXPECT_EQ(Config::SelectedEnvironment(), c.name);
        EXPECT_EQ(prefs.GetString("environment"), c.name);
        EXPECT_EQ(Config::DispatcherUrl(), c.dispatch);
        EXPECT_EQ(Config::PortalUrl(), c.portal);
        EXPECT_EQ(Config::PORTAL_V2_COMPLETE_API_URL(), std::string(c.portal) + "/api/v2");
        EXPECT_EQ(Config::NotificationRegisterUrl(), c.notification);
        EXPECT_EQ(Config::AuthUrl(), c.auth);
        EXPECT_EQ(Config::GuestPassword(), c.guest);
        EXPECT_EQ(Config::LeaderboardFreePrefix(), c.freeCategory);
        EXPECT_EQ(Config::LeaderboardPremiumPrefix(), c.premiumCategory);
        // The by-name switch of the command line lands on the same record.
        Config::SetProductionEnvironment();
        // Production is selected just before, so for test, develop, staging, content and local the
        // dispatcher check passes only if the switch by name took effect. Production and custom
        // share one dispatcher address, so for them the return value is the real check.
        EXPECT_TRUE(Config::SetEnvironment(c.name));
        EXPECT_EQ(Config::DispatcherUrl(), c.dispatch);
    }
}

TEST_F(ConfigTest, CustomFieldsAreStoredAtOnceAndTakeEffectWhenCustomIsSelected) {
    struct Case {
        void (*set)(const std::string&);
        std::string (*custom)();
        // Compared letter by letter with the key the setter writes. A changed key would leave
        // values already stored under the old one unread, so the spelling is part of what this
        // test fixes.
        const char* key;
        // Two of these getters return an optional, so small lambdas turn them into strings. A
        // missing prefix then reads "<absent>" and cannot be mistaken for an empty one.
        std::function<std::string()> selected;  // the same field of the selected environment
    };
    const std::vector<Case> cases = {
        {Config::SetCustomDispatchUrl, Config::CustomDispatchUrl, "DispatchUrl", Config::DispatcherUrl},
        {Config::SetCustomPortalUrl, Config::CustomPortalUrl, "PortalUrl", Config::PortalUrl},
        {Config::SetCustomNotificationRegisterUrl, Config::CustomNotificationRegisterUrl,
         "NotificationRegisterUrl", Config::NotificationRegisterUrl},
        {Config::SetCustomInventoryUrl, Config::CustomInventoryUrl, "InventoryUrl", Config::InventoryUrl},
        {Config::SetCustomAuthUrl, Config::CustomAuthUrl, "AuthUrl", Config::AuthUrl},
        {Config::SetCustomGuestPassword, Config::CustomGuestPassword, "GuestPassword", Config::GuestPassword},
        {Config::SetCustomLeaderboardUrl, Config::CustomLeaderboardUrl, "Leeaderboard_url",
         Config::LeaderboardUrl},
        {Config::SetCustomLeaderboardFreePrefix, Config::CustomLeaderboardFreePrefix, "Leaderboard_free",
         [] { return Config::LeaderboardFreePrefix().value_or("<absent>"); }},
        {Config::SetCustomLeaderboardPremiumPrefix, Config::CustomLeaderboardPremiumPrefix,
         "Leaderboard_premium", [] { return Config::LeaderboardPremiumPrefix().value_or("<absent>"); }},
    };
    Start();
    Config::SetStagingEnvironment();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Read again for each field, before its setter runs, so the later comparison shows that
        // editing the custom record leaves the staging record alone.
        std::string before = c.selected();
        std::string value = std::string("custom-") + c.key;
        c.set(value);
        EXPECT_EQ(prefs.GetString(c.key), value);
        EXPECT_EQ(c.custom(), value);
        EXPECT_EQ(c.selected(), before) << "staging is still selected";
    }
    Config::SetCustomEnvironment();
    // The first Start already stored the migration flag, so this restart keeps custom instead of
    // going back to production. The values checked next can only come from the preference store,
    // since the static state is gone.
    Restart();  // the custom record is rebuilt from the preferences
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.selected(), std::string("custom-") + c.key);
        c.set(std::string("again-") + c.key);
        EXPECT_EQ(c.selected(), std::string("again-") + c.key)
            << "edits apply at once while custom is selected";
    }
}

TEST_F(ConfigTest, SwitchingLogsAndResetsTheConnectionsInOrder) {
    LogCapture log;
    std::vector<std::string> calls;
    Start();
    {
        // Subscribed out of order: the steps still run portal, connection, push.
        auto push =
            Config::OnResetConnection(Config::ResetStep::ResetPushToken, [&] { calls.push_back("push"); });
        // The returned handle has to be kept, because the subscription ends with it. All three
        // handles live in this block, and the vector their callbacks write to is declared outside
        // it, so it outlives them.
        auto connection = Config::OnResetConnection(Config::ResetStep::DisconnectConnection,
                                                    [&] { calls.push_back("disconnect"); });
        auto portal = Config::OnResetConnection(Config::ResetStep::RefreshPortalToken,
                                                [&] { calls.push_back("portal"); });
        Config::SetDevelopEnvironment();
        EXPECT_EQ(calls, (std::vector<std::string>{"portal", "disconnect", "push"}));
        // The capture was already active during Start, so a count of 1 also shows that choosing
        // the initial environment does not reset the connections.
        EXPECT_EQ(log.Count("Config: ResetConnection"), 1);
    }
    calls.clear();
    // The handles ended with the block, so this switch runs with no subscribers and must leave the
    // cleared vector empty.
    Config::SetProductionEnvironment();
    EXPECT_TRUE(calls.empty()) << "ended subscriptions are not called";
}

TEST_F(ConfigTest, GatewayComesFromSettingsPreferenceOrTheLocalSection) {
    Start();
    EXPECT_EQ(Config::GateWayUrl(), "https://gw.prod");
    EXPECT_EQ(Config::ContentFilterUrl(), "https://gw.prod/cf/v1/");
    Config::SetLocalEnvironment();
    EXPECT_EQ(Config::ContentFilterUrl(), "http://127.0.0.1:9/gateway/cf/v1/");
    EXPECT_EQ(Config::DefaultChatServer(), "127.0.0.1");

    // Set while local is selected, which is the strongest case: the stored gateway has to win over
    // the local section as well as over the general setting.
    Config::SetGateWayUrl("https://gw.mine");
    EXPECT_EQ(prefs.GetString("GatewayUrl"), "https://gw.mine");
    EXPECT_EQ(Config::GateWayUrl(), "https://gw.mine") << "an explicit gateway wins, also in local";
    Config::SetProductionEnvironment();
    // The gateway must now come back from the preference store, as the settings still say gw.prod.
    // The chat server is not affected by the explicit gateway and follows the environment back to
    // production.
    Restart();
    EXPECT_EQ(Config::ContentFilterUrl(), "https://gw.mine/cf/v1/");
    EXPECT_EQ(Config::DefaultChatServer(), "chat.prod");
    EXPECT_EQ(Config::PORTAL_V2_AUTHORIZATION(), "Basic QUJD");
    EXPECT_EQ(Config::CONTENT_FILTER_AUTHORIZATION(), "Bearer xyz");
    // The percent escapes come back as they were given; decoding them would break the nested
    // address in the query.
    EXPECT_EQ(Config::PORTAL_V2_ORBIT_JOIN(), "/r?url=https%3A%2F%2Forbit");
}

TEST_F(ConfigTest, UnknownOrUnavailableEnvironmentsSelectNothingAndNeverCrash) {
    // Marks the migration as done. Otherwise Start would overwrite the unknown name with
    // production and the case under test would not arise.
    prefs.SetString("environment-hotfix", "true");
    prefs.SetString("environment", "qa");
    Start(/*withLocal=*/false);
    EXPECT_EQ(Config::SelectedEnvironment(), "");
    EXPECT_EQ(Config::DispatcherUrl(), "");
    EXPECT_EQ(Config::LeaderboardFreePrefix(), std::nullopt);
    // The stored name is still reported although no environment matches it, while
    // SelectedEnvironment is empty. The two getters differ in just this state.
    EXPECT_EQ(Config::EnvironmentString(), "qa");

    EXPECT_FALSE(Config::SetEnvironment("qa"));
    EXPECT_FALSE(Config::SetEnvironment("local")) << "no local section in these settings";
    EXPECT_EQ(Config::EnvironmentString(), "qa") << "a refused switch stores nothing";
    // A valid name still works after the refusals, so an unknown stored name does not block Config
    // for the rest of the run.
    EXPECT_TRUE(Config::SetEnvironment("test"));
    EXPECT_EQ(Config::DispatcherUrl(), "https://d.test/");
}

// SetUp has reset Config and Start is not called, so there are neither settings nor a preference
// store. Production is selected by default but its addresses are empty, and a custom field can
// still be set and read.
TEST_F(ConfigTest, UseBeforeInitialiseWorksWithEmptySettings) {
    EXPECT_FALSE(Config::IsInitialised());
    EXPECT_EQ(Config::SelectedEnvironment(), "production");
    EXPECT_EQ(Config::DispatcherUrl(), "");
    Config::SetCustomDispatchUrl("https://d.custom/");
    Config::SetCustomEnvironment();
    EXPECT_EQ(Config::DispatcherUrl(), "https://d.custom/");
}

}  // namespace
}  // namespace Lumaro

/*
 * Keeps the deployment settings of the whole process in one State object. Initialise builds a
 * record for each environment and selects one by its stored name; the URL getters then read the
 * selected record, or settings shared by the environments. Switching stores the new name first and
 * then raises the reset events, so that subscribers reconnect with the new values. The custom
 * setters write to both the record and the preferences. State is read and changed without a lock.
 */
#include "foundation/Config.h"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <map>
#include <memory>

#include "platform/Debug.h"

#ifndef LUMARO_APP_VERSION
#define LUMARO_APP_VERSION "0.0.0"
#endif

namespace Lumaro {

namespace {

// Positions in State::environments and kNames; EnvironmentCount, being last, gives the size of
// both.
enum Index { Production, Test, Develop, Staging, Content, Custom, Local, EnvironmentCount };

// Has to keep the order of Index: SetEnvironment turns a position found here into an Index.
constexpr std::array<const char*, EnvironmentCount> kNames = {
    EnvironmentConfig::ProductionKey, EnvironmentConfig::TestKey,    EnvironmentConfig::DevelopKey,
    EnvironmentConfig::StagingKey,    EnvironmentConfig::ContentKey, EnvironmentConfig::CustomKey,
    EnvironmentConfig::LocalKey};

// Backs Config when it is used before Initialise, so nothing dereferences a missing store.
class FallbackPreferences final : public platform::IPreferences {
public:
    bool HasKey(const std::string& key) const override { return mValues.count(key) != 0; }
    int GetInt(const std::string& key, int defaultValue) const override {
        auto it = mValues.find(key);
        // Numbers are kept as text, and atoi gives 0, not the default, for a stored text that is
        // not a number.
        return it == mValues.end() ? defaultValue : std::atoi(it->second.c_str());
    }
    void SetInt(const std::string& key, int value) override { mValues[key] = std::to_string(value); }
    std::string GetString(const std::string& key, const std::string& defaultValue) const override {
        auto it = mValues.find(key);
        return it == mValues.end() ? defaultValue : it->second;
    }
    void SetString(const std::string& key, const std::string& value) override { mValues[key] = value; }
    void DeleteKey(const std::string& key) override { mValues.erase(key); }
    void DeleteAll() override { mValues.clear(); }
    // Nothing to write: the values live as long as this object, which Reset frees.
    void Save() override {}

private:
    std::map<std::string, std::string> mValues;
};

struct State {
    bool initialised = false;
    // Not owned: the object given to Initialise has to outlive its use here, until Reset or
    // another Initialise replaces it.
    platform::IPreferences* preferences = nullptr;
    std::unique_ptr<FallbackPreferences> fallback;
    Settings settings;
    // An empty slot is an environment that the settings do not define.
    std::array<std::optional<EnvironmentConfig>, EnvironmentCount> environments;
    int selected = -1;  // index into environments, -1: none
    std::string gatewayUrl;
    // True once a gateway was stored or set explicitly; it then wins over the gateway of the local
    // environment.
    bool gatewayFromPreference = false;
    // Kept across Reset: the subscribers own their subscriptions.
    std::array<Event<>, 3> resetSteps;
};

// Created on first use, so it can be reached before Initialise. Unlike Ready, it does not check
// that settings are loaded.
State& Raw() {
    static State state;
    return state;
}

// On first use without Initialise, loads empty settings over in-memory preferences, so callers get
// a usable State with empty settings instead of a null pointer. Initialise sets the flag, so the
// error is logged once until the next Reset.
State& Ready() {
    State& s = Raw();
    if (!s.initialised) {
        platform::Debug::LogError("Config: used before Initialise; no deployment settings are loaded");
        s.fallback = std::make_unique<FallbackPreferences>();
        Config::Initialise(*s.fallback, Settings{});
    }
    return s;
}

// Services and accounts come separately because environments share accounts: test, develop and
// staging have their own dispatch, inventory and leaderboard URLs but take the portal, sign-in and
// guest password from the staging accounts.
EnvironmentConfig Make(const char* name, const Settings::Services& services,
                       const Settings::Accounts& accounts, std::optional<std::string> freeCategory,
                       std::optional<std::string> premiumCategory) {
    EnvironmentConfig e;
    e.Name = name;
    e.DispatchUrl = services.dispatchUrl;
    e.InventoryUrl = services.inventoryUrl;
    e.LeaderboardUrl = services.leaderboardUrl;
    e.PortalUrl = accounts.portalUrl;
    e.NotificationRegisterUrl = accounts.notificationRegisterUrl;
    e.AuthUrl = accounts.authUrl;
    e.GuestPassword = accounts.guestPassword;
    e.LeaderboardFreeCategory = std::move(freeCategory);
    e.LeaderboardPremiumCategory = std::move(premiumCategory);
    return e;
}

// Null when no environment is selected. The pointer refers into State, so it must not be kept
// across Initialise or Reset.
const EnvironmentConfig* Selected() {
    State& s = Ready();
    if (s.selected < 0 || !s.environments[s.selected])
        return nullptr;
    return &*s.environments[s.selected];
}

// The member pointer picks which text to copy from the selected record; with no selection the
// result is empty.
std::string Field(std::string EnvironmentConfig::*field) {
    const EnvironmentConfig* e = Selected();
    return e ? e->*field : std::string{};
}

// The dereference relies on Initialise, which Ready guarantees has run and which fills the custom
// slot whatever the settings hold.
EnvironmentConfig& CustomRecord() {
    return *Ready().environments[Custom];
}

// CustomRecord comes first because it goes through Ready, which makes sure that preferences is set
// before Raw() reads it. No reset event is raised: if the custom environment is selected, the
// getters give the new value at once, but connections already open are not told.
void StoreCustom(std::string EnvironmentConfig::*field, const char* key, const std::string& value) {
    CustomRecord().*field = value;
    platform::IPreferences& prefs = *Raw().preferences;
    prefs.SetString(key, value);
    prefs.Save();
}

void ResetConnection() {
    platform::Debug::Log("Config: ResetConnection");
    // The events are raised in the order of the array, so a handler's step decides its turn.
    for (auto& step : Raw().resetSteps)
        step.Raise();
}

void Switch(Index index) {
    State& s = Ready();
    // After Initialise, the local environment is the one that can be missing. The refusal stores
    // nothing and raises no event.
    if (!s.environments[index]) {
        platform::Debug::LogError(fmt::format(
            "Config: the settings define no \"{0}\" environment; the selection is unchanged", kNames[index]));
        return;
    }
    s.selected = index;
    s.preferences->SetString(EnvironmentConfig::EnvironmentKey, kNames[index]);
    s.preferences->Save();
    // Comes last, so handlers that ask Config for a URL get the new environment. Choosing the
    // current environment again also raises the events.
    ResetConnection();
}

}  // namespace

// Steps: build the records; the gateway preference replaces the default gateway; read the stored
// environment, moving every installation to production once (the 3.12.1 hot-fix); select it.
void Config::Initialise(platform::IPreferences& preferences, const Settings& settings) {
    // Uses Raw, because Ready would call back into Initialise while the flag is still false.
    State& s = Raw();
    s.preferences = &preferences;
    s.settings = settings;
    s.initialised = true;

    auto& envs = s.environments;
    envs[Production] = Make(EnvironmentConfig::ProductionKey, settings.production,
                            settings.productionAccounts, "free", "premium");
    envs[Test] = Make(EnvironmentConfig::TestKey, settings.test, settings.stagingAccounts, "free-test",
                      "premium-test");
    envs[Develop] = Make(EnvironmentConfig::DevelopKey, settings.develop, settings.stagingAccounts,
                         "free-dev", "premium-dev");
    envs[Staging] = Make(EnvironmentConfig::StagingKey, settings.staging, settings.stagingAccounts,
                         "free-stg", "premium-stg");
    // The content environment signs in through the production accounts but with its own guest
    // password. It has no leaderboard categories, which the prefix getters report as an absent
    // value.
    Settings::Accounts contentAccounts = settings.productionAccounts;
    contentAccounts.guestPassword = settings.contentGuestPassword;
    envs[Content] =
        Make(EnvironmentConfig::ContentKey, settings.content, contentAccounts, std::nullopt, std::nullopt);

    // Production supplies the default for each custom URL and for the guest password. Defaults are
    // not written to the preferences, so a custom value that was not stored follows the production
    // settings at the next Initialise.
    const EnvironmentConfig& prod = *envs[Production];
    EnvironmentConfig custom;
    custom.Name = EnvironmentConfig::CustomKey;
    custom.DispatchUrl = preferences.GetString(PrefCustomDispatchUrl, prod.DispatchUrl);
    custom.PortalUrl = preferences.GetString(PrefCustomPortalUrl, prod.PortalUrl);
    custom.NotificationRegisterUrl =
        preferences.GetString(PrefCustomNotificationRegisterUrl, prod.NotificationRegisterUrl);
    custom.InventoryUrl = preferences.GetString(PrefCustomInventoryUrl, prod.InventoryUrl);
    custom.AuthUrl = preferences.GetString(PrefCustomAuthUrl, prod.AuthUrl);
    custom.GuestPassword = preferences.GetString(PrefCustomGuestPassword, prod.GuestPassword);
    custom.LeaderboardUrl = preferences.GetString(PrefCustomLeaderboardUrl, prod.LeaderboardUrl);
    custom.LeaderboardFreeCategory = preferences.GetString(PrefCustomLeaderboardFree, "free");
    custom.LeaderboardPremiumCategory = preferences.GetString(PrefCustomLeaderboardPremium, "premium");
    envs[Custom] = std::move(custom);

    if (settings.hasLocal) {
        envs[Local] = Make(EnvironmentConfig::LocalKey, settings.local.services, settings.local.accounts,
                           "free", "premium");
    } else {
        // Clears a record that an earlier Initialise with local settings may have left.
        envs[Local].reset();
    }

    s.gatewayFromPreference = preferences.HasKey(PrefGateWayUrl);
    s.gatewayUrl = s.gatewayFromPreference ? preferences.GetString(PrefGateWayUrl) : settings.gatewayUrl;

    std::string name =
        preferences.GetString(EnvironmentConfig::EnvironmentKey, EnvironmentConfig::ProductionKey);
    // With "test" stored but no hot-fix key, both the stored name and this run's name become
    // production. On the next start the key exists, so a name chosen since then is kept.
    if (!preferences.HasKey(EnvironmentConfig::EnvironmentHotfixKey)) {
        platform::Debug::Log("Config - Hotfix 3.12.1");
        preferences.SetString(EnvironmentConfig::EnvironmentKey, EnvironmentConfig::ProductionKey);
        preferences.SetString(EnvironmentConfig::EnvironmentHotfixKey, "true");
        preferences.Save();
        name = EnvironmentConfig::ProductionKey;
    }

    // Starts from none, so a stored name without a record stays unselected, for example the local
    // one after its settings were removed. There is no fallback to production: the URL getters
    // that read the selected record then give empty text.
    s.selected = -1;
    for (int i = 0; i < EnvironmentCount; ++i) {
        if (envs[i] && envs[i]->Name == name)
            s.selected = i;
    }
    if (s.selected < 0) {
        platform::Debug::LogError(
            fmt::format("Config: no environment is named \"{0}\"; none is selected", name));
    }
}

bool Config::IsInitialised() {
    return Raw().initialised;
}

// Returns to the state before Initialise. The preferences pointer is cleared before the fallback
// it may point to is freed. A later getter that needs settings loads the empty fallback again.
void Config::Reset() {
    State& s = Raw();
    s.initialised = false;
    s.preferences = nullptr;
    s.fallback.reset();
    s.settings = Settings{};
    for (auto& e : s.environments)
        e.reset();
    s.selected = -1;
    s.gatewayUrl.clear();
    s.gatewayFromPreference = false;
}

// Goes through Raw, so subscribing before Initialise neither logs an error nor loads the fallback.
// The step's value is the index into resetSteps and has to lie in 0 to 2.
Subscription Config::OnResetConnection(ResetStep step, std::function<void()> handler) {
    return Raw().resetSteps[static_cast<size_t>(step)].Subscribe(std::move(handler));
}

std::string Config::DispatcherUrl() {
    return Field(&EnvironmentConfig::DispatchUrl);
}
std::string Config::PortalUrl() {
    return Field(&EnvironmentConfig::PortalUrl);
}
std::string Config::NotificationRegisterUrl() {
    return Field(&EnvironmentConfig::NotificationRegisterUrl);
}
std::string Config::InventoryUrl() {
    return Field(&EnvironmentConfig::InventoryUrl);
}
std::string Config::LeaderboardUrl() {
    return Field(&EnvironmentConfig::LeaderboardUrl);
}
std::string Config::AuthUrl() {
    return Field(&EnvironmentConfig::AuthUrl);
}
std::string Config::GuestPassword() {
    return Field(&EnvironmentConfig::GuestPassword);
}

// Absent in two cases: no environment is selected, or the selected one has no category, as with
// content.
std::optional<std::string> Config::LeaderboardFreePrefix() {
    const EnvironmentConfig* e = Selected();
    return e ? e->LeaderboardFreeCategory : std::nullopt;
}

std::optional<std::string> Config::LeaderboardPremiumPrefix() {
    const EnvironmentConfig* e = Selected();
    return e ? e->LeaderboardPremiumCategory : std::nullopt;
}

std::string Config::SelectedEnvironment() {
    const EnvironmentConfig* e = Selected();
    return e ? e->Name : std::string{};
}

std::string Config::PORTAL_V2_RELATIVE_URL() {
    return PortalUrl();
}
// Joined without adding a separator; with no selection, the API part alone is returned.
std::string Config::PORTAL_V2_COMPLETE_API_URL() {
    return PortalUrl() + PORTAL_V2_API;
}

// The order of precedence is an explicitly chosen gateway, then the one of the local environment,
// then the one from the settings. Unlike the other URLs, it does not depend on which non-local
// environment is selected.
std::string Config::GateWayUrl() {
    State& s = Ready();
    // The stand-ins carry their own gateway unless one was chosen explicitly.
    if (!s.gatewayFromPreference && s.selected == Local && !s.settings.local.gatewayUrl.empty()) {
        return s.settings.local.gatewayUrl;
    }
    return s.gatewayUrl;
}

// In the local environment the provider name is appended unchecked, so "apple" gives the base URL
// followed by "/apple". Elsewhere the two known names pick a setting, and an unknown one gives
// empty text.
std::string Config::ExternalSignInUrl(const std::string& provider) {
    State& s = Ready();
    // The stand-ins serve both providers beside the portal.
    if (s.selected == Local && !s.settings.local.baseUrl.empty())
        return s.settings.local.baseUrl + "/" + provider;
    if (provider == "facebook")
        return s.settings.facebookSignInUrl;
    if (provider == "apple")
        return s.settings.appleSignInUrl;
    return {};
}

// Takes effect in all environments, including local, and survives a restart through the
// preferences. It raises no reset event.
void Config::SetGateWayUrl(const std::string& url) {
    State& s = Ready();
    s.gatewayUrl = url;
    s.gatewayFromPreference = true;
    s.preferences->SetString(PrefGateWayUrl, url);
    s.preferences->Save();
}

std::string Config::ContentFilterUrl() {
    return GateWayUrl() + "/cf/v1/";
}

// The stored name, not the selected one: they differ when the stored name matches no record, where
// SelectedEnvironment is empty.
std::string Config::EnvironmentString() {
    return Ready().preferences->GetString(EnvironmentConfig::EnvironmentKey,
                                          EnvironmentConfig::ProductionKey);
}

std::string Config::appVersion() {
    // The build version may carry a fourth (revision) part; the marketing version has three at most.
    std::string version = LUMARO_APP_VERSION;
    size_t pos = 0;
    for (int dots = 0; (pos = version.find('.', pos)) != std::string::npos; ++pos) {
        if (++dots == 3)
            return version.substr(0, pos);
    }
    return version;
}

// This and the custom getters below read the custom record whichever environment is selected.
std::string Config::CustomDispatchUrl() {
    return CustomRecord().DispatchUrl;
}
void Config::SetCustomDispatchUrl(const std::string& v) {
    StoreCustom(&EnvironmentConfig::DispatchUrl, PrefCustomDispatchUrl, v);
}
std::string Config::CustomPortalUrl() {
    return CustomRecord().PortalUrl;
}
void Config::SetCustomPortalUrl(const std::string& v) {
    StoreCustom(&EnvironmentConfig::PortalUrl, PrefCustomPortalUrl, v);
}
std::string Config::CustomNotificationRegisterUrl() {
    return CustomRecord().NotificationRegisterUrl;
}
void Config::SetCustomNotificationRegisterUrl(const std::string& v) {
    StoreCustom(&EnvironmentConfig::NotificationRegisterUrl, PrefCustomNotificationRegisterUrl, v);
}
std::string Config::CustomInventoryUrl() {
    return CustomRecord().InventoryUrl;
}
void Config::SetCustomInventoryUrl(const std::string& v) {
    StoreCustom(&EnvironmentConfig::InventoryUrl, PrefCustomInventoryUrl, v);
}
std::string Config::CustomAuthUrl() {
    return CustomRecord().AuthUrl;
}
void Config::SetCustomAuthUrl(const std::string& v) {
    StoreCustom(&EnvironmentConfig::AuthUrl, PrefCustomAuthUrl, v);
}
std::string Config::CustomGuestPassword() {
    return CustomRecord().GuestPassword;
}
void Config::SetCustomGuestPassword(const std::string& v) {
    StoreCustom(&EnvironmentConfig::GuestPassword, PrefCustomGuestPassword, v);
}
std::string Config::CustomLeaderboardUrl() {
    return CustomRecord().LeaderboardUrl;
}
void Config::SetCustomLeaderboardUrl(const std::string& v) {
    StoreCustom(&EnvironmentConfig::LeaderboardUrl, PrefCustomLeaderboardUrl, v);
}
std::string Config::CustomLeaderboardFreePrefix() {
    // The record holds an optional, so an absent category is shown as empty text.
    return CustomRecord().LeaderboardFreeCategory.value_or("");
}
void Config::SetCustomLeaderboardFreePrefix(const std::string& v) {
    // Written out here because StoreCustom takes a plain string member and this one is optional.
    // CustomRecord again has to run before Raw().preferences is used.
    CustomRecord().LeaderboardFreeCategory = v;
    Raw().preferences->SetString(PrefCustomLeaderboardFree, v);
    Raw().preferences->Save();
}
std::string Config::CustomLeaderboardPremiumPrefix() {
    return CustomRecord().LeaderboardPremiumCategory.value_or("");
}
void Config::SetCustomLeaderboardPremiumPrefix(const std::string& v) {
    CustomRecord().LeaderboardPremiumCategory = v;
    Raw().preferences->SetString(PrefCustomLeaderboardPremium, v);
    Raw().preferences->Save();
}

void Config::SetProductionEnvironment() {
    Switch(Production);
}
void Config::SetTestEnvironment() {
    Switch(Test);
}
void Config::SetDevelopEnvironment() {
    Switch(Develop);
}
void Config::SetStagingEnvironment() {
    Switch(Staging);
}
void Config::SetContentEnvironment() {
    Switch(Content);
}
void Config::SetCustomEnvironment() {
    Switch(Custom);
}
// Has an effect only if the settings given to Initialise had a local part; otherwise Switch logs
// an error and keeps the selection.
void Config::SetLocalEnvironment() {
    Switch(Local);
}

// The name has to match exactly. False means either an unknown name or a known environment without
// a record; Switch leaves the selection alone in the second case, which the comparison afterwards
// detects.
bool Config::SetEnvironment(const std::string& name) {
    for (int i = 0; i < EnvironmentCount; ++i) {
        if (name == kNames[i]) {
            Switch(static_cast<Index>(i));
            return Raw().selected == i;
        }
    }
    return false;
}

std::string Config::PORTAL_V2_AUTHORIZATION() {
    return Ready().settings.portalV2Authorization;
}
std::string Config::DebugAccessCode() {
    return Ready().settings.debugAccessCode;
}
std::string Config::TermsUrl() {
    const std::string& url = Ready().settings.termsUrl;
    // Without a terms URL in the settings, the page is looked for under the selected environment's
    // portal.
    return url.empty() ? PortalUrl() + "/static_pages/terms_of_use" : url;
}
std::string Config::CONTENT_FILTER_AUTHORIZATION() {
    return Ready().settings.contentFilterAuthorization;
}
std::string Config::PORTAL_V2_ORBIT_JOIN() {
    return Ready().settings.portalV2OrbitJoin;
}

// The local value is used only if it is set, so a partly filled local section falls back to the
// shared setting. The push gateway, documents and chat server getters below follow the same rule.
std::string Config::AnalyticsUrl() {
    State& s = Ready();
    if (s.selected == Local && !s.settings.local.analyticsUrl.empty())
        return s.settings.local.analyticsUrl;
    return s.settings.analyticsUrl;
}

std::string Config::PushGatewayUrl() {
    State& s = Ready();
    if (s.selected == Local && !s.settings.local.pushGatewayUrl.empty())
        return s.settings.local.pushGatewayUrl;
    return s.settings.pushGatewayUrl;
}

std::string Config::DocumentsUrl() {
    State& s = Ready();
    if (s.selected == Local && !s.settings.local.documentsUrl.empty())
        return s.settings.local.documentsUrl;
    return s.settings.documentsUrl;
}

std::string Config::DefaultChatServer() {
    State& s = Ready();
    // Both conditions are needed: a chat server given for local must not leak into other
    // environments.
    if (s.selected == Local && !s.settings.local.chatServer.empty())
        return s.settings.local.chatServer;
    return s.settings.chatServer;
}

}  // namespace Lumaro

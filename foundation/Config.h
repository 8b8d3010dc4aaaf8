#pragma once
// The app's static configuration: the selected back-end environment and its service addresses,
// the portal API paths, the leaderboard request formats and a few shared constants.
//
// The app calls Initialise once at start with the preference store and the deployment settings;
// a use before that initialises with empty settings and an in-memory store (and logs an error).
// Main thread only, like the rest of the app's state.
#include <functional>
#include <optional>
#include <string>

#include "foundation/EnvironmentConfig.h"
#include "foundation/Event.h"
#include "foundation/Settings.h"
#include "platform/Preferences.h"

namespace Lumaro {

class Config {
public:
    Config() = delete;

    // --- Set-up ---
    // Builds the environments and selects the stored one (see Config.cpp). `preferences` must
    // outlive every use of Config (or the next Reset).
    static void Initialise(platform::IPreferences& preferences, const Settings& settings);
    static bool IsInitialised();
    // Forgets everything, so the next Initialise behaves like a fresh start (tests, "restarts").
    static void Reset();

    // What an environment switch asks of the rest of the app, in this order. Each component that
    // takes part subscribes at start; the subscription ends with the returned token.
    enum class ResetStep { RefreshPortalToken, DisconnectConnection, ResetPushToken };
    [[nodiscard]] static Subscription OnResetConnection(ResetStep step, std::function<void()> handler);

    // --- The selected environment (empty texts when none is selected) ---
    static std::string DispatcherUrl();
    static std::string PortalUrl();
    static std::string NotificationRegisterUrl();
    static std::string InventoryUrl();
    static std::string LeaderboardUrl();
    static std::string AuthUrl();
    static std::string GuestPassword();
    static std::optional<std::string> LeaderboardFreePrefix();
    static std::optional<std::string> LeaderboardPremiumPrefix();
    // The selected record's name, or empty when the stored name matched no environment.
    static std::string SelectedEnvironment();

    static std::string PORTAL_V2_RELATIVE_URL();
    static std::string PORTAL_V2_COMPLETE_API_URL();

    static std::string GateWayUrl();
    static void SetGateWayUrl(const std::string& url);  // also stores PrefGateWayUrl
    static std::string ContentFilterUrl();

    // The stored preference "environment", or "production" when absent.
    static std::string EnvironmentString();
    // The marketing version text (major.minor.build).
    static std::string appVersion();

    // --- The custom environment; each setter stores its preference at once ---
    static std::string CustomDispatchUrl();
    static void SetCustomDispatchUrl(const std::string& value);
    static std::string CustomPortalUrl();
    static void SetCustomPortalUrl(const std::string& value);
    static std::string CustomNotificationRegisterUrl();
    static void SetCustomNotificationRegisterUrl(const std::string& value);
    static std::string CustomInventoryUrl();
    static void SetCustomInventoryUrl(const std::string& value);
    static std::string CustomAuthUrl();
    static void SetCustomAuthUrl(const std::string& value);
    static std::string CustomGuestPassword();
    static void SetCustomGuestPassword(const std::string& value);
    static std::string CustomLeaderboardUrl();
    static void SetCustomLeaderboardUrl(const std::string& value);
    static std::string CustomLeaderboardFreePrefix();
    static void SetCustomLeaderboardFreePrefix(const std::string& value);
    static std::string CustomLeaderboardPremiumPrefix();
    static void SetCustomLeaderboardPremiumPrefix(const std::string& value);

    // --- Environment switches: select, store the name, reset the connections ---
    static void SetProductionEnvironment();
    static void SetTestEnvironment();
    static void SetDevelopEnvironment();
    static void SetStagingEnvironment();
    static void SetContentEnvironment();
    static void SetCustomEnvironment();
    // Without a "local" section in the settings this logs an error and changes nothing.
    static void SetLocalEnvironment();
    // The switch for an environment name (the command line's --env); false for an unknown name.
    static bool SetEnvironment(const std::string& name);

    // --- Deployment values from the settings ---
    static std::string PORTAL_V2_AUTHORIZATION();
    static std::string CONTENT_FILTER_AUTHORIZATION();
    static std::string DebugAccessCode();  // empty: no debug entry in the profile menu
    static std::string TermsUrl();
    // The browser sign-in base of "facebook" or "apple" ("/authorize", "/token" below it); empty
    // when this deployment has none.
    static std::string ExternalSignInUrl(const std::string& provider);
    static std::string PORTAL_V2_ORBIT_JOIN();
    // The room chat server used when the dispatcher names none.
    static std::string DefaultChatServer();
    // The batch endpoints of the analytics service and the document database of the selected
    // environment; empty when the settings name none.
    static std::string AnalyticsUrl();
    static std::string DocumentsUrl();
    // The desktop push gateway of the selected environment; empty when the settings name none.
    static std::string PushGatewayUrl();

    // --- Constants ---
    static constexpr float RequestTimeout = 20.0f;  // seconds
    static constexpr const char* KEY_AUTHORIZATION = "Authorization";
    static constexpr const char* ETAGKEY = "ETAGKEY";
    static constexpr const char* PrefGateWayUrl = "GatewayUrl";

    // Preference keys of the custom environment ("Leeaderboard_url" is the stored spelling).
    static constexpr const char* PrefCustomDispatchUrl = "DispatchUrl";
    static constexpr const char* PrefCustomPortalUrl = "PortalUrl";
    static constexpr const char* PrefCustomNotificationRegisterUrl = "NotificationRegisterUrl";
    static constexpr const char* PrefCustomInventoryUrl = "InventoryUrl";
    static constexpr const char* PrefCustomAuthUrl = "AuthUrl";
    static constexpr const char* PrefCustomGuestPassword = "GuestPassword";
    static constexpr const char* PrefCustomLeaderboardUrl = "Leeaderboard_url";
    static constexpr const char* PrefCustomLeaderboardFree = "Leaderboard_free";
    static constexpr const char* PrefCustomLeaderboardPremium = "Leaderboard_premium";

    // Portal API paths, appended to PORTAL_V2_COMPLETE_API_URL.
    static constexpr const char* PORTAL_V2_API = "/api/v2";
    static constexpr const char* PORTAL_V2_OAUTH_ACCESS_TOKEN = "/oauth/token";
    static constexpr const char* PORTAL_V2_PLAYER_REGISTER = "/player/register";
    static constexpr const char* PORTAL_V2_PLAYER_REGISTER_NOTIFICATION = "/player/notification_register";
    static constexpr const char* PORTAL_V2_PLAYER_RESEND_CONFIRMATION = "/player/resend_confirmation";
    static constexpr const char* PORTAL_V2_PLAYER_SUMMARY = "/player/summary";
    static constexpr const char* PORTAL_V2_PLAYER_PLAYS = "/player/plays";
    static constexpr const char* PORTAL_V2_REMAP_DEVICE = "/player/remap";
    static constexpr const char* PORTAL_V2_APP_VERSION = "/app_versions";
    static constexpr const char* PORTAL_V2_APP_TRANSLATION = "/get_translation";
    static constexpr const char* PORTAL_V2_VENUE_LOGO = "/venue_logo";
    static constexpr const char* PORTAL_V2_AVATARS = "/avatars";
    static constexpr const char* PORTAL_V2_AVATARS_SUBMIT = "/player/avatar";
    static constexpr const char* PORTAL_V2_NAME_SUBMIT = "/player/name";
    static constexpr const char* PORTAL_V2_CLIENT_CONFIG = "/client_configurations";
    static constexpr const char* PORTAL_V2_ADVERTISER_PROPERTY = "/advertiser_property";
    static constexpr const char* PORTAL_V2_LOYALTY = "/player/loyalty";
    static constexpr const char* PORTAL_V2_LOYALTY_MANIFEST = "/loyalty";
    static constexpr const char* PORTAL_V2_PLAYER_PASSWORD_RESET = "/player/reset_password";
    static constexpr const char* PORTAL_V2_PLAYER_Offers = "/offers";
    static constexpr const char* PORTAL_V2_PLAYER_LEGACY = "/get_legacy_credentials";
    static constexpr const char* PORTAL_V2_NICKNAMES = "/nicknames";
    static constexpr const char* PORTAL_V2_PROFILE = "/player/profile";
    static constexpr const char* PORTAL_V2_IPLOCATION = "/ip_location";
    static constexpr const char* PORTAL_V2_LEADERBOARDS_FILTERS = "/leaders/filters";
    static constexpr const char* PORTAL_V2_LEADERBOARDS_RANKINGS = "/leaders/get_rankings";
    static constexpr const char* PORTAL_V2_LEADERBOARDS_VENUES = "/leaders/venues";
    static constexpr const char* PORTAL_V2_SUGGEST_NAME = "/suggest_nickname";
    static constexpr const char* PORTAL_V2_ORBIT_TERMS = "/static_pages/terms_conditions/orbit";

    // Leaderboard requests relative to LeaderboardUrl, with fmt positional placeholders.
    static constexpr const char* LEADERBOARD_DAILY_FORMAT = "dailywinners/{0}/{1}?season={2}&start_time={3}";
    static constexpr const char* LEADERBOARD_SEASONAL_FORMAT =
        "season/{0}/{1}?season={2}&start_index={3}&id={4}";
    static constexpr const char* LEADERBOARD_USER_RANKING_FORMAT = "season/{0}/{1}?season={2}&id={3}";
    static constexpr const char* LEADERBOARD_WEEKLY_FORMAT =
        "weeklycorrects/{0}/{1}?season={2}&start_time={3}&start_index={4}&id={5}";
    static constexpr const char* LEADERBOARD_SEASON_FORMAT = "season/{0}";
    static constexpr const char* LEADERBOARD_LOGINMERGE_FORMAT = "login?id={0}&device_id={1}";
};

}  // namespace Lumaro

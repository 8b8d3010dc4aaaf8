#pragma once
// One back-end environment: the base addresses of its services, its guest password and its
// leaderboard categories.
#include <optional>
#include <string>

namespace Lumaro {

struct EnvironmentConfig {
    // Environment names, also the values stored under the preference EnvironmentKey.
    static constexpr const char* EnvironmentKey = "environment";
    static constexpr const char* EnvironmentHotfixKey = "environment-hotfix";
    static constexpr const char* ProductionKey = "production";
    static constexpr const char* TestKey = "test";
    static constexpr const char* DevelopKey = "develop";
    static constexpr const char* StagingKey = "staging";
    static constexpr const char* ContentKey = "content";
    static constexpr const char* CustomKey = "custom";
    // The project's stand-in services on this machine.
    static constexpr const char* LocalKey = "local";

    std::string Name;
    std::string DispatchUrl;              // ends with "/"; "app/join/" + code is appended
    std::string PortalUrl;                // no trailing "/"
    std::string NotificationRegisterUrl;  // full address of the device registration endpoint
    std::string InventoryUrl;             // ends with "/"
    std::string LeaderboardUrl;           // ends with "/"
    std::string AuthUrl;                  // token service base, ends with "/"
    std::string GuestPassword;
    // Absent in environments without leaderboards (content).
    std::optional<std::string> LeaderboardFreeCategory;
    std::optional<std::string> LeaderboardPremiumCategory;
};

}  // namespace Lumaro

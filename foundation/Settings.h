#pragma once
// Deployment settings: every value that differs between deployments (service addresses, guest
// passwords, client credentials, the default chat server). They are read from a JSON file at start
// and never compiled in; the format is described in resources/README.md.
#include <string>
#include <string_view>

namespace Lumaro {

struct Settings {
    // The services an environment owns itself.
    struct Services {
        std::string dispatchUrl;     // ends with "/"
        std::string inventoryUrl;    // ends with "/"
        std::string leaderboardUrl;  // ends with "/"
    };
    // The account services (portal, push registration, token service) and their guest password.
    struct Accounts {
        std::string portalUrl;  // no trailing "/"
        std::string notificationRegisterUrl;
        std::string authUrl;  // ends with "/"
        std::string guestPassword;
    };
    // The stand-in services on this machine. Addresses are already resolved against baseUrl.
    struct Local {
        std::string baseUrl;
        Services services;
        Accounts accounts;
        std::string gatewayUrl;      // empty: the deployment's gateway
        std::string chatServer;      // empty: the deployment's chat server
        std::string analyticsUrl;    // empty: the deployment's
        std::string documentsUrl;    // empty: the deployment's
        std::string pushGatewayUrl;  // empty: the deployment's
    };

    Services production, test, develop, staging, content;
    Accounts productionAccounts, stagingAccounts;
    std::string contentGuestPassword;
    std::string gatewayUrl;  // no trailing "/"
    std::string portalV2Authorization;
    std::string contentFilterAuthorization;
    // The profile menu's code for the debug view (empty: that entry stays closed) and the terms of
    // use page (empty: the portal's).
    std::string debugAccessCode;
    std::string termsUrl;
    // The browser sign-in services (empty: no such button).
    std::string facebookSignInUrl;
    std::string appleSignInUrl;
    std::string portalV2OrbitJoin;
    std::string chatServer;
    // Where the debug screen mails the log files.
    std::string logMailbox = "mobile-logs@lumaro.example";
    // Where the support pop-up's requests go, and the service's social pages.
    std::string supportMailbox = "support@lumaro.example";
    std::string facebookPage = "https://www.facebook.com/lumaro";
    std::string instagramPage = "https://www.instagram.com/lumaro";
    std::string twitterPage = "https://twitter.com/lumaro";
    // The batch endpoints of the analytics service and the document database; empty: events are
    // kept in the outbox and not sent.
    std::string analyticsUrl;
    std::string documentsUrl;
    // The desktop's push gateway (token issue and message stream); empty: no push messages.
    std::string pushGatewayUrl;
    bool hasLocal = false;
    Local local;

    // Reads and checks a settings file. On failure `settings` is left unchanged and
    // `errorMessage` says what is wrong (never quoting a value from the file).
    static bool LoadFromFile(const std::string& path, Settings& settings, std::string& errorMessage);
    // The same for a JSON text; `origin` names it in error messages.
    static bool LoadFromText(std::string_view text, Settings& settings, std::string& errorMessage,
                             std::string_view origin = "settings");
};

}  // namespace Lumaro

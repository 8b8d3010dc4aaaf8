#pragma once
// The account screens on the desktop window: sign-in, registration, the forgotten password, the
// guest's name and the introduction's registration pages, with the login bridge behind them and a
// busy indicator over the views while a request runs.
//
//   auto& accounts = Desktop::Accounts::AddAccountScreens(ui, {...});  // before ui.Start()
#include <functional>
#include <memory>
#include <string>

#include "accounts/AuthController.h"
#include "accounts/AvatarsDataSource.h"
#include "accounts/LoginBridge.h"
#include "accounts/Nicknames.h"
#include "accounts/Portal.h"
#include "accounts/SignInViews.h"
#include "accounts/UserManager.h"
#include "analytics/AnalyticsManager.h"
#include "platform/HttpClient.h"
#include "platform/Preferences.h"
#include "platform/Task.h"

namespace Lumaro::Desktop {
class DesktopUI;
}

namespace Lumaro::Desktop::Accounts {

struct AccountServices {
    Client::Authentication::AuthController& auth;
    Client::Networking::Portal& portal;
    Client::Users::UserManager& users;
    Client::IAnalyticsManager& analytics;
    platform::IPreferences& preferences;
    std::function<bool()> connectedToRoomBus;
    Client::Screens::ExternalSignIn external{};           // either may be empty
    Client::Users::ContentFilter* filter = nullptr;       // none: no custom names
    Client::Users::AvatarsDataSource* avatars = nullptr;  // none: no profile screens
    std::function<void(const std::string&)> openUrl{};
    std::function<void()> disconnectRoom{};
    // For the browser sign-in of Facebook and Apple (none: their buttons are hidden).
    platform::IHttpClient* http = nullptr;
    platform::Scheduler* scheduler = nullptr;
};

class AccountScreens {
public:
    virtual ~AccountScreens() = default;
    virtual Client::Authentication::LoginBridge& Bridge() = 0;
};

// Registers the screens with the window's view manager; the window's UI keeps them.
AccountScreens& AddAccountScreens(DesktopUI& ui, AccountServices services);

}  // namespace Lumaro::Desktop::Accounts

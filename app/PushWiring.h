#pragma once
// Push messages in the window app: the desktop's gateway client behind the platform's push
// messaging, the registration service (the token registered for the signed-in player, removed at
// sign-out), each message with a notification part shown through the desktop's notification
// service (a click on it hands the message over again as opened), and the offers tab's marker.
// The stream opens again at once when the network comes back.
#include <memory>
#include <string>

#include "app/WindowApp.h"
#include "desktop/DesktopUI.h"
#include "foundation/Config.h"
#include "game_host/LanguageManager.h"
#include "offers/MyStuffView.h"
#include "platform/Debug.h"
#include "platform/NetworkResume.h"
#include "platform/linux/GatewayPushMessaging.h"
#include "platform/linux/GioPushNotifications.h"
#include "push/MyStuffNotifications.h"
#include "push/PushNotificationService.h"

namespace Lumaro::App {

struct PushWiring {
    PushWiring(const AppCore& core, Desktop::DesktopUI& ui, Offers::MyStuffView& offers)
        : messaging(core.http, core.loop.Tasks(),
                    platform::linux_impl::GatewayPushMessaging::Options{Config::PushGatewayUrl()}),
          service(Notifications::PushNotificationService::Collaborators{
              core.http, messaging, core.users, &core.auth, core.analytics,
              [] { return Client::LanguageManager::GetCurrentLocale(); },
              [] { return Config::NotificationRegisterUrl(); }}),
          shown([this](const std::string& id) { messaging.Open(id); }) {
        auto& users = core.users;
        auto& views = ui.Manager();
        myStuff = std::make_unique<Notifications::MyStuffNotifications>(
            Notifications::MyStuffNotifications::Collaborators{
                core.preferences, Notifications::PushNotificationService::OnPushNotificationReceived(),
                &core.auth.OnLoggedOut,
                [&views] { return views.CurrentView && views.CurrentView->ViewType == UI::Type::MyStuff; },
                [&users] { return users.IsLoggedIn(); }, [&offers] { offers.Refresh(); },
                [&views] { views.Select(UI::Type::MyStuff); },
                [&ui](bool on) {
                    auto& button = ui.TabBar().Button(UI::Tab::MyStuff);
                    if (button.Marked() != on)
                        platform::Debug::Log(std::string("App: the offers tab marker is ") +
                                             (on ? "shown" : "hidden"));
                    button.SetMarked(on);
                }});
        offers.OnMyStuffOpen = [this] { myStuff->OnMyStuffOpen(); };
        received = Notifications::PushNotificationService::OnPushNotificationReceived().Subscribe(
            [this](const std::string&, const platform::PushMessage& message) {
                if (!message.notificationOpened)
                    shown.Show(message);
            });
        reset =
            Config::OnResetConnection(Config::ResetStep::ResetPushToken, [this] { service.ResetToken(); });
        if (Config::PushGatewayUrl().empty()) {
            platform::Debug::Log("App: no push gateway in the settings; no push messages");
        } else if (messaging.Start() && core.networkResume) {
            // A stream that broke with the network opens again as soon as it is back.
            resumed = core.networkResume->Listen(
                [this](const std::string& reason) { messaging.ReconnectNow(reason); });
        }
    }

    platform::linux_impl::GatewayPushMessaging messaging;
    Notifications::PushNotificationService service;
    platform::linux_impl::GioPushNotifications shown;
    std::unique_ptr<Notifications::MyStuffNotifications> myStuff;
    Subscription received, reset;
    platform::INetworkResume::Listening resumed;
};

}  // namespace Lumaro::App

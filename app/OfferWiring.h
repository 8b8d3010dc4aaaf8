/*
 * Adapts the app core to what the offers views need, and runs the show reminders and banners
 * beside them. OfferServicesFor mostly builds callbacks that query the portal and the user when
 * called, so a sign-in or token change is picked up without rebuilding the views. OfferReminders
 * registers its local notifications with the frame loop for as long as it lives. The core's
 * components must outlive both.
 */
#pragma once
// The offers views' collaborators, taken from the app's core components.
#include <memory>
#include <vector>

#include "accounts/Portal.h"
#include "accounts/RemoteConfig.h"
#include "accounts/UserManager.h"
#include "app/WindowApp.h"
#include "desktop/offers/BannerViews.h"
#include "desktop/offers/OfferViews.h"
#include "foundation/Config.h"
#include "foundation/Log.h"
#include "native_bridge/INativeBridge.h"
#include "offers/InAppNotifications.h"
#include "platform/Clock.h"
#include "platform/linux/GioLocalNotifications.h"

namespace Lumaro::App {

inline Desktop::OfferServices OfferServicesFor(const AppCore& core, Client::Native::INativeBridge& native,
                                               const UI::TextSource& text) {
    auto& portal = core.portal;
    auto& users = core.users;
    auto* log = core.registry.Find<Client::Log>();
    const Settings defaults;
    // If the core has no settings, a default-constructed set supplies the support mailbox and the
    // social pages.
    const Settings& settings = core.settings ? *core.settings : defaults;
    Desktop::OfferServices s{core.analytics,
                             native,
                             core.loop.MainThread(),
                             core.preferences,
                             platform::SystemClock::Instance(),
                             text};
    s.requestOffers = [&portal](Client::Networking::WebRequestCallBack done) {
        portal.GetMyOffersAsync(std::move(done));
    };
    s.fetchPicture = [&portal](const std::string& url, auto done) {
        portal.GetImageAsync(url, [done](const platform::HttpResponse* response, bool ok) {
            // Failure hands over a null picture with a reason: the response's error text, or "no
            // answer" when there was no response.
            if (!ok || !response) {
                done(nullptr, response ? response->error : std::string("no answer"));
                return;
            }
            done(std::make_shared<const std::vector<uint8_t>>(response->body.begin(), response->body.end()),
                 "");
        });
    };
    s.portalUrl = [] { return Config::PortalUrl(); };
    // Read on each call; an empty string means there are no credentials.
    s.accessToken = [&users] {
        const auto* c = users.Credentials();
        return c ? c->AccessToken : std::string();
    };
    s.uid = [&users] { return users.Uid(); };
    s.isLoggedIn = [&users] { return users.IsLoggedIn(); };
    s.userEmail = [&users] { return users.CurrentUser().Email(); };
    s.country = [&users] { return users.Location() ? users.Location()->Country : std::string(); };
    s.appVersion = Config::appVersion();
    s.osDescription = core.osVersion;
    s.writeLogToDisk = [log] {
        if (log)
            log->WriteToDisk();
    };
    s.logFiles = [log] { return log ? log->GetFiles() : std::vector<std::string>{}; };
    // Passes on only success or failure; the response's details are dropped.
    s.sendEmail = [&portal](const std::string& to, const std::string& subject, const std::string& body,
                            const std::vector<std::string>& files, std::function<void(bool)> done) {
        portal.SendEmailAsync(std::vector<std::string>{to}, std::nullopt, subject, body, files,
                              [done](const platform::HttpResponse*, bool ok) { done(ok); });
    };
    s.supportMailbox = settings.supportMailbox;
    s.socialPages = {settings.facebookPage, settings.instagramPage, settings.twitterPage};
    s.scheduler = &core.loop.Tasks();
    s.persistentDataPath = core.paths.persistentDataPath;
    return s;
}

// The show reminders (kept in the preference store, shown through the desktop's notification
// service while the app runs) and the in-app banners.
struct OfferReminders {
    // The loop is given the address of local, so this object must stay where it was built. Without
    // a RemoteConfig instance there is no scheduler, but the notifications and banners still
    // exist.
    OfferReminders(const AppCore& core, Desktop::DesktopWindow& window)
        : loop(core.loop),
          local(core.preferences, platform::SystemClock::Instance()),
          banners(Desktop::AddBannerViews(window)) {
        loop.Add(&local);
        if (auto* config = RemoteConfig::Instance()) {
            scheduler = std::make_unique<Notifications::InAppNotifications>(
                Notifications::InAppNotifications::Collaborators{
                    local, platform::SystemClock::Instance(), config->OnRemoteConfigReceived,
                    [config](const std::string& group) { return config->GetRemoteConfig(group); }});
        }
    }
    // Runs before the members are destroyed, so the loop lets go of local while it is still alive.
    ~OfferReminders() { loop.Remove(&local); }
    platform::FrameLoop& loop;
    platform::linux_impl::GioLocalNotifications local;
    std::unique_ptr<Desktop::BannerViews> banners;
    // Declared after local, which it is given, and so destroyed before it.
    std::unique_ptr<Notifications::InAppNotifications> scheduler;
};

}  // namespace Lumaro::App

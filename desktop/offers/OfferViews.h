#pragma once
// The GTK views of the offers area: the MyStuff list, the offer page in its own web view (in the
// game view's web session, so the portal's cookies are shared), and the support and socials
// pop-ups, each beside its portable presenter.
//
//   auto offers = Desktop::RegisterOfferViews(ui, window, services);  // before ui.Start()
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analytics/AnalyticsManager.h"
#include "native_bridge/INativeBridge.h"
#include "offers/MyStuffOfferView.h"
#include "offers/MyStuffView.h"
#include "offers/SocialsPopup.h"
#include "offers/SupportPopup.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "platform/Task.h"
#include "platform/TaskController.h"

namespace platform::gtk {
class GtkWebView;
}

namespace Lumaro::Desktop {

class DesktopUI;
class DesktopWindow;

struct OfferServices {
    Client::IAnalyticsManager& analytics;
    Client::Native::INativeBridge& native;
    platform::TaskController& tasks;
    platform::IPreferences& preferences;
    const platform::IClock& clock;
    UI::TextSource text;
    Offers::MyStuffView::OffersRequest requestOffers{};
    Offers::MyStuffView::PictureFetch fetchPicture{};
    std::function<std::string()> portalUrl{};
    std::function<std::string()> accessToken{};
    std::function<std::string()> uid{};
    std::function<bool()> isLoggedIn{};
    std::function<std::string()> userEmail{};
    std::function<std::string()> country{};
    std::string appVersion{};
    std::string osDescription{};
    std::function<void()> writeLogToDisk{};
    std::function<std::vector<std::string>()> logFiles{};
    Offers::SupportPopup::EmailSender sendEmail{};
    std::string supportMailbox{};
    Offers::SocialsPopup::Pages socialPages{};
    // The socials pop-up's share of the screen: the screenshot goes to the data folder and is
    // taken on the frame loop's scheduler. Without a scheduler the pop-up has no share buttons.
    platform::Scheduler* scheduler = nullptr;
    std::string persistentDataPath{};
    bool developmentBuild = false;
};

class OfferViews {
public:
    virtual ~OfferViews() = default;
    virtual Offers::MyStuffView& MyStuff() = 0;
    virtual Offers::MyStuffOfferView& OfferPage() = 0;
    virtual Offers::SupportPopup& Support() = 0;
    virtual Offers::SocialsPopup& Socials() = 0;
    virtual platform::gtk::GtkWebView& OfferWebView() = 0;
};

// Builds the views and registers their presenters with the UI's manager.
std::unique_ptr<OfferViews> RegisterOfferViews(DesktopUI& ui, DesktopWindow& window, OfferServices services);

}  // namespace Lumaro::Desktop

#pragma once
// The app's screens on the desktop window: each screen's portable presenter (ui/) beside its GTK
// view, the view manager, the real dialog controller and forced-upgrade view, and the tab bar.
//
//   Desktop::DesktopUI ui(window, loop, login, text);
//   ui.SetJoinHandler(...);                   // the channel list's join entry
//   ui.AddDebugView(services, options);       // needs the portal and the log: added later
//   ui.Start();                               // initialises the manager, shows the initial view
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/leaderboards/LeaderboardViews.h"
#include "platform/FrameLoop.h"
#include "platform/Preferences.h"
#include "ui/AppViews.h"
#include "ui/DebugView.h"
#include "ui/DialogController.h"
#include "ui/ForceUpgradeView.h"
#include "ui/IForceUpgradeView.h"
#include "ui/ImageDownloader.h"
#include "ui/SimpleViews.h"
#include "ui/TabBarWidget.h"
#include "ui/Translate.h"
#include "ui/ViewManagerV2.h"

namespace Lumaro::Desktop {

class DesktopWindow;

class DesktopUI final : public platform::IFrameListener {
public:
    struct Services {
        platform::IPreferences& preferences;
        std::function<std::string()> nickname;           // the current user's, "" when none
        std::function<bool()> connectedToRoomBus;        // status at or past ConnectedToRMB
        std::function<void()> openNotificationSettings;  // may be empty
        std::string imageCacheFolder{};                  // pictures kept between runs; "": memory only
        // A list name or a custom one, approved or still waiting for the content filter (the
        // intro's skip rule); empty: a display nickname is there.
        std::function<bool()> hasNickname{};
    };
    DesktopUI(DesktopWindow& window, platform::FrameLoop& loop, UI::ILoginGate& login, UI::TextSource text,
              Services services);
    ~DesktopUI() override;
    DesktopUI(const DesktopUI&) = delete;
    DesktopUI& operator=(const DesktopUI&) = delete;

    void SetJoinHandler(std::function<void(const std::string& code)> join);
    // Pictures of every view (desktop/PictureSurface.h): one cache for the window, and the fetch
    // the app sets (the portal's picture request). ImageFetch() follows a later SetImageFetch.
    void SetImageFetch(UI::ImageDownloader::Fetch fetch);
    UI::ImageCache& Images() { return mImages; }
    UI::ImageDownloader::Fetch ImageFetch();
    void SetStatusText(const std::string& text);

    // The debug view's collaborators other than its screen and the dialogs.
    struct DebugServices {
        std::function<std::optional<UI::DebugView::TokenState>()> credentials;
        std::function<void()> refreshPortalToken;
        std::function<void()> writeLogToDisk;
        std::function<std::vector<std::string>()> logFiles;
        std::function<void(const std::string&, const std::string&, const std::string&,
                           const std::vector<std::string>&, UI::DebugView::SendEmailCallback)>
            sendEmail;
        std::function<void()> clearNotificationChannel;
    };
    void AddDebugView(DebugServices services, UI::DebugView::Options options);

    // The Leaderboard tab's views on the leaderboard service.
    Leaderboards::Screens& AddLeaderboardViews(Leaderboards::Collaborators collaborators);
    Leaderboards::Screens* LeaderboardScreens() { return mLeaderboards.get(); }

    // Initialises the manager and shows the initial view (once).
    void Start();
    void Update(float dt) override;

    UI::ViewManagerV2& Manager() { return mManager; }
    // The input events of control `id` (its id in the view's layout) of a view, raised from the
    // control's real input; null when the view or the control is unknown. A view's own events are
    // its element's (Manager().Find(type)->Events()).
    UI::ElementEvents* ControlEvents(UI::Type view, const std::string& id);
    UI::IDialogController& Dialogs();
    UI::IForceUpgradeView& ForceUpgrade();
    UI::DebugView* Debug() { return mDebug.get(); }
    UI::TabBarWidget& TabBar();
    DesktopWindow& Window() { return mWindow; }
    const UI::TextSource& Text() const { return mText; }
    // Keeps an area's screens (added with its registration function) until the window's UI goes.
    void Keep(std::shared_ptr<void> screens) { mKept.push_back(std::move(screens)); }

    // Screenshot names: the view type names of the elements that can be shown, and showing one
    // ("Dialog" shows a sample dialog over the channel list). False for an unknown name.
    std::vector<std::string> ScreenNames() const;
    bool ShowScreen(const std::string& name);
    // No slide or clip runs on the current view or any open element.
    bool Settled();

    struct Views;

private:
    void SyncChrome();
    DesktopWindow& mWindow;
    platform::FrameLoop& mLoop;
    UI::TextSource mText;
    Services mServices;
    UI::ImageCache mImages;
    std::shared_ptr<UI::ImageDownloader::Fetch> mImageFetch = std::make_shared<UI::ImageDownloader::Fetch>();
    UI::ViewManagerV2 mManager;
    std::unique_ptr<Views> mViews;
    std::unique_ptr<UI::DebugView> mDebug;
    std::vector<std::shared_ptr<void>> mKept;
    std::unique_ptr<Leaderboards::Screens> mLeaderboards;
    bool mStarted = false;
    UI::UIElement* mShownTop = nullptr;
    Subscription mTranslations;
};

}  // namespace Lumaro::Desktop

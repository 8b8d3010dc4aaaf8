#pragma once
// The joining screens on the desktop: the play screen (replacing the plain channel list), the
// at-home screen with the camera overlay and the room screen with its chat panel.
//
//   auto joining = Desktop::RegisterJoiningViews(window, ui.Manager(), ui.Dialogs(), ui.TabBar(),
//                                                preferences, services);
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "chat/ChatController.h"
#include "joining/ChannelConnectView.h"
#include "joining/ChannelsView.h"
#include "joining/LMLiveView.h"
#include "joining/QRScanner.h"
#include "platform/FrameLoop.h"
#include "platform/Preferences.h"
#include "ui/DialogController.h"
#include "ui/TabBarWidget.h"
#include "ui/ViewManagerV2.h"

namespace Lumaro::Desktop {

class DesktopWindow;

struct JoiningServices {
    Joining::JoinFunction join;
    Lumaro::Event<>* remoteConfigReceived = nullptr;
    std::function<std::optional<Joining::ChannelsView::ConfigGroup>(const std::string&)> remoteConfig;
    std::function<std::optional<std::string>()> nickname;
    Lumaro::Event<const std::string&>* nicknameChanged = nullptr;
    std::function<Joining::ChannelConnectView::Room()> room;
    std::function<void()> disconnect;
    std::function<void(const std::string&, Leaderboard::LeaderboardService::GetSeasonsCallback)> getSeasons;
    std::function<void(const std::string&, Leaderboard::LeaderboardService::PlayerRankingCallback)>
        userRanking;
    bool chatEnabled = false;
    std::function<void()> wake;                 // a frame from another thread (the chat reader)
    platform::IQRDecoder* qrDecoder = nullptr;  // none: no scanning
};

class JoiningViews {
public:
    virtual ~JoiningViews() = default;
    virtual Joining::ChannelsView& Channels() = 0;
    virtual Joining::ChannelConnectView& Room() = 0;
    virtual Joining::LMLiveView& Live() = 0;
    virtual Chat::ChatController& Chat() = 0;
    virtual Joining::QRScanner* Scanner() = 0;
    // The camera's latest picture on the overlay (RGB rows, main thread).
    virtual void ShowCameraFrame(const unsigned char* rgb, int width, int height, int stride) = 0;
};

// Builds the three screens and registers them with `manager`; the play screen takes the place
// of the channel list registered before it.
std::unique_ptr<JoiningViews> RegisterJoiningViews(DesktopWindow& window, platform::FrameLoop& loop,
                                                   UI::ViewManagerV2& manager, UI::IDialogController& dialogs,
                                                   UI::TabBarWidget& tabBar,
                                                   platform::IPreferences& preferences,
                                                   JoiningServices services);

}  // namespace Lumaro::Desktop

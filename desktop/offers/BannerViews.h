#pragma once
// The in-app banners' GTK form: a column at the top of the pop-up layer, one revealer per
// banner sliding down on "enter" and up on "exit".
#include <memory>

#include "ui/NotificationManager.h"

namespace Lumaro::Desktop {

class DesktopWindow;

class BannerViews {
public:
    virtual ~BannerViews() = default;
    virtual UI::NotificationManager& Manager() = 0;
};

// Creates the banners' container and the app's notification manager on it.
std::unique_ptr<BannerViews> AddBannerViews(DesktopWindow& window);

}  // namespace Lumaro::Desktop

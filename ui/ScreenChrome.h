#pragma once
// The app's chrome a screen drives: the tab bar and the user header, each optional, so a screen
// can be built and tested without them.
#include <functional>
#include <string>

#include "ui/TabBarWidget.h"

namespace Lumaro::UI {

struct ScreenChrome {
    TabBarWidget* tabBar = nullptr;
    std::function<void(const std::string&)> setDynamicText;  // the header's text
    std::function<void(bool)> toggleAvatarActive;            // the header's avatar
    std::function<void(bool)> toggleBackActive;              // the header's back button

    void SelectTab(Tab tab) const {
        if (tabBar)
            tabBar->SelectTab(tab);
    }
    void SetDynamicText(const std::string& text) const {
        if (setDynamicText)
            setDynamicText(text);
    }
    void ToggleAvatarActive(bool on) const {
        if (toggleAvatarActive)
            toggleAvatarActive(on);
    }
    void ToggleBackActive(bool on) const {
        if (toggleBackActive)
            toggleBackActive(on);
    }
};

}  // namespace Lumaro::UI

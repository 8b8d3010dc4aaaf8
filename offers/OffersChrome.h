#pragma once
// The app's chrome the offers screens drive: the tab bar and the user header, each optional.
#include <functional>
#include <string>

#include "ui/TabBarWidget.h"

namespace Lumaro::Offers {

struct OffersChrome {
    UI::TabBarWidget* tabBar = nullptr;
    std::function<void(const std::string&)> setDynamicText;  // the header's text
    std::function<void(bool)> toggleAvatarActive;            // the header's avatar

    void SelectMyStuffTab() const {
        if (tabBar)
            tabBar->SelectTab(UI::Tab::MyStuff);
    }
    void SetDynamicText(const std::string& text) const {
        if (setDynamicText)
            setDynamicText(text);
    }
    void ToggleAvatarActive(bool on) const {
        if (toggleAvatarActive)
            toggleAvatarActive(on);
    }
};

}  // namespace Lumaro::Offers

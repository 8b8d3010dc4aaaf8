#pragma once
// The socials pop-up offered after a game: links to the service's social pages and a switch to
// stop showing it.
#include <array>
#include <functional>
#include <string>

#include "native_bridge/INativeBridge.h"
#include "platform/Preferences.h"
#include "ui/PopupV2.h"

namespace Lumaro::Offers {

class SocialsPopup final : public UI::PopupV2 {
public:
    static constexpr const char* DontShowPrefKey = "SOCIALS:DONTSHOW:POPUP";

    struct Pages {
        std::string Path_Facebook;
        std::string Path_Instagram;
        std::string Path_Twitter;
    };

    SocialsPopup(UI::IElementSurface& surface, platform::IPreferences& preferences,
                 Client::Native::INativeBridge& native, Pages pages, std::function<void(bool)> setToggle,
                 UI::IDimLayer* dim = nullptr);

    void Initialize() override;
    // True when the preference is absent or not 0.
    static bool ShouldShowPopup(const platform::IPreferences& preferences);
    // 0 Facebook, 1 Instagram, 2 Twitter.
    void SocialOnClick(int social);
    // `on`: the "don't show again" toggle's new state.
    void ToggleValueChanged(bool on);

private:
    platform::IPreferences& mPreferences;
    Client::Native::INativeBridge& mNative;
    Pages mPages;
    std::function<void(bool)> mSetToggle;
};

}  // namespace Lumaro::Offers

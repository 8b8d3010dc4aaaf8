#pragma once
// The socials pop-up offered after a game: links to the service's social pages, a share of the
// screen and a switch to stop showing it.
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "native_bridge/INativeBridge.h"
#include "native_bridge/SocialShare.h"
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

    // Builds the screen's share when the pop-up opens; it is dropped, with its screenshot, when
    // the pop-up closes. Without one the share buttons do nothing.
    using ShareFactory = std::function<std::unique_ptr<Client::Native::SocialShare>()>;
    void SetShareFactory(ShareFactory factory) { mShareFactory = std::move(factory); }

    void Initialize() override;
    void Enter() override;
    void Exit() override;
    // True when the preference is absent or not 0.
    static bool ShouldShowPopup(const platform::IPreferences& preferences);
    // 0 Facebook, 1 Instagram, 2 Twitter.
    void SocialOnClick(int social);
    // Shares a picture of the screen: 0 Facebook, 1 Instagram, 2 Twitter.
    void ShareOnClick(int social);
    Client::Native::SocialShare* Share() const { return mShare.get(); }
    // `on`: the "don't show again" toggle's new state.
    void ToggleValueChanged(bool on);

private:
    platform::IPreferences& mPreferences;
    Client::Native::INativeBridge& mNative;
    Pages mPages;
    std::function<void(bool)> mSetToggle;
    ShareFactory mShareFactory;
    std::unique_ptr<Client::Native::SocialShare> mShare;
};

}  // namespace Lumaro::Offers

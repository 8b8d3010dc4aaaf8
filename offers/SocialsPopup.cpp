/*
 * Opens the three social pages and shares a picture of the screen, with one stored number deciding
 * if the pop-up is offered again. The share object lives from Enter to Exit, so ShareOnClick has
 * something to act on only in between. ToggleValueChanged writes the number that ShouldShowPopup
 * reads, and Initialize sets the toggle from it.
 */
#include "offers/SocialsPopup.h"

#include "platform/Debug.h"

namespace Lumaro::Offers {

SocialsPopup::SocialsPopup(UI::IElementSurface& surface, platform::IPreferences& preferences,
                           Client::Native::INativeBridge& native, Pages pages,
                           std::function<void(bool)> setToggle, UI::IDimLayer* dim)
    : UI::PopupV2(UI::Type::Socials, surface, dim),
      mPreferences(preferences),
      mNative(native),
      mPages(std::move(pages)),
      mSetToggle(std::move(setToggle)) {}

bool SocialsPopup::ShouldShowPopup(const platform::IPreferences& preferences) {
    return !preferences.HasKey(DontShowPrefKey) || preferences.GetInt(DontShowPrefKey, 1) != 0;
}

void SocialsPopup::Initialize() {
    UI::PopupV2::Initialize();
    if (mSetToggle)
        mSetToggle(!ShouldShowPopup(mPreferences));
}

void SocialsPopup::Enter() {
    UI::PopupV2::Enter();
    // A second Enter without an Exit between them keeps the share already built.
    if (!mShare && mShareFactory)
        mShare = mShareFactory();
}

void SocialsPopup::Exit() {
    UI::PopupV2::Exit();
    mShare.reset();
}

void SocialsPopup::ShareOnClick(int social) {
    if (!mShare)
        return;
    switch (social) {
        case 0:
            mShare->OnFacebookShareImageClick();
            break;
        case 1:
            mShare->OnInstagramShareImageClick();
            break;
        case 2:
            mShare->OnTwitterShareImageClick();
            break;
        default:
            platform::Debug::LogError("Invalid social is selected in SocialsPopup");
    }
}

void SocialsPopup::ToggleValueChanged(bool on) {
    // The stored number is the opposite of the toggle: on stores 0, which ShouldShowPopup reads as
    // don't show.
    mPreferences.SetInt(DontShowPrefKey, on ? 0 : 1);
    mPreferences.Save();
}

void SocialsPopup::SocialOnClick(int social) {
    const std::array<const std::string*, 3> pages{&mPages.Path_Facebook, &mPages.Path_Instagram,
                                                  &mPages.Path_Twitter};
    // Checked before indexing: 0 to 2 pass, while -1 or 3 is logged and opens nothing.
    if (social < 0 || social >= static_cast<int>(pages.size())) {
        platform::Debug::LogError("Invalid social is selected in SocialsPopup");
        return;
    }
    mNative.OpenUrl(*pages[social]);
}

}  // namespace Lumaro::Offers

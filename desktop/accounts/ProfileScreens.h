#pragma once
// The GTK forms of the profile screens: the header, the avatar picker, the profile menu with the
// extended profile form, the profile editor and the loyalty card.
#include <gtk/gtk.h>

#include <memory>

#include "accounts/AvatarViews.h"
#include "accounts/AvatarsDataSource.h"
#include "accounts/ProfileViews.h"
#include "accounts/RegistrationForm.h"
#include "platform/Clock.h"
#include "ui/Translate.h"

namespace Lumaro::Desktop {
class DesktopUI;
}

namespace Lumaro::Desktop::Accounts {

struct ProfileServices {
    Client::Users::UserManager& users;
    Client::Authentication::AuthController& auth;
    Client::Networking::Portal& portal;
    Client::Users::AvatarsDataSource& avatars;
    Client::IAnalyticsManager& analytics;
    std::function<void(const std::string&)> openUrl;
    std::function<void()> disconnectRoom;
};

class ProfileScreens {
public:
    virtual ~ProfileScreens() = default;
    virtual Client::Screens::UserWidget& Header() = 0;
};

// Registers the profile screens with the window's view manager.
std::unique_ptr<ProfileScreens> MakeProfileScreens(DesktopUI& ui, ProfileServices services);

// A picture from encoded bytes through GdkTexture, refusing what the header check refuses; null
// when it does not decode.
GdkTexture* DecodePicture(const std::string& bytes);

}  // namespace Lumaro::Desktop::Accounts

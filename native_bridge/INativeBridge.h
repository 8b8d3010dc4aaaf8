#pragma once
// The app's calls to the phone's own services that the game host and the offer pages need: the
// device locale, the system calendar and the system browser. On a phone these go to the app's
// companion library; the desktop implementation serves the same calls on Linux.
//
// Main thread only.
#include <string>

namespace Lumaro::Client::Native {

class INativeBridge {
public:
    virtual ~INativeBridge() = default;

    // The device's locale code in lower case ("en", "fr-ca"); "en" when the platform names none.
    virtual std::string GetCurrentLocale() = 0;

    // Hands the address of a calendar file to the platform, which shows its own confirmation with
    // the four already-translated texts and adds the event. Nothing comes back.
    virtual void SaveCalenderEventFromUrl(const std::string& url, const std::string& title,
                                          const std::string& cancelTitle, const std::string& successMessage,
                                          const std::string& okTitle) = 0;

    // Opens an http or https address in the system browser; false (and nothing opened) for any other
    // address or when no browser could be started.
    virtual bool OpenUrl(const std::string& url) = 0;
};

// Whether `url` is an absolute http or https address (scheme compared ignoring case) with a host.
bool IsWebUrl(const std::string& url);

}  // namespace Lumaro::Client::Native

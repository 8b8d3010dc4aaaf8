#pragma once
// The native bridge on a Linux desktop: the locale from the process's locale environment, the
// browser through a launcher program (xdg-open by default), started without a shell with the
// address as its only argument. A calendar file is opened in the browser too, which offers it to
// the desktop's calendar.
#include <functional>
#include <string>

#include "native_bridge/INativeBridge.h"

namespace Lumaro::Client::Native {

class DesktopNativeBridge final : public INativeBridge {
public:
    struct Options {
        // The program that opens an address; empty: addresses are only logged.
        std::string BrowserCommand = "xdg-open";
        // Reads an environment variable; default: getenv.
        std::function<std::string(const char* name)> Environment;
    };

    DesktopNativeBridge() : DesktopNativeBridge(Options{}) {}
    explicit DesktopNativeBridge(Options options);

    std::string GetCurrentLocale() override;
    void SaveCalenderEventFromUrl(const std::string& url, const std::string& title,
                                  const std::string& cancelTitle, const std::string& successMessage,
                                  const std::string& okTitle) override;
    bool OpenUrl(const std::string& url) override;

    // "fr_CA.UTF-8" -> "fr-ca"; "C", "POSIX" and empty give "".
    static std::string LocaleFromPosix(const std::string& value);

private:
    Options mOptions;
};

}  // namespace Lumaro::Client::Native

#pragma once
// The companion library's side of the plugin calls on a Linux desktop: network facts from GIO's
// network monitor, the locale and the calendar from the desktop bridge, the machine's maker from
// the firmware tables, memory warnings from GIO's memory monitor (sent to the event receiver as
// the phone's side would), cookies set and removed in the web view's store. Calls the desktop has
// no answer for (carrier, Wi-Fi names, reading cookies: the store answers later, and the wrapper
// must answer now) fail as a bridge call fails, so each wrapper gives its default.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "native_bridge/DesktopNativeBridge.h"
#include "native_bridge/Plugins.h"
#include "native_bridge/SocialShare.h"
#include "platform/WebView.h"

namespace Lumaro::Client::Native {

class DesktopCompanion final : public IStaticBridge {
public:
    // `bridge` and `events` must outlive the companion; memory warnings reach `events` on the
    // main loop (GLib's default context).
    DesktopCompanion(DesktopNativeBridge& bridge, NativeEventHandler& events);
    ~DesktopCompanion() override;

    // Sharing on the desktop: the picture handed to `share` (the service's name, the text, the
    // picture's path); the message box of the share calls to `dialog`. Without a share handler no
    // service counts as available.
    using ShareHandler = std::function<void(const std::string& service, const std::string& text,
                                            const std::string& imagePath)>;
    void SetShareHandler(ShareHandler share) { mShare = std::move(share); }
    void SetDialogHandler(std::function<void(const std::string& message, const std::string& ok)> dialog) {
        mDialog = std::move(dialog);
    }

    // The store the cookie calls go to (the app's web views share it); none: they fail.
    void SetCookieStore(platform::IWebViewCookieStore* cookies) { mCookies = cookies; }

    BridgeValue CallStatic(const std::string& className, const std::string& method,
                           const std::vector<std::string>& args) override;

private:
    struct Monitors;
    DesktopNativeBridge& mBridge;
    NativeEventHandler& mEvents;
    std::unique_ptr<Monitors> mMonitors;
    platform::IWebViewCookieStore* mCookies = nullptr;
    ShareHandler mShare;
    std::function<void(const std::string&, const std::string&)> mDialog;
};

// A cookie as a page's "Set-Cookie" would give it ("name=value; Path=/; Max-Age=60; Secure");
// none without a name. `now` is the time Max-Age counts from (Unix seconds).
std::optional<platform::WebViewCookie> ParseCookieText(const std::string& text, int64_t now);

}  // namespace Lumaro::Client::Native

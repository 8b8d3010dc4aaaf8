/*
 * Answers the plugin wrappers' static calls, picked by class and method name, and passes
 * low-memory signals on to the event receiver. CallStatic runs down a chain of tests: a match
 * returns a value, or monostate when there is nothing to tell, and whatever falls through reaches
 * the throw at the end. The cookie store and the share and dialog handlers are optional; until
 * they are set, the calls that need them fail by the same throw.
 */
#include "native_bridge/DesktopCompanion.h"

#include <gio/gio.h>

#include <cctype>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "native_bridge/INativeBridge.h"
#include "platform/Debug.h"
#include "platform/Text.h"

namespace Lumaro::Client::Native {

namespace {

std::string Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return std::string(text);
}

// "Wed, 21 Oct 2026 07:28:00 GMT"
std::optional<int64_t> ParseHttpDate(const std::string& text) {
    std::tm tm{};
    std::istringstream in(text);
    // Day and month names are English whatever locale the process has set, so the stream must not
    // follow the global one.
    in.imbue(std::locale::classic());
    in >> std::get_time(&tm, "%a, %d %b %Y %H:%M:%S");
    if (in.fail())
        return std::nullopt;
    // The fields are UTC, so timegm and not mktime, which would apply the local zone; the trailing
    // GMT is left unread. The example above gives 1792567680.
    return static_cast<int64_t>(timegm(&tm));
}

}  // namespace

// The first part must hold the name and value; the rest are attributes, and unknown ones are
// skipped. The value starts after the first '=', so "a=b=c" gives the name a and the value b=c.
// With now 1000, "id=7; Max-Age=60" expires at 1060.
std::optional<platform::WebViewCookie> ParseCookieText(const std::string& text, int64_t now) {
    const auto parts = platform::Split(text, ';');
    if (parts.empty())
        return std::nullopt;
    const size_t eq = parts[0].find('=');
    platform::WebViewCookie cookie;
    if (eq == std::string::npos || (cookie.name = Trimmed(std::string_view(parts[0]).substr(0, eq))).empty())
        return std::nullopt;
    cookie.value = Trimmed(std::string_view(parts[0]).substr(eq + 1));
    std::optional<int64_t> maxAge;
    for (size_t i = 1; i < parts.size(); ++i) {
        const size_t at = parts[i].find('=');
        // A flag such as Secure has no '=': at is then npos, and substr takes the whole part as
        // the key.
        const std::string key = platform::ToLowerAscii(Trimmed(std::string_view(parts[i]).substr(0, at)));
        const std::string value =
            at == std::string::npos ? "" : Trimmed(std::string_view(parts[i]).substr(at + 1));
        if (key == "path" && value.starts_with('/'))
            cookie.path = value;
        else if (key == "domain")
            cookie.domain = value;
        else if (key == "max-age") {
            // A Max-Age that is no number leaves maxAge as it was, so Expires can still count. The
            // last readable Max-Age wins, but the first readable Expires.
            if (auto seconds = platform::ParseInt32(value))
                maxAge = now + *seconds;
        } else if (key == "expires" && !cookie.expires)
            cookie.expires = ParseHttpDate(value);
        else if (key == "secure")
            cookie.secure = true;
        else if (key == "httponly")
            cookie.httpOnly = true;
        else if (key == "samesite") {
            for (const char* policy : {"Strict", "Lax", "None"})
                if (platform::EqualsIgnoreCase(value, policy))
                    cookie.sameSite = policy;
        }
    }
    if (maxAge)  // Max-Age wins over Expires
        cookie.expires = maxAge;
    return cookie;
}

struct DesktopCompanion::Monitors {
    GMemoryMonitor* memory = nullptr;
    gulong warning = 0;
};

DesktopCompanion::DesktopCompanion(DesktopNativeBridge& bridge, NativeEventHandler& events)
    : mBridge(bridge), mEvents(events), mMonitors(std::make_unique<Monitors>()) {
    mMonitors->memory = g_memory_monitor_dup_default();
    if (mMonitors->memory) {
        // The signal's user data is the event receiver itself, not the companion. The plus turns
        // the lambda into the plain function pointer that G_CALLBACK casts.
        mMonitors->warning = g_signal_connect(
            mMonitors->memory, "low-memory-warning",
            G_CALLBACK(+[](GMemoryMonitor*, GMemoryMonitorWarningLevel, gpointer data) {
                static_cast<NativeEventHandler*>(data)->SendMessage("OnMemoryWarningReceived", std::nullopt);
            }),
            &mEvents);
    }
}

DesktopCompanion::~DesktopCompanion() {
    if (mMonitors->memory) {
        // Disconnect before giving up the reference: the default monitor is shared and may live
        // on, and a later signal would then use a receiver that may be gone.
        g_signal_handler_disconnect(mMonitors->memory, mMonitors->warning);
        g_object_unref(mMonitors->memory);
    }
}

BridgeValue DesktopCompanion::CallStatic(const std::string& className, const std::string& method,
                                         const std::vector<std::string>& args) {
    if (className == NetworkUtils::CLASS) {
        if (method == "isWiFiConnected") {
            // The desktop cannot tell Wi-Fi from a cable: a usable network counts.
            GNetworkMonitor* monitor = g_network_monitor_get_default();
            // Local connectivity means no route to the wider internet, so it counts as not
            // connected; limited and portal networks still pass.
            return monitor && g_network_monitor_get_network_available(monitor) &&
                   g_network_monitor_get_connectivity(monitor) != G_NETWORK_CONNECTIVITY_LOCAL;
        }
        if (method == "isSmartNetworkSwitchEnabled" || method == "isSmartNetworkSwitchSettingAvailable" ||
            method == "isBuildVersion6_0")
            return false;
        if (method == "hasRequiredPermission")
            return true;
        if (method == "getDeviceManufacturer") {
            std::ifstream in("/sys/class/dmi/id/sys_vendor");
            std::string vendor;
            std::getline(in, vendor);
            while (!vendor.empty() && std::isspace(static_cast<unsigned char>(vendor.back())))
                vendor.pop_back();
            // An unreadable file and a blank one both end here. Monostate is no string, so
            // GetDeviceManufacturer gives nullopt without an error in the log.
            if (vendor.empty())
                return std::monostate{};
            return vendor;
        }
        if (method == "lockWiFi" || method == "showWiFiSettings" || method == "showNotificationSettings" ||
            method == "requestRequiredPermission" || method == "bindTrafficToWifi")
            return std::monostate{};  // nothing to do on a desktop; the wrapper logged the request
    }
    if (className == WebUtilsWrapper::LANGUAGE_CLASS && method == "_GetCurrentLocale")
        return mBridge.GetCurrentLocale();
    // The count is checked before the arguments are indexed; another count falls through to the
    // throw.
    if (className == WebUtilsWrapper::CALENDAR_CLASS && method == "_SaveCalenderEvent" && args.size() == 5) {
        mBridge.SaveCalenderEventFromUrl(args[0], args[1], args[2], args[3], args[4]);
        return std::monostate{};
    }
    if (className == WebUtilsWrapper::COOKIES_CLASS && mCookies) {
        if (method == "_SetCookie" && args.size() == 2) {
            // The key is the address the cookie belongs to, as the phone's cookie manager takes it.
            auto cookie = ParseCookieText(args[1], static_cast<int64_t>(std::time(nullptr)));
            if (!IsWebUrl(args[0]) || !cookie)
                throw BridgeException("not a cookie of a web address");
            const std::string name = cookie->name;
            // The result may come after this call has returned, so the callback holds its own copy
            // of the name.
            mCookies->SetCookie(args[0], *cookie, [name](bool ok) {
                if (!ok)
                    platform::Debug::LogWarning("DesktopCompanion: the web view refused the cookie " + name);
            });
            return std::monostate{};
        }
        if (method == "_RemoveAllCookies") {
            mCookies->DeleteAllCookies([](bool ok) {
                if (!ok)
                    platform::Debug::LogWarning("DesktopCompanion: the web view kept its cookies");
            });
            return std::monostate{};
        }
    }
    if (className == SocialShareWrapper::CLASS) {
        for (const char* service : {"Facebook", "Twitter", "Instagram"}) {
            // Names are built from the service, as in _isFacebookAvailable and
            // _shareFacebookImageWithText. One handler serves all three, so they are available
            // together or not at all.
            if (method == std::string("_is") + service + "Available")
                return static_cast<bool>(mShare);
            if (method == std::string("_share") + service + "ImageWithText" && args.size() == 2 && mShare) {
                mShare(service, args[0], args[1]);
                return std::monostate{};
            }
        }
        if (method == "ShowDialog" && args.size() == 2 && mDialog) {
            mDialog(args[0], args[1]);
            return std::monostate{};
        }
    }
    // The helpers in Plugins.cpp catch this, log it and use their fallback, so a new method needs
    // a branch above before it can answer.
    throw BridgeException("the desktop has no " + className + "." + method);
}

}  // namespace Lumaro::Client::Native

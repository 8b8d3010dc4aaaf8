#pragma once
// The small wrappers through which the app reaches the phone's own services: each is a static
// call of a named class and method of the companion library over the bridge. A bridge failure is
// logged and the wrapper's default returned; the few answers that need no bridge (the local
// address, the screen size, the advertising identifier) and the fixed answers of other phone
// systems live here too. The messages the companion sends back arrive at NativeEventHandler.
//
//   Plugins::SetBridge(&companion);   // once, by the app
//   std::string locale = WebUtilsWrapper::GetCurrentLocale();
//
// Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "foundation/Event.h"

namespace Lumaro::Client::Native {

// What a bridge call carries back.
using BridgeValue = std::variant<std::monostate, bool, int32_t, std::string, std::vector<std::string>>;

// The bridge's own failure (an unknown class or method, a companion that throws).
class BridgeException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IStaticBridge {
public:
    virtual ~IStaticBridge() = default;
    // Calls `method` of `className` with `args`; throws BridgeException on a failure.
    virtual BridgeValue CallStatic(const std::string& className, const std::string& method,
                                   const std::vector<std::string>& args) = 0;
};

namespace Plugins {
// The bridge every wrapper calls; none: every call fails (and gives its default).
void SetBridge(IStaticBridge* bridge);
IStaticBridge* Bridge();
}  // namespace Plugins

struct NetworkUtils {
    static constexpr const char* CLASS = "lumaro.networkutils.NetworkUtils";
    static bool IsSmartNetworkSwitchEnabled();
    static bool DoesSmartNetworkSwitchSettingExist();
    static bool IsWiFiConnected();
    static void LockWiFi();
    static void ShowWiFiSettings();
    static void ShowNotificationSettings();
    static bool IsAndroid6_0();
    static std::optional<std::string> GetDeviceManufacturer();
    static std::optional<std::vector<std::string>> GetConnectedWiFiDetails();
    static bool HasRequiredPermission();
    static void RequestRequiredPermission();
    static void BindAllTrafficToWifi();
};

struct CarrierInfoWrapper {
    static constexpr const char* CLASS = "lumaro.carrierinfo.Manager";
    static std::string GetAndroidNetworkOperator();
    static std::string GetCarrierName();
    static std::string GetISOCountryCode();
    static std::string GetNetworkCode();  // decimal text, "0" on failure
    static std::string GetCountryCode();
};

struct AndroidAdvertisingIdInfo {
    std::string adId;
    bool isLimitAdTrackingEnabled = false;
};

struct WebUtilsWrapper {
    static constexpr const char* NETWORK_CLASS = "lumaro.webutils.Network";
    static constexpr const char* COOKIES_CLASS = "lumaro.webutils.Cookies";
    static constexpr const char* LANGUAGE_CLASS = "lumaro.webutils.LanguageManager";
    static constexpr const char* CALENDAR_CLASS = "lumaro.webutils.CalendarEventViewer";

    static std::string GetSSID();
    static void SetCookie(const std::string& key, const std::string& val);
    static std::string GetCookies(const std::string& url);
    static void RemoveAllCookies();
    static std::string GetCurrentLocale();  // lower case, "en" on failure
    static void SaveAndroidCalenderEventFromUrl(const std::string& url, const std::string& title,
                                                const std::string& cancelTitle,
                                                const std::string& successMessage,
                                                const std::string& oKTitle);
    static void SaveIPhoneCalenderEventFromUrl(const std::string&, const std::string&, const std::string&,
                                               const std::string&, const std::string&) {}
    static void SaveWP8CalenderEventFromUrl(const std::string&) {}

    // The first IPv4 address of the interfaces in the system's order (loopback included);
    // "0.0.0.0" when there is none.
    static std::string GetLocalIPAddress();
    // The screen's size in pixels, from the source the desktop sets (0, 0 without one).
    static std::pair<float, float> GetScreenPointSize();
    static void SetScreenSizeSource(std::function<std::pair<float, float>()> source);
    // The advertising identifier: "0" when the player opted out of personalised ads.
    static void GetMobileAdvertiserId(std::function<void(const std::string& id)> callback);
    // Where the identifier comes from; none: the platform has none (answered as opted out).
    static void SetAdvertisingIdSource(
        std::function<void(std::function<void(std::optional<AndroidAdvertisingIdInfo>)>)> source);
};

// Fixed answers of another phone system.
struct iOSInfo {
    static std::string GetDeviceModel() { return {}; }
    static const std::string& GetiOSVersion();
    static bool isIPadMini();
    static bool isIPad4Gen();
    // 167 for an iPad mini, else `screenDpi`.
    static float dpi(float screenDpi);
};

struct QuickActionItem {
    std::string id, iconName, localizedTitle, localizedSubtitle;
};
struct QuickActionsiOSPlugin {
    static void UpdateiOSQuickActions(const std::vector<QuickActionItem>&) {}
};
struct MemoryWarningPlugin {
    static void Subscribe() {}
};
struct UtilWrapper {
    static void StartBeacon(const std::vector<std::string>& uuids, const std::string& beacon_found_title,
                            const std::string& beacon_found_message, const std::string& beacon_exit_title,
                            const std::string& beacon_exit_message, int notification_mute_time);
};

// "k=v; k2 = v2" -> {k: v, k2: v2}: pieces split at ';' then '=', kept when they split into exactly
// two parts with a non-blank key, both trimmed. None for an absent or blank text.
std::optional<std::map<std::string, std::string>> ConvertStringToDictionary(
    const std::optional<std::string>& text);

// The receiver of the companion's messages, by name with one text argument (or none).
class NativeEventHandler {
public:
    static constexpr const char* NAME = "NativeEventHandler";

    Lumaro::Event<const std::optional<AndroidAdvertisingIdInfo>&> onAndroidAdvertiserInfoReceived;
    Lumaro::Event<const std::string&> onAnalyticsLogEvent;
    Lumaro::Event<const std::string&> oniOSQuickActionItemSelected;
    Lumaro::Event<> onMemoryWarning;  // the desktop's own listeners (the bridge's handler only logs)

    // False for a message name nobody handles (logged).
    bool SendMessage(const std::string& name, const std::optional<std::string>& argument);

    // The advertising message's text as a record; none when it carries no id and flag.
    static std::optional<AndroidAdvertisingIdInfo> ParseAdvertisingInfo(
        const std::optional<std::string>& text);
};

}  // namespace Lumaro::Client::Native

/*
 * Gives the app typed calls over one process-wide bridge: a wrapper names a class and method, and
 * the helpers Call, CallOptional and CallVoid turn a failed bridge call into a log line and a
 * default. In the other direction SendMessage takes a message by name, parses its text where
 * needed and raises the matching event. The bridge pointer and the sources for the screen size and
 * advertising id are plain globals, to be set before the calls that use them and on the same
 * thread.
 */
#include "native_bridge/Plugins.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

#include "platform/Debug.h"
#include "platform/Text.h"

namespace Lumaro::Client::Native {

namespace {

// Not owned here: whoever sets it must clear or replace it before the bridge is destroyed. While
// it is null, calls through the helpers log an error and give their defaults.
IStaticBridge* gBridge = nullptr;
std::function<std::pair<float, float>()> gScreenSize;
std::function<void(std::function<void(std::optional<AndroidAdvertisingIdInfo>)>)> gAdvertisingId;

// The call's answer, or `fallback` when the bridge fails or answers with another type.
template <class T>
T Call(const char* className, const char* method, T fallback, const std::vector<std::string>& args = {}) {
    try {
        if (!gBridge)
            throw BridgeException("no native bridge");
        const BridgeValue value = gBridge->CallStatic(className, method, args);
        // The type must match exactly. An answer of another type, monostate included, gives the
        // fallback without a log line, while a BridgeException is logged.
        if (const T* v = std::get_if<T>(&value))
            return *v;
        return fallback;
    } catch (const BridgeException& e) {
        platform::Debug::LogError(std::string(className) + "." + method + ": " + e.what());
        return fallback;
    }
}

void CallVoid(const char* className, const char* method, const std::vector<std::string>& args = {}) {
    try {
        if (!gBridge)
            throw BridgeException("no native bridge");
        // The answer is dropped. A BridgeException ends here as a log line; other exceptions go on
        // to the caller.
        gBridge->CallStatic(className, method, args);
    } catch (const BridgeException& e) {
        platform::Debug::LogError(std::string(className) + "." + method + ": " + e.what());
    }
}

// For calls without a natural default: nullopt stands for a failure and for an answer of another
// type alike.
template <class T>
std::optional<T> CallOptional(const char* className, const char* method) {
    try {
        if (!gBridge)
            throw BridgeException("no native bridge");
        const BridgeValue value = gBridge->CallStatic(className, method, {});
        if (const T* v = std::get_if<T>(&value))
            return *v;
        return std::nullopt;
    } catch (const BridgeException& e) {
        platform::Debug::LogError(std::string(className) + "." + method + ": " + e.what());
        return std::nullopt;
    }
}

std::string Trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    // begin was found, so a last character exists too. " a b " has begin 1 and last 3, and 3 - 1 +
    // 1 keeps the three characters "a b".
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

}  // namespace

void Plugins::SetBridge(IStaticBridge* bridge) {
    gBridge = bridge;
}
IStaticBridge* Plugins::Bridge() {
    return gBridge;
}

// --- NetworkUtils

bool NetworkUtils::IsSmartNetworkSwitchEnabled() {
    return Call<bool>(CLASS, "isSmartNetworkSwitchEnabled", false);
}
bool NetworkUtils::DoesSmartNetworkSwitchSettingExist() {
    return Call<bool>(CLASS, "isSmartNetworkSwitchSettingAvailable", false);
}
bool NetworkUtils::IsWiFiConnected() {
    // A failing bridge counts as connected here, while the smart switch questions above fall back
    // to false.
    return Call<bool>(CLASS, "isWiFiConnected", true);
}
void NetworkUtils::LockWiFi() {
    platform::Debug::Log("NetworkUtils: acquiring WiFi lock");
    CallVoid(CLASS, "lockWiFi");
}
void NetworkUtils::ShowWiFiSettings() {
    platform::Debug::Log("NetworkUtils: showing WiFi settings");
    CallVoid(CLASS, "showWiFiSettings");
}
void NetworkUtils::ShowNotificationSettings() {
    platform::Debug::Log("NetworkUtils: showing App Notification settings");
    CallVoid(CLASS, "showNotificationSettings");
}
bool NetworkUtils::IsAndroid6_0() {
    return Call<bool>(CLASS, "isBuildVersion6_0", false);
}
std::optional<std::string> NetworkUtils::GetDeviceManufacturer() {
    return CallOptional<std::string>(CLASS, "getDeviceManufacturer");
}
std::optional<std::vector<std::string>> NetworkUtils::GetConnectedWiFiDetails() {
    // DesktopCompanion has no branch for this method, so on the desktop the call throws and the
    // result is nullopt.
    return CallOptional<std::vector<std::string>>(CLASS, "getConnectedWiFiDetails");
}
bool NetworkUtils::HasRequiredPermission() {
    return Call<bool>(CLASS, "hasRequiredPermission", true);
}
void NetworkUtils::RequestRequiredPermission() {
    platform::Debug::Log("NetworkUtils: requesting WRITE_SETTINGS permission");
    CallVoid(CLASS, "requestRequiredPermission");
}
void NetworkUtils::BindAllTrafficToWifi() {
    platform::Debug::Log("NetworkUtils: binding all traffic to WiFi");
    CallVoid(CLASS, "bindTrafficToWifi");
}

// --- CarrierInfoWrapper

std::string CarrierInfoWrapper::GetAndroidNetworkOperator() {
    return Call<std::string>(CLASS, "_getNetworkOperator", "");
}
std::string CarrierInfoWrapper::GetCarrierName() {
    return Call<std::string>(CLASS, "_getNetworkOperatorName", "");
}
std::string CarrierInfoWrapper::GetISOCountryCode() {
    return Call<std::string>(CLASS, "_getNetworkCountryIso", "");
}
std::string CarrierInfoWrapper::GetNetworkCode() {
    // The bridge answers with a number, so a failure reads "0" here and not the empty string of
    // the getters above.
    return std::to_string(Call<int32_t>(CLASS, "_getNetworkCode", 0));
}
std::string CarrierInfoWrapper::GetCountryCode() {
    return std::to_string(Call<int32_t>(CLASS, "_getCountryCode", 0));
}

// --- WebUtilsWrapper

std::string WebUtilsWrapper::GetSSID() {
    return Call<std::string>(NETWORK_CLASS, "_GetSSID", "");
}
void WebUtilsWrapper::SetCookie(const std::string& key, const std::string& val) {
    CallVoid(COOKIES_CLASS, "_SetCookie", {key, val});
}
std::string WebUtilsWrapper::GetCookies(const std::string& url) {
    return Call<std::string>(COOKIES_CLASS, "_GetCookies", "", {url});
}
void WebUtilsWrapper::RemoveAllCookies() {
    CallVoid(COOKIES_CLASS, "_RemoveAllCookies");
}
std::string WebUtilsWrapper::GetCurrentLocale() {
    std::string locale = Call<std::string>(LANGUAGE_CLASS, "_GetCurrentLocale", "en");
    // Lowers the case whatever the bridge answered, so callers need not. tolower is undefined for
    // a negative char, hence the unsigned parameter.
    std::transform(locale.begin(), locale.end(), locale.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return locale;
}
void WebUtilsWrapper::SaveAndroidCalenderEventFromUrl(const std::string& url, const std::string& title,
                                                      const std::string& cancelTitle,
                                                      const std::string& successMessage,
                                                      const std::string& oKTitle) {
    platform::Debug::Log("WebUtilsWrapper: SaveAndroidCalenderEventFromUrl: url (" + url + ")");
    // DesktopCompanion takes this call with exactly five arguments and reads them by position, so
    // keep the count and order.
    CallVoid(CALENDAR_CLASS, "_SaveCalenderEvent", {url, title, cancelTitle, successMessage, oKTitle});
}

std::string WebUtilsWrapper::GetLocalIPAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return "0.0.0.0";
    std::string found = "0.0.0.0";
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface can be listed without an address, so the pointer is tested before the
        // family is read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        const uint32_t host = ntohl(in->sin_addr.s_addr);
        // Unicast only: not the unspecified, broadcast or multicast ranges.
        if (host == 0 || host == 0xffffffffu || (host >> 28) == 0xe)
            continue;
        char text[INET_ADDRSTRLEN];
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
            found = text;
            // Leaves the loop, not the function, so the list is still freed below. The first
            // address that passes wins.
            break;
        }
    }
    ::freeifaddrs(list);
    return found;
}

std::pair<float, float> WebUtilsWrapper::GetScreenPointSize() {
    return gScreenSize ? gScreenSize() : std::pair<float, float>{0, 0};
}
void WebUtilsWrapper::SetScreenSizeSource(std::function<std::pair<float, float>()> source) {
    gScreenSize = std::move(source);
}

void WebUtilsWrapper::SetAdvertisingIdSource(
    std::function<void(std::function<void(std::optional<AndroidAdvertisingIdInfo>)>)> source) {
    gAdvertisingId = std::move(source);
}

void WebUtilsWrapper::GetMobileAdvertiserId(std::function<void(const std::string& id)> callback) {
    if (!callback) {
        platform::Debug::LogError("WebUtilsWrapper: Callback must not be null.");
        return;
    }
    // Holds a copy of the callback, since a source may answer after this function has returned.
    // Missing info and limited tracking both give "0".
    auto answer = [callback](std::optional<AndroidAdvertisingIdInfo> info) {
        if (!info || info->isLimitAdTrackingEnabled) {
            platform::Debug::Log(
                "WebUtilsWrapper: User has enabled 'Opt out of Ads Personalization' in their Google "
                "settings...");
            callback("0");
            return;
        }
        callback(info->adId);
    };
    // Without a source the callback runs before this function returns, so callers must cope with
    // both timings.
    if (gAdvertisingId)
        gAdvertisingId(answer);
    else
        answer(std::nullopt);
}

// --- Other systems

const std::string& iOSInfo::GetiOSVersion() {
    static const std::string version = "0.0";
    return version;
}

namespace {
// A model matches when the number after the prefix is above minimum: with "iPad2," and 4,
// "iPad2,5" is true and "iPad2,4" false.
bool ModelAbove(const std::string& model, const std::string& prefix, int minimum) {
    if (model.rfind(prefix, 0) != 0)
        return false;
    try {
        // stoi throws when no digits follow or the number is too large; both count as no match.
        return std::stoi(model.substr(prefix.size())) > minimum;
    } catch (const std::exception&) {
        return false;
    }
}
}  // namespace

bool iOSInfo::isIPadMini() {
    return ModelAbove(GetDeviceModel(), "iPad2,", 4);
}
bool iOSInfo::isIPad4Gen() {
    return ModelAbove(GetDeviceModel(), "iPad3,", 3);
}
float iOSInfo::dpi(float screenDpi) {
    return isIPadMini() ? 167.0f : screenDpi;
}

void UtilWrapper::StartBeacon(const std::vector<std::string>&, const std::string&, const std::string&,
                              const std::string&, const std::string&, int) {
    platform::Debug::LogError("UtilWrapper: Android Not Supported");
}

// --- Messages from the companion

std::optional<std::map<std::string, std::string>> ConvertStringToDictionary(
    const std::optional<std::string>& text) {
    // Blank text gives nullopt, but text without a usable pair, such as "abc", gives an empty map.
    if (!text || Trim(*text).empty())
        return std::nullopt;
    std::map<std::string, std::string> map;
    for (const std::string& piece : platform::Split(Trim(*text), ';')) {
        const auto parts = platform::Split(piece, '=');
        // A piece needs exactly one '=': "x=a=b" splits into three and is skipped.
        if (parts.size() != 2 || Trim(parts[0]).empty())
            continue;
        // A repeated key keeps its last value: "a=1;a=2" gives 2.
        map[Trim(parts[0])] = Trim(parts[1]);
    }
    return map;
}

std::optional<AndroidAdvertisingIdInfo> NativeEventHandler::ParseAdvertisingInfo(
    const std::optional<std::string>& text) {
    const auto map = ConvertStringToDictionary(text);
    // Both keys must be there, which also keeps the at calls below from throwing.
    if (!map || !map->count("id") || !map->count("isLimitAdTrackingEnabled"))
        return std::nullopt;
    return AndroidAdvertisingIdInfo{map->at("id"), map->at("isLimitAdTrackingEnabled") == "True"};
}

bool NativeEventHandler::SendMessage(const std::string& name, const std::optional<std::string>& argument) {
    if (name == "OnAndroidAdvertisingIdInfoReceived") {
        platform::Debug::Log("WebUtilsEventHandler: OnAndroidAdvertisingIdInfoReceived:" +
                             argument.value_or(""));
        // Text that does not parse still raises the event, with nullopt, so a listener learns that
        // no id came.
        onAndroidAdvertiserInfoReceived.Raise(ParseAdvertisingInfo(argument));
    } else if (name == "LogLocationPermissionEvent") {
        platform::Debug::Log("LogLocationPermissionEvent is called");
        onAnalyticsLogEvent.Raise(argument.value_or(""));
    } else if (name == "OnQuickActionItemSelected") {
        oniOSQuickActionItemSelected.Raise(argument.value_or(""));
    } else if (name == "OnMemoryWarningReceived") {
        platform::Debug::LogWarning("MemoryWarningPlugin.OnMemoryWarningReceived");
        onMemoryWarning.Raise();
    } else {
        platform::Debug::LogWarning(std::string(NAME) + ": no handler for the message " + name);
        // False tells the sender that the name is unknown; true says nothing about whether a
        // listener was there.
        return false;
    }
    return true;
}

}  // namespace Lumaro::Client::Native

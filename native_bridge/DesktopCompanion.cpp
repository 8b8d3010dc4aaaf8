#include "native_bridge/DesktopCompanion.h"

#include <gio/gio.h>

#include <cctype>
#include <fstream>

#include "platform/Debug.h"

namespace Lumaro::Client::Native {

struct DesktopCompanion::Monitors {
    GMemoryMonitor* memory = nullptr;
    gulong warning = 0;
};

DesktopCompanion::DesktopCompanion(DesktopNativeBridge& bridge, NativeEventHandler& events)
    : mBridge(bridge), mEvents(events), mMonitors(std::make_unique<Monitors>()) {
    mMonitors->memory = g_memory_monitor_dup_default();
    if (mMonitors->memory) {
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
    if (className == WebUtilsWrapper::CALENDAR_CLASS && method == "_SaveCalenderEvent" && args.size() == 5) {
        mBridge.SaveCalenderEventFromUrl(args[0], args[1], args[2], args[3], args[4]);
        return std::monostate{};
    }
    if (className == SocialShareWrapper::CLASS) {
        for (const char* service : {"Facebook", "Twitter", "Instagram"}) {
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
    throw BridgeException("the desktop has no " + className + "." + method);
}

}  // namespace Lumaro::Client::Native

/*
 * Checks the wrappers against two companions: a table that shows the defaults on failure and the
 * exact calls sent, and the desktop companion, which answers from the machine and the web view's
 * cookie store. Other tests hand text directly to the message handler and the cookie parser. The
 * bridge and the advertising source are shared by the whole process, so tests that set them clear
 * them again before they end.
 */
#include "native_bridge/Plugins.h"

#include <gtest/gtest.h>

#include "native_bridge/DesktopCompanion.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ScriptedWebView.h"

namespace Lumaro::Client::Native {
namespace {

// A companion that answers from a table and records the calls; anything else fails as the bridge
// fails.
struct TableBridge final : IStaticBridge {
    // Keyed by "class.method"; the arguments play no part in finding an answer.
    std::map<std::string, BridgeValue> answers;
    std::vector<std::string> calls;
    // The call is recorded before the lookup, so failed calls appear in the list too, as
    // "class.method" followed by the arguments with a space before each.
    BridgeValue CallStatic(const std::string& c, const std::string& m,
                           const std::vector<std::string>& args) override {
        std::string call = c + "." + m;
        for (const auto& a : args)
            call += " " + a;
        calls.push_back(call);
        const auto it = answers.find(c + "." + m);
        if (it == answers.end())
            throw BridgeException("unknown");
        return it->second;
    }
};

// Clears the bridge at the end of the scope, so that later tests do not call a dead local. Declare
// it after the companion it points to, so that it is destroyed first.
struct WithBridge {
    explicit WithBridge(IStaticBridge* b) { Plugins::SetBridge(b); }
    ~WithBridge() { Plugins::SetBridge(nullptr); }
};

// The table starts empty, so every wrapper call in the first half throws inside the bridge. The
// defaults are not uniform: Wi-Fi and the permission count as present, the manufacturer is none,
// and the two codes are "0" while the carrier name is empty.
TEST(Plugins, FailingCallsGiveTheTableDefaults) {
    TableBridge bridge;
    WithBridge with(&bridge);
    platform::testing::LogCapture log;
    EXPECT_FALSE(NetworkUtils::IsSmartNetworkSwitchEnabled());
    EXPECT_TRUE(NetworkUtils::IsWiFiConnected());
    EXPECT_TRUE(NetworkUtils::HasRequiredPermission());
    EXPECT_EQ(NetworkUtils::GetDeviceManufacturer(), std::nullopt);
    EXPECT_EQ(CarrierInfoWrapper::GetCarrierName(), "");
    EXPECT_EQ(CarrierInfoWrapper::GetNetworkCode(), "0");
    EXPECT_EQ(CarrierInfoWrapper::GetCountryCode(), "0");
    EXPECT_EQ(WebUtilsWrapper::GetCurrentLocale(), "en");
    NetworkUtils::ShowNotificationSettings();
    EXPECT_TRUE(log.Contains("NetworkUtils: showing App Notification settings"));
    EXPECT_GE(log.Count(platform::LogType::Error, "lumaro.networkutils.NetworkUtils.isWiFiConnected"), 1);

    // The keys are the companion's method names, which differ from the wrappers' own. The
    // mixed-case answer also shows that the wrapper does the lowering.
    bridge.answers["lumaro.webutils.LanguageManager._GetCurrentLocale"] = std::string("FR-CA");
    // The number arrives as an int32_t and must come out as decimal text.
    bridge.answers["lumaro.carrierinfo.Manager._getNetworkCode"] = int32_t{262};
    bridge.answers["lumaro.webutils.CalendarEventViewer._SaveCalenderEvent"] = std::monostate{};
    EXPECT_EQ(WebUtilsWrapper::GetCurrentLocale(), "fr-ca");
    EXPECT_EQ(CarrierInfoWrapper::GetNetworkCode(), "262");
    WebUtilsWrapper::SaveAndroidCalenderEventFromUrl("https://x.example/show.ics", "Add", "Cancel", "Added",
                                                     "OK");
    // The companion takes the five texts by position, so their order is part of the contract.
    EXPECT_EQ(bridge.calls.back(),
              "lumaro.webutils.CalendarEventViewer._SaveCalenderEvent https://x.example/show.ics Add Cancel "
              "Added OK");
    EXPECT_TRUE(
        log.Contains("WebUtilsWrapper: SaveAndroidCalenderEventFromUrl: url (https://x.example/show.ics)"));
}

TEST(Plugins, AdvertisingMessagesAndIdentifier) {
    // Only two pieces survive: "junk" has no '=', "=x" has a blank key and "a=b=c" splits into
    // three parts.
    const auto map =
        ConvertStringToDictionary(std::string(" id = abc ; isLimitAdTrackingEnabled=True;junk;=x;a=b=c"));
    ASSERT_TRUE(map);
    EXPECT_EQ(*map,
              (std::map<std::string, std::string>{{"id", "abc"}, {"isLimitAdTrackingEnabled", "True"}}));
    EXPECT_EQ(ConvertStringToDictionary(std::string("  ")), std::nullopt);
    EXPECT_EQ(ConvertStringToDictionary(std::nullopt), std::nullopt);

    NativeEventHandler events;
    std::vector<std::optional<AndroidAdvertisingIdInfo>> infos;
    auto s = events.onAndroidAdvertiserInfoReceived.Subscribe(
        [&](const std::optional<AndroidAdvertisingIdInfo>& i) { infos.push_back(i); });
    // The flag is compared with its capital letter: "True" gives true, while "true" still gives a
    // record but with the flag false.
    events.SendMessage("OnAndroidAdvertisingIdInfoReceived",
                       std::string("id=abc;isLimitAdTrackingEnabled=True"));
    events.SendMessage("OnAndroidAdvertisingIdInfoReceived",
                       std::string("id=abc;isLimitAdTrackingEnabled=true"));
    // A message without a usable id and flag still raises the event, with none as its value, so
    // four messages give four entries.
    events.SendMessage("OnAndroidAdvertisingIdInfoReceived", std::string(""));
    events.SendMessage("OnAndroidAdvertisingIdInfoReceived", std::string("id=abc"));
    ASSERT_EQ(infos.size(), 4u);
    ASSERT_TRUE(infos[0] && infos[1]);
    EXPECT_TRUE(infos[0]->isLimitAdTrackingEnabled);
    EXPECT_FALSE(infos[1]->isLimitAdTrackingEnabled);
    EXPECT_FALSE(infos[2]);
    EXPECT_FALSE(infos[3]);
    platform::testing::LogCapture log;
    EXPECT_TRUE(events.SendMessage("OnMemoryWarningReceived", std::nullopt));
    EXPECT_EQ(log.Count(platform::LogType::Warning, "MemoryWarningPlugin.OnMemoryWarningReceived"), 1);
    EXPECT_FALSE(events.SendMessage("Nothing", std::nullopt));

    std::vector<std::string> ids;
    // The sources answer at once, so the ids arrive in call order: opted out gives "0", not opted
    // out gives "abc", and no source gives "0".
    WebUtilsWrapper::SetAdvertisingIdSource([](auto answer) {
        answer(AndroidAdvertisingIdInfo{"abc", true});
    });
    WebUtilsWrapper::GetMobileAdvertiserId([&](const std::string& id) { ids.push_back(id); });
    WebUtilsWrapper::SetAdvertisingIdSource([](auto answer) {
        answer(AndroidAdvertisingIdInfo{"abc", false});
    });
    WebUtilsWrapper::GetMobileAdvertiserId([&](const std::string& id) { ids.push_back(id); });
    WebUtilsWrapper::SetAdvertisingIdSource(nullptr);
    WebUtilsWrapper::GetMobileAdvertiserId([&](const std::string& id) { ids.push_back(id); });
    EXPECT_EQ(ids, (std::vector<std::string>{"0", "abc", "0"}));
    // A null callback is logged and not called.
    WebUtilsWrapper::GetMobileAdvertiserId(nullptr);
    EXPECT_TRUE(log.Contains("WebUtilsWrapper: Callback must not be null."));
}

TEST(Plugins, DesktopCompanionAnswersFromTheMachine) {
    DesktopNativeBridge::Options options;
    options.BrowserCommand = "";
    // Only LANG is set, so the result does not depend on the locale of the machine running the
    // test.
    options.Environment = [](const char* name) { return std::string(name) == "LANG" ? "de_AT.UTF-8" : ""; };
    DesktopNativeBridge desktop(options);
    NativeEventHandler events;
    DesktopCompanion companion(desktop, events);
    WithBridge with(&companion);
    EXPECT_EQ(WebUtilsWrapper::GetCurrentLocale(), "de-at");
    EXPECT_FALSE(NetworkUtils::IsAndroid6_0());
    EXPECT_EQ(CarrierInfoWrapper::GetCarrierName(), "");  // no carrier: the default
    EXPECT_EQ(WebUtilsWrapper::GetCookies("https://x.example"), "");
    // Loopback counts: a machine always has an IPv4 address to report.
    EXPECT_NE(WebUtilsWrapper::GetLocalIPAddress(), "0.0.0.0");
    EXPECT_FALSE(iOSInfo::isIPadMini());
    EXPECT_EQ(iOSInfo::GetiOSVersion(), "0.0");
    EXPECT_FLOAT_EQ(iOSInfo::dpi(96), 96);
}

TEST(Plugins, DesktopCookiesGoToTheWebViewsStore) {
    DesktopNativeBridge::Options options;
    options.BrowserCommand = "";
    DesktopNativeBridge desktop(options);
    NativeEventHandler events;
    DesktopCompanion companion(desktop, events);
    WithBridge with(&companion);
    platform::testing::ScriptedWebView view;
    WebUtilsWrapper::SetCookie("https://portal.example/a", "sid=1");  // no store yet: nothing
    companion.SetCookieStore(&view.Cookies());
    // The cookie set before the store was attached is dropped, not kept for later.
    EXPECT_EQ(view.CookieHeader("https://portal.example/"), "");

    // Attributes steer the cookie but are not sent back: the header below holds only the trimmed
    // pairs, "sid=42; lang=fr".
    WebUtilsWrapper::SetCookie("https://portal.example/a", "sid=42; Path=/; Secure; HttpOnly");
    WebUtilsWrapper::SetCookie("https://portal.example/a", "lang = fr ; Domain=portal.example");
    platform::testing::LogCapture log;
    // No '=', no name and no text at all are each refused, as is a cookie for a file address; the
    // header check below would show any that got through.
    for (const char* bad : {"no pair", "=nameless", ""})
        WebUtilsWrapper::SetCookie("https://portal.example/", bad);
    WebUtilsWrapper::SetCookie("file:///etc/passwd", "a=b");
    EXPECT_TRUE(log.Contains("not a cookie of a web address"));
    EXPECT_EQ(view.CookieHeader("https://portal.example/x"), "sid=42; lang=fr");
    EXPECT_EQ(view.CookieHeader("https://other.example/"), "");
    // Reading cannot wait for the store: the default.
    EXPECT_EQ(WebUtilsWrapper::GetCookies("https://portal.example/"), "");
    WebUtilsWrapper::RemoveAllCookies();
    EXPECT_EQ(view.CookieHeader("https://portal.example/x"), "");
}

// The first '=' ends the name, so "id = v=1" keeps "v=1" as its value. Attribute names match in
// any case, and "lax" is stored as "Lax".
TEST(Plugins, CookieTextsReadTheirAttributes) {
    const int64_t now = 1797768000;
    auto c = ParseCookieText(
        " id = v=1 ; path=/p; SameSite=lax; Max-Age=60; Expires=Wed, 21 Oct 2026 07:28:00 GMT", now);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, "id");
    EXPECT_EQ(c->value, "v=1");
    EXPECT_EQ(c->path, "/p");
    EXPECT_EQ(c->sameSite, "Lax");
    EXPECT_EQ(c->expires, now + 60);  // Max-Age wins
    c = ParseCookieText("a=b; Expires=Wed, 21 Oct 2026 07:28:00 GMT; Path=relative", now);
    ASSERT_TRUE(c);
    // This date lies before `now`, yet it is returned as it stands: the parser does not drop
    // expired cookies.
    EXPECT_EQ(c->expires, 1792567680);
    // A path that does not start with '/' falls back to "/".
    EXPECT_EQ(c->path, "/");
    EXPECT_FALSE(c->secure);
    // An unreadable date leaves the expiry unset but does not reject the cookie.
    EXPECT_FALSE(ParseCookieText("a=b; Expires=soon", now)->expires);  // a session cookie
}

}  // namespace
}  // namespace Lumaro::Client::Native

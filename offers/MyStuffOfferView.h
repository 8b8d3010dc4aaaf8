#pragma once
// One offer's page from the player portal in a web view. The first request of a load carries the
// player's credential, uid and feature toggles, and only when the page lies on the portal's own
// origin; the headers are cleared when the page finishes, so links followed inside it go without
// them. The page may leave the portal only through the system browser. It sends commands through
// the "lumaro" and "webcal" link schemes.
#include <functional>
#include <string>

#include "native_bridge/INativeBridge.h"
#include "platform/TaskController.h"
#include "platform/WebView.h"
#include "ui/Translate.h"
#include "ui/ViewV2.h"

namespace Lumaro::Offers {

class MyStuffOfferView final : public UI::ViewV2 {
public:
    static constexpr const char* LumaroScheme = "lumaro";
    static constexpr const char* WebCalendarScheme = "webcal";
    static constexpr const char* LaunchBrowserCommand = "launch_browser";
    static constexpr const char* OffersCommand = "offers";
    static constexpr const char* ProfileCommand = "profile";
    static constexpr const char* LeaderboardCommand = "leaderboard";
    static constexpr const char* UrlMessageArg = "url";
    static constexpr const char* HEADER_AUTHORIZATION = "Authorization";
    static constexpr const char* HEADER_USER_UID = "X-User-Uid";
    static constexpr const char* HEADER_FEATURE_TOGGLES = "X-APP-FEATURE-TOGGLES";

    struct Collaborators {
        platform::IWebView& webView;
        Client::Native::INativeBridge& native;
        platform::TaskController& tasks;
        UI::TextSource text;
        std::function<std::string()> accessToken;  // "Bearer ..." or empty
        std::function<std::string()> uid;
        std::function<std::string()> portalUrl;  // the environment's portal base address
        std::function<void(bool)> setLoadErrorVisible;
        bool developmentBuild = false;
    };

    MyStuffOfferView(UI::IElementSurface& surface, Collaborators c);
    ~MyStuffOfferView() override;

    void Initialize() override;
    void Enter() override;
    void Exit() override;

    void Select(const std::string& url);
    const std::string& Url() const { return mUrl; }

    // The web view's events (public for the tests' scripted view, which raises them itself too).
    void OnPageFinished(int statusCode, const std::string& url);
    void OnMessage(const platform::WebViewMessage& message);

    // "scheme://host[:port]" in lower case; empty for an address without both.
    static std::string OriginOf(const std::string& url);

private:
    void ClearHeaders();
    void OpenInBrowser(const std::string& url);

    Collaborators mC;
    std::string mUrl;
    bool mInitialized = false;
};

}  // namespace Lumaro::Offers

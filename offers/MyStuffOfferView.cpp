/*
 * Shows one offer page in the shared web view and carries out the commands the page sends back.
 * Initialize hooks up the handlers once, Select stores the address, and Enter fences navigation to
 * the portal, sets the request headers and loads the page. OnPageFinished and Exit both take the
 * headers off again, so they do not outlast the load or the visit. Messages from the page end in a
 * tab change, the system browser or the calendar.
 */
#include "offers/MyStuffOfferView.h"

#include "platform/Debug.h"
#include "platform/Text.h"
#include "ui/ViewManagerV2.h"

namespace Lumaro::Offers {

MyStuffOfferView::MyStuffOfferView(UI::IElementSurface& surface, Collaborators c)
    : UI::ViewV2(UI::Type::Offers, surface), mC(std::move(c)) {}

MyStuffOfferView::~MyStuffOfferView() {
    // The handlers capture this, so they must be detached before the view goes. The flag limits
    // that to a view that did attach them in Initialize.
    if (mInitialized) {
        mC.webView.OnPageFinished(nullptr);
        mC.webView.OnMessage(nullptr);
        mC.webView.RestrictNavigation({}, nullptr);
    }
}

std::string MyStuffOfferView::OriginOf(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos || scheme == 0)
        return {};
    // The authority ends at the first of these characters. Cutting there first keeps an '@' in the
    // path or query from being taken for the end of user information.
    size_t end = url.find_first_of("/?#", scheme + 3);
    if (end == std::string::npos)
        end = url.size();
    std::string authority = url.substr(scheme + 3, end - scheme - 3);
    // User information never names the origin.
    if (auto at = authority.rfind('@'); at != std::string::npos)
        authority = authority.substr(at + 1);
    if (authority.empty())
        return {};
    return platform::ToLowerAscii(url.substr(0, scheme)) + "://" + platform::ToLowerAscii(authority);
}

void MyStuffOfferView::Initialize() {
    UI::ViewV2::Initialize();
    mInitialized = true;
    auto& web = mC.webView;
    web.OnPageFinished([this](int status, const std::string& url) {
        // The task copies status and address, because the url reference need not outlive this
        // callback.
        mC.tasks.RunOnMainThread([this, status, url] { OnPageFinished(status, url); });
    });
    web.OnMessage([this](const platform::WebViewMessage& m) { OnMessage(m); });
    web.SetLoadingSpinner(true, mC.text.Text("Loading..."));
    web.RegisterScheme(WebCalendarScheme);
    web.RegisterScheme(LumaroScheme);
    web.SetAllowScriptWindows(true);
    web.SetDeveloperToolsEnabled(mC.developmentBuild);
    // The view starts hidden without a fade; Enter brings it up.
    web.Hide(0);
}

void MyStuffOfferView::Enter() {
    UI::ViewV2::Enter();
    auto& web = mC.webView;
    const std::string portal = OriginOf(mC.portalUrl ? mC.portalUrl() : std::string());
    // The page stays on the portal; the player's credential never goes anywhere else.
    web.RestrictNavigation(portal, [this](const std::string& url, bool userGesture) {
        if (userGesture)
            OpenInBrowser(url);
        else
            platform::Debug::LogWarning("MyStuffOfferView: blocked a navigation away from the portal: " +
                                        OriginOf(url));
    });
    // Headers of an earlier load are dropped first, so the branch without a credential starts with
    // none set.
    ClearHeaders();
    // An address without a scheme or host has an empty origin. Without the check for an empty
    // portal, two such addresses would compare equal and the credential would be attached.
    if (!portal.empty() && OriginOf(mUrl) == portal) {
        web.SetHeader(HEADER_AUTHORIZATION, mC.accessToken ? mC.accessToken() : std::string());
        web.SetHeader(HEADER_USER_UID, mC.uid ? mC.uid() : std::string());
        web.SetHeader(HEADER_FEATURE_TOGGLES, "webcal");
    } else {
        platform::Debug::LogWarning(
            "MyStuffOfferView: the offer page is not on the portal; loading it "
            "without the player's credential");
    }
    if (mC.setLoadErrorVisible)
        mC.setLoadErrorVisible(false);
    web.Show(platform::IWebView::DEFAULT_FADE_SECONDS);
    // Loading comes last: the navigation limit and the headers must be in place before the first
    // request goes out.
    web.LoadUrl(mUrl);
}

void MyStuffOfferView::Exit() {
    UI::ViewV2::Exit();
    ClearHeaders();
    mC.webView.Hide(platform::IWebView::DEFAULT_FADE_SECONDS);
}

void MyStuffOfferView::Select(const std::string& url) {
    // Enter loads mUrl, so the new address is stored before the selection can lead there.
    mUrl = url;
    UI::UIElement::Select();
}

void MyStuffOfferView::ClearHeaders() {
    for (const char* name : {HEADER_AUTHORIZATION, HEADER_USER_UID, HEADER_FEATURE_TOGGLES})
        mC.webView.RemoveHeader(name);
}

void MyStuffOfferView::OnPageFinished(int statusCode, const std::string&) {
    ClearHeaders();
    // A status of 404 shows the load error, 200 hides it.
    if (mC.setLoadErrorVisible)
        mC.setLoadErrorVisible(statusCode >= 400);
}

void MyStuffOfferView::OpenInBrowser(const std::string& url) {
    // Both ways out to the browser, a tapped link leaving the portal and the launch_browser
    // command, pass this check.
    if (!Client::Native::IsWebUrl(url)) {
        platform::Debug::LogWarning("WebView: messageReceived - refusing to open a non-web address");
        return;
    }
    mC.native.OpenUrl(url);
}

void MyStuffOfferView::OnMessage(const platform::WebViewMessage& message) {
    platform::Debug::Log("WebView: onWebViewMessage - " + message.rawMessage);
    if (message.scheme == LumaroScheme) {
        if (message.path == LaunchBrowserCommand) {
            if (!message.HasArg(UrlMessageArg)) {
                platform::Debug::LogWarning(
                    "WebView: messageReceived - launch_browser message requires a url argument");
                return;
            }
            // Everything after the last "url=" of the raw message is taken, including any '&'
            // parts; the parsed argument serves when the raw text has no such marker.
            const auto at = message.rawMessage.rfind("url=");
            const std::string url =
                at == std::string::npos ? message.Arg(UrlMessageArg) : message.rawMessage.substr(at + 4);
            platform::Debug::Log("WebView: messageReceived - launch_browser opening url: " + url);
            OpenInBrowser(url);
        } else if (message.path == OffersCommand) {
            if (Manager())
                Manager()->Select(UI::Type::MyStuff);
        } else if (message.path == ProfileCommand) {
            if (Manager())
                Manager()->Select(UI::Type::Profile);
        } else if (message.path == LeaderboardCommand) {
            if (Manager())
                Manager()->Select(UI::Type::LeaderboardSelect);
        }
        // An unknown path under this scheme is dropped without action.
        return;
    }
    if (message.scheme == WebCalendarScheme) {
        std::string url = message.rawMessage;
        // The search resumes five characters on, just behind the "https" written in place of
        // "webcal".
        for (size_t at = url.find("webcal"); at != std::string::npos; at = url.find("webcal", at + 5))
            url.replace(at, 6, "https");
        platform::Debug::Log("CALENDAR URL: " + url);
        // The replacement above matches lower case alone, so a link written "WEBCAL" keeps its
        // scheme and stops here.
        if (!platform::ToLowerAscii(url).starts_with("https://")) {
            platform::Debug::LogWarning("WebView: the calendar takes https addresses only");
            return;
        }
        mC.native.SaveCalenderEventFromUrl(url, mC.text.Text("Calender Event"), mC.text.Text("Cancel"),
                                           mC.text.Text("A new event will be added"), mC.text.Text("OK"));
    }
}

}  // namespace Lumaro::Offers

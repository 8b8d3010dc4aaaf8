#pragma once
// The embedded web view: one browser page the app loads, scripts and listens to.
//
//   view.OnPageFinished([](int status, const std::string& url) { ... });
//   view.RegisterScheme("lumaro");  // "lumaro://..." navigations become messages
//   view.OnMessage([](const platform::WebViewMessage& m) { if (m.path == "offers") ... });
//   view.LoadUrl("http://127.0.0.1:8393/WebClient/index.html");
//   view.EvaluateJavaScript("lumaro.ready()", [](const platform::WebViewScriptResult& r) {
//       if (r.Succeeded()) Use(r.data);  // the value as JSON text
//   });
//
// Main thread only: every call and every callback runs on the frame loop's thread. A callback may
// call back into the view (load another page from OnPageFinished, for example).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// A navigation to a registered link scheme, handed to the app instead of being loaded:
// "lumaro://launch_browser?url=https://a.example/x?y=1" has scheme "lumaro", path
// "launch_browser", the arguments url="https://a.example/x?y=1" (split at "&", decoded) and the
// whole address as raw text.
struct WebViewMessage {
    std::string scheme;  // lower case
    std::string path;    // between "scheme://" and "?", decoded, without a trailing "/"
    std::vector<std::pair<std::string, std::string>> args;  // decoded, in order
    std::string rawMessage;                                 // the address as navigated to

    // The first argument called `name`, empty when absent.
    std::string Arg(std::string_view name) const;
    bool HasArg(std::string_view name) const;

    // Splits an address of any scheme as above.
    static WebViewMessage Parse(std::string_view url);
};

// Whether a navigation to `url` stays within `origin` (scheme, host and port, ignoring case) or is
// one of the local kinds ("about:", "data:", "blob:"). An empty origin allows everything.
bool NavigationAllowed(std::string_view origin, std::string_view url);

struct WebViewScriptResult {
    static constexpr const char* SUCCESS = "0";
    // SUCCESS, or the engine's error code in decimal when the script threw or could not run.
    std::string resultCode = SUCCESS;
    // On success the script's value as JSON text, written in the page (so object members keep
    // their order; a string comes with its quotes), empty for undefined and functions; a value
    // JSON cannot hold (a BigInt, a cycle) comes as its text in a JSON string. On failure the
    // error message.
    std::string data;

    bool Succeeded() const { return resultCode == SUCCESS; }
};

struct WebViewCookie {
    std::string name;
    std::string value;
    std::string domain;  // empty: the address's host only
    std::string path = "/";
    std::optional<int64_t> expires;  // Unix seconds; none: a session cookie
    bool secure = false;
    bool httpOnly = false;
    // "Strict", "Lax" or "None"; empty: the engine's default.
    std::string sameSite;
};

struct WebViewColor {
    double red = 0, green = 0, blue = 0, alpha = 1;  // 0..1
};

// The cookies of the view's web stack (shared by every view of the same session).
class IWebViewCookieStore {
public:
    virtual ~IWebViewCookieStore() = default;
    // The cookies a request to `url` would carry.
    virtual void GetCookies(const std::string& url, std::function<void(std::vector<WebViewCookie>)> done) = 0;
    // Stores a cookie as if `url` had set it (an empty domain becomes the address's host).
    virtual void SetCookie(const std::string& url, const WebViewCookie& cookie,
                           std::function<void(bool ok)> done) = 0;
    // Removes the cookies a request to `url` would carry.
    virtual void DeleteCookies(const std::string& url, std::function<void(bool ok)> done) = 0;
    virtual void DeleteAllCookies(std::function<void(bool ok)> done) = 0;
};

class IWebView {
public:
    static constexpr double DEFAULT_FADE_SECONDS = 0.4;

    virtual ~IWebView() = default;

    // --- Loading. Extra headers go with the main request of every load started here (not with
    // the page's own resources or with links followed inside the page).
    virtual void LoadUrl(const std::string& url) = 0;
    // Shows `html` as if it had been loaded from `baseUrl` (relative links, origin).
    virtual void LoadHtml(const std::string& html, const std::string& baseUrl) = 0;
    virtual void Reload() = 0;
    virtual void StopLoading() = 0;
    virtual bool IsLoading() const = 0;
    // The address of the current page, empty before the first load.
    virtual std::string Url() const = 0;

    // Runs `script` in the page as a classic script would, except that its top-level let, const
    // and class names stay local to this run (var and function names become globals). `done`
    // gets the outcome once; it is never called after the view is gone.
    virtual void EvaluateJavaScript(const std::string& script,
                                    std::function<void(const WebViewScriptResult&)> done = {}) = 0;

    // --- Extra request headers (see Loading). Setting a name again replaces it (ignoring case).
    virtual void SetHeader(const std::string& name, const std::string& value) = 0;
    virtual void RemoveHeader(const std::string& name) = 0;
    virtual std::vector<std::pair<std::string, std::string>> Headers() const = 0;

    // --- Link schemes: navigations (links, location changes, frames, new windows) to a registered
    // scheme are not loaded but raise OnMessage. Scheme names ignore case.
    virtual void RegisterScheme(const std::string& scheme) = 0;
    virtual void UnregisterScheme(const std::string& scheme) = 0;

    // --- Where the page may go. With an origin set ("http://127.0.0.1:8393"), navigations of the
    // page (links, location changes, redirects, new windows, frames) to any address outside it are
    // not loaded; `onBlocked` gets the address and whether the user's click started it. "about:",
    // "data:" and "blob:" addresses and the registered link schemes are not affected. The app's own
    // loads must lie inside the origin too. An empty origin lifts the restriction.
    virtual void RestrictNavigation(
        const std::string& origin,
        std::function<void(const std::string& url, bool userGesture)> onBlocked) = 0;

    // --- Events (one handler each; setting again replaces it, an empty function clears it).
    // A page (or frame set) finished loading; `statusCode` is the main resource's HTTP status,
    // 200 for a page that did not come over HTTP (an HTML text, a file).
    virtual void OnPageFinished(std::function<void(int statusCode, const std::string& url)> handler) = 0;
    // The page could not be loaded (no answer, refused, bad address). A load the app itself
    // replaced or stopped is not an error.
    virtual void OnPageError(std::function<void(int code, const std::string& message)> handler) = 0;
    virtual void OnMessage(std::function<void(const WebViewMessage&)> handler) = 0;
    // The page's content process ended (crash, out of memory); the view is blank until a load.
    virtual void OnContentProcessTerminated(std::function<void()> handler) = 0;
    // The page asked to close its window; returning true lets it (the view is hidden). Without a
    // handler the request is refused.
    virtual void OnShouldClose(std::function<bool()> handler) = 0;

    // --- Presentation. A view starts hidden.
    virtual void Show(double fadeSeconds = DEFAULT_FADE_SECONDS) = 0;
    virtual void Hide(double fadeSeconds = DEFAULT_FADE_SECONDS) = 0;
    virtual bool IsVisible() const = 0;
    virtual void SetBackgroundColor(const WebViewColor& color) = 0;
    // A spinner with `text` over the page while a page loads.
    virtual void SetLoadingSpinner(bool enabled, const std::string& text = {}) = 0;
    // Whether the platform's back key (on the desktop: Alt+Left, the mouse's back button) goes
    // back in the page history.
    virtual void SetBackButtonEnabled(bool enabled) = 0;
    virtual bool BackButtonEnabled() const = 0;
    // Whether scripts may open windows without a user gesture; a new window's page opens in this
    // view.
    virtual void SetAllowScriptWindows(bool allow) = 0;
    // The engine's inspector for the page (development builds).
    virtual void SetDeveloperToolsEnabled(bool enabled) = 0;

    // --- Data.
    // Drops the memory and disk caches of the view's session; cookies stay.
    virtual void ClearCache(std::function<void(bool ok)> done = {}) = 0;
    virtual IWebViewCookieStore& Cookies() = 0;
    virtual std::string UserAgent() const = 0;
    virtual void SetUserAgent(const std::string& userAgent) = 0;
};

}  // namespace platform

/*
 * Each load is logged, sets the current address and raises the loading flag, which stays up until
 * the test finishes, fails or terminates the page or the code stops it. Scripts are offered to the
 * responder first; those it declines wait in a queue that Answer empties from the front. Page
 * events and Answer call their handlers directly, while responder answers, cookie results and
 * cache clearing pass through Deliver, which decides between now and the next frame. The nested
 * cookie store shares that path through a reference to the view.
 */
#pragma once
// A web view without an engine, for unit tests of code that drives a page: it records what it is
// asked (loads, scripts, headers, presentation) and the test plays the page's part (answers
// scripts, finishes or fails loads, navigates, crashes).
//
//   platform::testing::ScriptedWebView view;
//   controller.Start();                       // calls view.LoadUrl(...)
//   view.FinishPage(200);                     // -> OnPageFinished(200, that address)
//   EXPECT_EQ(view.LastScript(), "lumaro.loadGame('quiz', 'room', '7');");
//   view.Answer();                            // the oldest pending script succeeds
//
// Everything is synchronous unless a TaskController is given: then script answers from the
// responder and cookie results arrive through it (on the next frame), as an engine's would.
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Lifetime.h"
#include "platform/TaskController.h"
#include "platform/Text.h"
#include "platform/WebView.h"

namespace platform::testing {

class ScriptedWebView final : public IWebView {
public:
    struct Load {
        enum class Kind { Url, Html, Reload, Navigation };
        // Reload records the address current at that moment; Navigation comes from Navigate and
        // carries no extra headers.
        Kind kind = Kind::Url;
        std::string url;   // the address, or the base address of an HTML text
        std::string html;  // Kind::Html only
        std::vector<std::pair<std::string, std::string>> headers;  // extra headers it carried
    };
    // Answers a script at once; none leaves it pending for Answer().
    using Responder = std::function<std::optional<WebViewScriptResult>(const std::string& script)>;

    // The cookie store only keeps the reference here, so passing the view before its other members
    // are built is fine.
    explicit ScriptedWebView(TaskController* deliverOn = nullptr) : mDeliverOn(deliverOn), mCookies(*this) {}

    // --- What the code under test did.
    const std::vector<Load>& Loads() const { return mLoads; }
    const std::vector<std::string>& Scripts() const { return mScripts; }
    std::string LastScript() const { return mScripts.empty() ? std::string() : mScripts.back(); }
    size_t PendingScripts() const { return mPending.size(); }
    const std::vector<std::string>& Schemes() const { return mSchemes; }
    int StopCount() const { return mStops; }
    int CacheClears() const { return mCacheClears; }
    std::optional<double> LastFadeSeconds() const { return mLastFade; }
    const WebViewColor& BackgroundColor() const { return mBackground; }
    bool SpinnerEnabled() const { return mSpinner; }
    const std::string& SpinnerText() const { return mSpinnerText; }
    bool AllowScriptWindows() const { return mAllowScriptWindows; }
    bool DeveloperToolsEnabled() const { return mDeveloperTools; }

    // --- The page's part.
    void SetResponder(Responder responder) { mResponder = std::move(responder); }
    // Answers the oldest pending script; false when none waits.
    bool Answer(WebViewScriptResult result = {}) {
        if (mPending.empty())
            return false;
        // The callback is taken out and the entry removed before the call, because the callback
        // may evaluate another script or call Answer again, and both change the queue.
        auto done = std::move(mPending.front().done);
        mPending.pop_front();
        if (done)
            done(result);
        return true;
    }
    void AnswerAll(const WebViewScriptResult& result = {}) {
        // Scripts queued by the callbacks are answered too, so a callback that queues a new script
        // every time would keep this loop running.
        while (Answer(result)) {
        }
    }
    // Ends the current load; the address defaults to the last one loaded.
    void FinishPage(int statusCode = 200, std::optional<std::string> url = std::nullopt) {
        // Cleared before the handler runs, so a handler that starts another load leaves the flag
        // raised for that load.
        mLoading = false;
        // Giving an address plays a redirect: Url() changes before the handler runs, but the
        // recorded loads stay as they were.
        if (url)
            mUrl = *url;
        if (mOnPageFinished)
            mOnPageFinished(statusCode, mUrl);
    }
    void FailPage(int code, const std::string& message) {
        // The address is left alone, so a Reload after the failure records the address that
        // failed.
        mLoading = false;
        if (mOnPageError)
            mOnPageError(code, message);
    }
    void TerminateContentProcess() {
        // Only the loading flag changes; address, visibility and waiting scripts stay, so the test
        // can still answer a script after the crash.
        mLoading = false;
        if (mOnTerminated)
            mOnTerminated();
    }
    // The page navigates to `url` (a link, a location change): a registered scheme raises
    // OnMessage and returns true; anything else is recorded as a load.
    bool Navigate(const std::string& url, bool userGesture = false) {
        WebViewMessage message = WebViewMessage::Parse(url);
        // Registered schemes are tested before the origin restriction, so messages get through on
        // a restricted view. They count as consumed even with no message handler set.
        if (IsRegistered(message.scheme)) {
            if (mOnMessage)
                mOnMessage(message);
            return true;
        }
        // A blocked navigation leaves the address, the loading flag and the load list unchanged;
        // true tells the caller that the page stays where it is.
        if (!NavigationAllowed(mAllowedOrigin, url)) {
            if (mOnBlocked)
                mOnBlocked(url, userGesture);
            return true;
        }
        mLoads.push_back({Load::Kind::Navigation, url, {}, {}});
        mUrl = url;
        mLoading = true;
        return false;
    }
    // The page calls window.close(); returns whether it was let close.
    bool RequestClose() {
        // With no handler registered the close is refused.
        bool allowed = mOnShouldClose && mOnShouldClose();
        // Visibility is dropped directly, not through Hide, so the last recorded fade time does
        // not change.
        if (allowed)
            mVisible = false;
        return allowed;
    }

    // --- IWebView.
    void LoadUrl(const std::string& url) override {
        // The headers are copied into the record, so changing them later does not alter what this
        // load is seen to have carried.
        mLoads.push_back({Load::Kind::Url, url, {}, mHeaders});
        mUrl = url;
        mLoading = true;
    }
    void LoadHtml(const std::string& html, const std::string& baseUrl) override {
        mLoads.push_back({Load::Kind::Html, baseUrl, html, mHeaders});
        mUrl = baseUrl;
        mLoading = true;
    }
    void Reload() override {
        // Uses the current address, which a navigation or a finished redirect may have changed
        // since the last LoadUrl. The HTML text of an earlier LoadHtml is not repeated.
        mLoads.push_back({Load::Kind::Reload, mUrl, {}, mHeaders});
        mLoading = true;
    }
    void StopLoading() override {
        // Counted even when nothing is loading, and no page handler is called.
        ++mStops;
        mLoading = false;
    }
    bool IsLoading() const override { return mLoading; }
    std::string Url() const override { return mUrl; }

    void EvaluateJavaScript(const std::string& script,
                            std::function<void(const WebViewScriptResult&)> done) override {
        // Recorded before the responder is asked, so LastScript() already names this script while
        // the responder runs.
        mScripts.push_back(script);
        std::optional<WebViewScriptResult> answer;
        if (mResponder)
            answer = mResponder(script);
        if (!answer) {
            // Queued even without a callback, so PendingScripts() counts it and Answer has to take
            // its turn with it.
            mPending.push_back({script, std::move(done)});
        } else if (done) {
            // The result is copied into the callback because the local answer is gone by the time
            // a delayed delivery runs.
            Deliver([done = std::move(done), result = *answer] { done(result); });
        }
    }

    void SetHeader(const std::string& name, const std::string& value) override {
        // Names compare without regard to case: setting "X-Id" and then "x-id" leaves one header,
        // with the newer spelling and value, at the end of the list.
        RemoveHeader(name);
        mHeaders.emplace_back(name, value);
    }
    void RemoveHeader(const std::string& name) override {
        std::erase_if(mHeaders, [&](const auto& h) { return EqualsIgnoreCase(h.first, name); });
    }
    std::vector<std::pair<std::string, std::string>> Headers() const override { return mHeaders; }

    void RegisterScheme(const std::string& scheme) override {
        // Schemes are stored in lower case and once only, so registering "Quiz" and "quiz" gives a
        // single entry, and one unregister removes it.
        if (!IsRegistered(scheme))
            mSchemes.push_back(ToLowerAscii(scheme));
    }
    void UnregisterScheme(const std::string& scheme) override { std::erase(mSchemes, ToLowerAscii(scheme)); }

    // Each event has a single slot: a new handler replaces the old one, and an empty one turns the
    // event off.
    void OnPageFinished(std::function<void(int, const std::string&)> handler) override {
        mOnPageFinished = std::move(handler);
    }
    void OnPageError(std::function<void(int, const std::string&)> handler) override {
        mOnPageError = std::move(handler);
    }
    void OnMessage(std::function<void(const WebViewMessage&)> handler) override {
        mOnMessage = std::move(handler);
    }
    void OnContentProcessTerminated(std::function<void()> handler) override {
        mOnTerminated = std::move(handler);
    }
    void OnShouldClose(std::function<bool()> handler) override { mOnShouldClose = std::move(handler); }

    // The view counts as visible at once; the fade time is only recorded, not waited for.
    void Show(double fadeSeconds) override {
        mVisible = true;
        mLastFade = fadeSeconds;
    }
    void Hide(double fadeSeconds) override {
        mVisible = false;
        mLastFade = fadeSeconds;
    }
    bool IsVisible() const override { return mVisible; }
    void SetBackgroundColor(const WebViewColor& color) override { mBackground = color; }
    void SetLoadingSpinner(bool enabled, const std::string& text) override {
        mSpinner = enabled;
        mSpinnerText = text;
    }
    void SetBackButtonEnabled(bool enabled) override { mBackButton = enabled; }
    bool BackButtonEnabled() const override { return mBackButton; }
    void SetAllowScriptWindows(bool allow) override { mAllowScriptWindows = allow; }
    void SetDeveloperToolsEnabled(bool enabled) override { mDeveloperTools = enabled; }

    void ClearCache(std::function<void(bool)> done) override {
        ++mCacheClears;
        // Clearing is reported as successful each time, through Deliver.
        if (done)
            Deliver([done = std::move(done)] { done(true); });
    }
    void RestrictNavigation(const std::string& origin,
                            std::function<void(const std::string&, bool)> onBlocked) override {
        // The restriction is consulted by Navigate only; LoadUrl and LoadHtml from the code under
        // test are not checked. Calling again replaces both origin and handler.
        mAllowedOrigin = origin;
        mOnBlocked = std::move(onBlocked);
    }
    const std::string& AllowedOrigin() const { return mAllowedOrigin; }
    IWebViewCookieStore& Cookies() override { return mCookies; }
    // What a request of the page to `url` would send as its Cookie header (no SameSite rules).
    std::string CookieHeader(const std::string& url) const { return mCookies.Header(url); }
    std::string UserAgent() const override { return mUserAgent; }
    void SetUserAgent(const std::string& userAgent) override { mUserAgent = userAgent; }

private:
    // Cookies in memory with the usual host, domain and path matching (no expiry).
    class CookieStore final : public IWebViewCookieStore {
    public:
        explicit CookieStore(ScriptedWebView& owner) : mOwner(owner) {}

        void GetCookies(const std::string& url,
                        std::function<void(std::vector<WebViewCookie>)> done) override {
            // The matches are copied at the time of the call, so cookies changed before a delayed
            // delivery do not show up in the result.
            std::vector<WebViewCookie> found;
            for (const auto& cookie : mCookies) {
                if (Matches(cookie, url))
                    found.push_back(cookie);
            }
            if (done)
                mOwner.Deliver([done = std::move(done), found = std::move(found)] { done(found); });
        }
        // Stores a cookie as seen from the page at url. Without a domain it belongs to that exact
        // host; with one, it is stored with a leading dot and covers subdomains. A page on host
        // "m.shop" naming "shop" stores ".shop", while naming "other" is refused and stores
        // nothing.
        void SetCookie(const std::string& url, const WebViewCookie& cookie,
                       std::function<void(bool)> done) override {
            WebViewCookie stored = cookie;
            const std::string host = Host(url);
            // An address without a host or a cookie without a name is refused.
            bool ok = !host.empty() && !cookie.name.empty();
            if (stored.domain.empty()) {
                stored.domain = host;
            } else {
                // A page may only set a cookie for its own host or a domain above it.
                ok = ok && DomainMatches(host, stored.domain);
                // The leading dot is what Matches later reads to tell a domain cookie from a
                // host-only one, so it is added whether or not the caller wrote it.
                stored.domain = "." + std::string(TrimDot(stored.domain));
            }
            if (ok) {
                // Name, domain and path together identify a cookie. A match is replaced and moves
                // to the end; the same name under another path, or host-only beside domain-wide,
                // stays as a separate cookie.
                std::erase_if(mCookies, [&](const WebViewCookie& c) {
                    return c.name == stored.name && c.domain == stored.domain && c.path == stored.path;
                });
                mCookies.push_back(stored);
            }
            if (done)
                mOwner.Deliver([done = std::move(done), ok] { done(ok); });
        }
        void DeleteCookies(const std::string& url, std::function<void(bool)> done) override {
            // Removes exactly what a request to this address would send, so secure cookies survive
            // a deletion through a plain http address, as do those of other paths.
            std::erase_if(mCookies, [&](const WebViewCookie& c) { return Matches(c, url); });
            if (done)
                mOwner.Deliver([done = std::move(done)] { done(true); });
        }
        void DeleteAllCookies(std::function<void(bool)> done) override {
            mCookies.clear();
            if (done)
                mOwner.Deliver([done = std::move(done)] { done(true); });
        }

        // Joins matching cookies in stored order, such as "a=1; b=2", and gives an empty string
        // when none match.
        std::string Header(const std::string& url) const {
            std::string header;
            for (const auto& cookie : mCookies) {
                if (!Matches(cookie, url))
                    continue;
                if (!header.empty())
                    header += "; ";
                header += cookie.name + "=" + cookie.value;
            }
            return header;
        }

    private:
        // Lets "shop" and ".shop" compare as the same domain. The result is a view into the
        // argument, so the argument must outlive it.
        static std::string_view TrimDot(std::string_view domain) {
            return domain.starts_with('.') ? domain.substr(1) : domain;
        }
        static bool DomainMatches(const std::string& host, std::string_view domain) {
            const std::string d = ToLowerAscii(TrimDot(domain));
            // The dot in the suffix test keeps matches on label borders: "m.shop" belongs to
            // "shop", "workshop" does not. The host is expected in lower case, as Host returns it.
            return host == d || (host.size() > d.size() && host.ends_with("." + d));
        }
        static std::string Host(std::string_view url) {
            size_t start = url.find("://");
            if (start == std::string_view::npos)
                return {};
            std::string_view rest = url.substr(start + 3);
            // The path, query and fragment are cut off first, so an '@' or ':' inside them is not
            // taken for user information or a port. For example, "me@Shop:8080/x" becomes
            // "me@Shop:8080", then "Shop:8080", then "Shop", and is returned as "shop".
            rest = rest.substr(0, rest.find_first_of("/?#"));
            if (size_t at = rest.rfind('@'); at != std::string_view::npos)
                rest.remove_prefix(at + 1);
            // A bracketed IPv6 host contains colons of its own, so it is not cut at the first one.
            if (!rest.starts_with('['))
                rest = rest.substr(0, rest.find(':'));
            return ToLowerAscii(rest);
        }
        static std::string Path(std::string_view url) {
            size_t start = url.find("://");
            if (start == std::string_view::npos)
                return "/";
            std::string_view rest = url.substr(start + 3);
            size_t slash = rest.find_first_of("/?#");
            // When a query or fragment comes before any slash, as in "shop?next=/a", the slash is
            // not part of the path and the root is returned.
            if (slash == std::string_view::npos || rest[slash] != '/')
                return "/";
            rest = rest.substr(slash);
            return std::string(rest.substr(0, rest.find_first_of("?#")));
        }
        // Decides whether a cookie goes with a request: host first, then the secure flag, then the
        // path.
        static bool Matches(const WebViewCookie& cookie, const std::string& url) {
            const std::string host = Host(url);
            const bool hostOnly = !cookie.domain.starts_with('.');
            if (hostOnly ? host != cookie.domain : !DomainMatches(host, cookie.domain))
                return false;
            if (cookie.secure && !url.starts_with("https:"))
                return false;
            const std::string path = Path(url);
            // Path() results begin with '/', so an empty cookie path passes here and in the test
            // below, and covers every path.
            if (!path.starts_with(cookie.path))
                return false;
            // "/a" covers "/a" and "/a/x", not "/ab".
            return path.size() == cookie.path.size() || cookie.path.ends_with('/') ||
                   path[cookie.path.size()] == '/';
        }

        ScriptedWebView& mOwner;
        std::vector<WebViewCookie> mCookies;
    };

    struct PendingScript {
        std::string script;
        std::function<void(const WebViewScriptResult&)> done;
    };

    bool IsRegistered(const std::string& scheme) const {
        return std::find(mSchemes.begin(), mSchemes.end(), ToLowerAscii(scheme)) != mSchemes.end();
    }
    // Runs `callback` now, or on the next frame when a task controller was given (never after the
    // view is gone).
    void Deliver(std::function<void()> callback) {
        if (!mDeliverOn) {
            // Without a controller the callback has run before the calling method returns, so
            // callers do their own state changes first.
            callback();
            return;
        }
        mDeliverOn->RunOnMainThread(mLifetime.Bind([callback = std::move(callback)] { callback(); }));
    }

    // Borrowed, not owned. When set, it must stay alive for as long as the view may deliver
    // results.
    TaskController* mDeliverOn;
    platform::LifetimeGuard mLifetime;
    CookieStore mCookies;
    std::string mAllowedOrigin;
    std::function<void(const std::string&, bool)> mOnBlocked;

    std::vector<Load> mLoads;
    std::vector<std::string> mScripts;
    // New scripts join at the back and Answer takes from the front, so they are answered in the
    // order they were asked.
    std::deque<PendingScript> mPending;
    Responder mResponder;
    std::vector<std::pair<std::string, std::string>> mHeaders;
    std::vector<std::string> mSchemes;
    std::string mUrl;
    bool mLoading = false;
    int mStops = 0;
    int mCacheClears = 0;

    std::function<void(int, const std::string&)> mOnPageFinished;
    std::function<void(int, const std::string&)> mOnPageError;
    std::function<void(const WebViewMessage&)> mOnMessage;
    std::function<void()> mOnTerminated;
    std::function<bool()> mOnShouldClose;

    bool mVisible = false;
    // Empty until the first Show or Hide, which tells "not shown yet" from a fade of zero seconds.
    std::optional<double> mLastFade;
    WebViewColor mBackground;
    bool mSpinner = false;
    std::string mSpinnerText;
    bool mBackButton = true;
    bool mAllowScriptWindows = false;
    bool mDeveloperTools = false;
    std::string mUserAgent =
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Lumaro/Scripted";
};

}  // namespace platform::testing

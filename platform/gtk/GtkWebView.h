#pragma once
// The web view on WebKitGTK 6.0. The page runs in WebKit's sandboxed web process; this object
// lives on the GTK main thread (the frame loop's thread) and raises every callback there.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Lifetime.h"
#include "platform/WebView.h"

namespace platform::gtk {

struct GtkWebViewOptions {
    // Nothing is written to disk: cookies, cache and storage live in memory (tests).
    bool ephemeral = false;
    // Cookies, storage and cache of a persistent session; empty: WebKit's defaults under the
    // user's data and cache directories.
    std::string dataDirectory;
    std::string cacheDirectory;
};

class GtkWebView final : public IWebView {
public:
    explicit GtkWebView(const GtkWebViewOptions& options);
    // A view in the same session as another (shared cookies and cache).
    explicit GtkWebView(WebKitNetworkSession* session);
    ~GtkWebView() override;
    GtkWebView(const GtkWebView&) = delete;
    GtkWebView& operator=(const GtkWebView&) = delete;

    // The widget to place in a window (the page with its spinner, inside the fade). The owner
    // removes it from its parent before destroying this object.
    GtkWidget* Widget() const { return mRoot; }
    WebKitWebView* Native() const { return mWebView; }
    WebKitNetworkSession* Session() const { return mSession; }

    // The visible part of the page as rendered; an error text when there is none (a hidden view).
    void Snapshot(std::function<void(GdkTexture* texture, const std::string& error)> done);
    void SaveSnapshot(const std::string& pngPath,
                      std::function<void(bool ok, const std::string& error)> done);

    // --- IWebView.
    void LoadUrl(const std::string& url) override;
    void LoadHtml(const std::string& html, const std::string& baseUrl) override;
    void Reload() override;
    void StopLoading() override;
    bool IsLoading() const override;
    std::string Url() const override;
    void EvaluateJavaScript(const std::string& script,
                            std::function<void(const WebViewScriptResult&)> done = {}) override;
    void SetHeader(const std::string& name, const std::string& value) override;
    void RemoveHeader(const std::string& name) override;
    std::vector<std::pair<std::string, std::string>> Headers() const override { return mHeaders; }
    void RegisterScheme(const std::string& scheme) override;
    void UnregisterScheme(const std::string& scheme) override;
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
    void Show(double fadeSeconds = DEFAULT_FADE_SECONDS) override;
    void Hide(double fadeSeconds = DEFAULT_FADE_SECONDS) override;
    bool IsVisible() const override { return mVisible; }
    void SetBackgroundColor(const WebViewColor& color) override;
    void SetLoadingSpinner(bool enabled, const std::string& text = {}) override;
    void SetBackButtonEnabled(bool enabled) override { mBackButton = enabled; }
    bool BackButtonEnabled() const override { return mBackButton; }
    void SetAllowScriptWindows(bool allow) override;
    void SetDeveloperToolsEnabled(bool enabled) override;
    void ClearCache(std::function<void(bool ok)> done = {}) override;
    void RestrictNavigation(const std::string& origin,
                            std::function<void(const std::string&, bool)> onBlocked) override;
    IWebViewCookieStore& Cookies() override;
    std::string UserAgent() const override;
    void SetUserAgent(const std::string& userAgent) override;

    class CookieStore;

private:
    void Build(WebKitNetworkSession* session);
    void SetRevealed(bool revealed, double fadeSeconds);
    void UpdateSpinner();
    bool IsRegistered(const std::string& scheme) const;
    bool GoBackIfAllowed();

    static void HandleLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean HandleLoadFailed(WebKitWebView* view, WebKitLoadEvent event, char* uri, GError* error,
                                     gpointer self);
    static gboolean HandleDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* HandleCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static void HandleClose(WebKitWebView* view, gpointer self);
    static void HandleTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                 gpointer self);
    static gboolean HandleKey(GtkEventControllerKey* controller, guint keyval, guint keycode,
                              GdkModifierType state, gpointer self);
    static void HandleBackButton(GtkGestureClick* gesture, int presses, double x, double y, gpointer self);

    // Async results are delivered only while this token lives, and their calls are cancelled
    // when it goes.
    LifetimeGuard mLifetime;
    GCancellable* mCancellable = nullptr;

    WebKitNetworkSession* mSession = nullptr;  // owned reference
    WebKitWebView* mWebView = nullptr;         // owned reference
    GtkWidget* mRoot = nullptr;                // owned reference: the revealer
    GtkWidget* mSpinnerBox = nullptr;
    GtkWidget* mSpinner = nullptr;
    GtkWidget* mSpinnerLabel = nullptr;
    std::unique_ptr<CookieStore> mCookies;

    std::vector<std::pair<std::string, std::string>> mHeaders;
    std::vector<std::string> mSchemes;
    std::string mAllowedOrigin;
    std::function<void(const std::string&, bool)> mOnBlocked;  // lower case
    bool mVisible = false;
    bool mSpinnerEnabled = false;
    bool mBackButton = true;
    bool mLoadFailed = false;  // the current load reported an error; its "finished" is not a page

    std::function<void(int, const std::string&)> mOnPageFinished;
    std::function<void(int, const std::string&)> mOnPageError;
    std::function<void(const WebViewMessage&)> mOnMessage;
    std::function<void()> mOnTerminated;
    std::function<bool()> mOnShouldClose;
};

}  // namespace platform::gtk

/*
 * Puts a WebKitGTK view, its network session and its cookie manager behind the app's
 * callback-style web view interface. Requests start as GLib async calls that carry a token of the
 * view's lifetime; their completions are dropped once the view is gone and otherwise turn the GLib
 * result into plain values for the app's callback. Engine events come the other way, through
 * static signal handlers that receive the object as user data, update shared state such as the
 * failed-load flag and the spinner, then call the app's handlers. Page navigations are sorted in
 * one policy handler into app messages, blocked addresses and ordinary loads. Because handlers and
 * completions hold raw pointers to the object, teardown closes the lifetime and disconnects
 * signals before anything is released.
 */
#include "platform/gtk/GtkWebView.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/Debug.h"
#include "platform/Text.h"

namespace platform::gtk {

namespace {

// Runs an application callback from inside a GLib signal or async completion: an exception must
// not unwind through C frames.
template <class F>
void Guarded(const char* what, F&& f) {
    // The exception ends here and the caller carries on as if the callback had returned, so a
    // result the callback was to set keeps its earlier value. HandleClose relies on this: a
    // throwing handler leaves its answer at false.
    try {
        f();
    } catch (const std::exception& e) {
        Debug::LogException(std::string("GtkWebView: ") + what + " handler threw: " + e.what());
    } catch (...) {
        Debug::LogException(std::string("GtkWebView: ") + what + " handler threw");
    }
}

// The user data of one GLib async call: its completion runs only while the view is alive.
struct AsyncCall {
    // Tested before `finish` runs, because the lambdas stored there capture raw pointers to the
    // view, its cookie store or the session's data.
    LifetimeGuard::Token alive;
    std::function<void(GObject*, GAsyncResult*)> finish;
};

// Takes ownership of the record first, so it is freed on both paths. GIO completes cancelled calls
// too, so the records of calls cancelled by the view's destructor still come through here and are
// released without touching the view.
void FinishAsync(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<AsyncCall> call(static_cast<AsyncCall*>(data));
    if (!call->alive)
        return;
    call->finish(source, result);
}

// The returned pointer owns the record until FinishAsync deletes it. Pass it to exactly one async
// call, and always together with FinishAsync: any other callback would leak it, and a second use
// would free it twice.
gpointer NewAsync(const LifetimeGuard& view, std::function<void(GObject*, GAsyncResult*)> finish) {
    return new AsyncCall{view.Watch(), std::move(finish)};
}

// Accepts null, so a caller can pass on the error of a call that gave no result and set none.
std::string ErrorText(const GError* error) {
    return error && error->message ? error->message : "unknown error";
}

// The script runs through an indirect eval so its completion value can be written as JSON inside
// the page: values crossing to this process lose their members' order. A page whose content
// security policy forbids eval gets `false` back, and the script then runs as it is.
std::string WrapScript(const std::string& script) {
    // A JSON string is also a valid JavaScript string literal, so dumping the script quotes it for
    // the eval call: a"b becomes "a\"b". The `replace` handler turns invalid UTF-8 into
    // replacement characters, where the default handler would throw.
    const std::string literal =
        nlohmann::json(script).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The probe run('0') has its own try, so only a forbidden eval returns false; an exception
    // from the script itself leaves the wrapper and becomes an evaluation error. A script value of
    // false comes back as the string "false" and cannot be mistaken for the refusal. A value JSON
    // cannot express, such as an object that contains itself, falls back to its String() form.
    // Indirect eval runs in the global scope, so a `var` declared by one script is visible to the
    // next.
    return "(() => { const run = eval; try { run('0'); } catch (e) { return false; }\n"
           "const value = run(" +
           literal +
           ");\n"
           "if (value === undefined) return undefined;\n"
           "try { return JSON.stringify(value); } catch (e) { return JSON.stringify(String(value)); } })()";
}

// Empty when the URL cannot be parsed or has no host, which SetCookie treats as a refusal. The
// result is lower case: a host written Game.Test comes back as game.test.
std::string HostOf(const std::string& url) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return {};
    const char* host = g_uri_get_host(uri);
    // `host` points into `uri`, so it is copied before the unref below.
    std::string out = host ? ToLowerAscii(host) : std::string();
    g_uri_unref(uri);
    return out;
}

// Copies the fields and leaves `c` with its owner, so the list it came from can be freed right
// afterwards. `expires` stays unset for a cookie that has no expiry date.
WebViewCookie FromSoup(SoupCookie* c) {
    WebViewCookie cookie;
    cookie.name = soup_cookie_get_name(c);
    cookie.value = soup_cookie_get_value(c);
    cookie.domain = soup_cookie_get_domain(c);
    cookie.path = soup_cookie_get_path(c) ? soup_cookie_get_path(c) : "/";
    if (GDateTime* expires = soup_cookie_get_expires(c))
        cookie.expires = g_date_time_to_unix(expires);
    cookie.secure = soup_cookie_get_secure(c);
    cookie.httpOnly = soup_cookie_get_http_only(c);
    switch (soup_cookie_get_same_site_policy(c)) {
        case SOUP_SAME_SITE_POLICY_STRICT:
            cookie.sameSite = "Strict";
            break;
        case SOUP_SAME_SITE_POLICY_LAX:
            cookie.sameSite = "Lax";
            break;
        case SOUP_SAME_SITE_POLICY_NONE:
            cookie.sameSite = "None";
            break;
    }
    return cookie;
}

// Frees the cookies along with the list nodes. A null list is GLib's empty list, so a read that
// returned nothing needs no separate case.
void FreeCookieList(GList* list) {
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
}

}  // namespace

// The session's cookie manager behind the platform interface.
class GtkWebView::CookieStore final : public IWebViewCookieStore {
public:
    // Holds only borrowed pointers and a reference to the view's guard. Build therefore creates
    // the store after the session reference and the cancellable, and the view's destructor drops
    // it before releasing either.
    CookieStore(WebKitNetworkSession* session, const LifetimeGuard& view, GCancellable* cancellable)
        : mManager(webkit_network_session_get_cookie_manager(session)),
          mData(webkit_network_session_get_website_data_manager(session)),
          mLifetime(view),
          mCancellable(cancellable) {}

    // `done` gets an empty list when the read fails, with the reason only in the log. It is not
    // called at all if the view is destroyed first.
    void GetCookies(const std::string& url, std::function<void(std::vector<WebViewCookie>)> done) override {
        webkit_cookie_manager_get_cookies(
            mManager, url.c_str(), mCancellable, FinishAsync,
            NewAsync(mLifetime, [this, done = std::move(done)](GObject*, GAsyncResult* result) {
                GError* error = nullptr;
                GList* list = webkit_cookie_manager_get_cookies_finish(mManager, result, &error);
                std::vector<WebViewCookie> cookies;
                for (GList* l = list; l; l = l->next)
                    cookies.push_back(FromSoup(static_cast<SoupCookie*>(l->data)));
                FreeCookieList(list);
                if (error) {
                    Debug::LogWarning("GtkWebView: reading cookies failed: " + ErrorText(error));
                    g_error_free(error);
                }
                if (done)
                    Guarded("cookie", [&] { done(std::move(cookies)); });
            }));
    }

    // Builds a libsoup cookie, checks it against the URL's host and hands it to the cookie
    // manager. A refused cookie is reported before this method returns, an accepted one later from
    // the main loop, so callers must cope with `done` running inside the call.
    void SetCookie(const std::string& url, const WebViewCookie& cookie,
                   std::function<void(bool)> done) override {
        const std::string host = HostOf(url);
        // A domain without a leading dot matches that exact host only; with the dot it also covers
        // the hosts below it. For a URL on a.b.test, an empty domain becomes a.b.test and stays
        // with that host, b.test becomes .b.test and is accepted, and c.test becomes .c.test and
        // fails the check below.
        std::string domain = cookie.domain.empty()            ? host
                             : cookie.domain.starts_with('.') ? cookie.domain
                                                              : "." + cookie.domain;
        // Stays null when the URL has no host or the cookie has no name; the test below then
        // refuses it before the matcher is called.
        SoupCookie* c = nullptr;
        if (!host.empty() && !cookie.name.empty()) {
            // The max-age of -1 makes a session cookie, which it remains unless an expiry is set
            // below.
            c = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), domain.c_str(),
                                cookie.path.empty() ? "/" : cookie.path.c_str(), -1);
        }
        // The same rule a page's own cookie meets: its host or a domain above it.
        if (!c || !soup_cookie_domain_matches(c, host.c_str())) {
            if (c)
                soup_cookie_free(c);
            if (done)
                Guarded("cookie", [&] { done(false); });
            return;
        }
        if (cookie.expires) {
            GDateTime* expires = g_date_time_new_from_unix_utc(*cookie.expires);
            soup_cookie_set_expires(c, expires);
            g_date_time_unref(expires);
        }
        soup_cookie_set_secure(c, cookie.secure);
        soup_cookie_set_http_only(c, cookie.httpOnly);
        // Compared without regard to case. An empty or unknown value matches no branch and keeps
        // the policy soup_cookie_new chose.
        if (EqualsIgnoreCase(cookie.sameSite, "Strict")) {
            soup_cookie_set_same_site_policy(c, SOUP_SAME_SITE_POLICY_STRICT);
        } else if (EqualsIgnoreCase(cookie.sameSite, "Lax")) {
            soup_cookie_set_same_site_policy(c, SOUP_SAME_SITE_POLICY_LAX);
        } else if (EqualsIgnoreCase(cookie.sameSite, "None")) {
            soup_cookie_set_same_site_policy(c, SOUP_SAME_SITE_POLICY_NONE);
        }
        webkit_cookie_manager_add_cookie(
            mManager, c, mCancellable, FinishAsync,
            NewAsync(mLifetime, [this, done = std::move(done)](GObject*, GAsyncResult* r) {
                GError* error = nullptr;
                bool ok = webkit_cookie_manager_add_cookie_finish(mManager, r, &error);
                if (error)
                    g_error_free(error);
                if (done)
                    Guarded("cookie", [&] { done(ok); });
            }));
        // The async call does not take over the cookie, so this method's own is freed here
        // although the call is still pending.
        soup_cookie_free(c);
    }

    // Works in two rounds: reads the cookies that apply to the URL, then starts one deletion for
    // each. `done` runs once, after the last deletion has completed, and gets true only if all of
    // them succeeded.
    void DeleteCookies(const std::string& url, std::function<void(bool)> done) override {
        webkit_cookie_manager_get_cookies(
            mManager, url.c_str(), mCancellable, FinishAsync,
            NewAsync(mLifetime, [this, done = std::move(done)](GObject*, GAsyncResult* result) {
                GList* list = webkit_cookie_manager_get_cookies_finish(mManager, result, nullptr);
                struct Pending {
                    int left = 0;
                    bool ok = true;
                    std::function<void(bool)> done;
                };
                // Shared by the deletions' completions, which run after this lambda has returned;
                // the last one to be released frees it.
                auto pending = std::make_shared<Pending>();
                pending->done = std::move(done);
                // Set to the full count before any deletion starts, so reaching 0 can only mean
                // that the last one has completed. With three cookies it goes 3, 2, 1, 0, and only
                // the final step calls `done`.
                pending->left = static_cast<int>(g_list_length(list));
                // With nothing to delete no completion would ever run, so the answer is given
                // here.
                if (pending->left == 0 && pending->done)
                    Guarded("cookie", [&] { pending->done(true); });
                for (GList* l = list; l; l = l->next) {
                    webkit_cookie_manager_delete_cookie(
                        mManager, static_cast<SoupCookie*>(l->data), mCancellable, FinishAsync,
                        NewAsync(mLifetime, [this, pending](GObject*, GAsyncResult* r) {
                            // The finish call stands left of && so that it runs for every
                            // deletion; the other way round, an earlier failure would skip it.
                            // Once `ok` is false it stays false.
                            pending->ok = webkit_cookie_manager_delete_cookie_finish(mManager, r, nullptr) &&
                                          pending->ok;
                            if (--pending->left == 0 && pending->done) {
                                Guarded("cookie", [&] { pending->done(pending->ok); });
                            }
                        }));
                }
                FreeCookieList(list);
            }));
    }

    // Clears the cookies of the whole session, not those of one URL, so other views sharing the
    // session lose theirs too. The time span of 0 means no age limit.
    void DeleteAllCookies(std::function<void(bool)> done) override {
        webkit_website_data_manager_clear(
            mData, WEBKIT_WEBSITE_DATA_COOKIES, 0, mCancellable, FinishAsync,
            NewAsync(mLifetime, [this, done = std::move(done)](GObject*, GAsyncResult* r) {
                bool ok = webkit_website_data_manager_clear_finish(mData, r, nullptr);
                if (done)
                    Guarded("cookie", [&] { done(ok); });
            }));
    }

private:
    WebKitCookieManager* mManager;    // owned by the session
    WebKitWebsiteDataManager* mData;  // owned by the session
    const LifetimeGuard& mLifetime;   // the view's
    GCancellable* mCancellable;       // the view's
};

// Creates a session of its own, in memory or on disk. An empty directory option is passed as null,
// which selects WebKit's default location.
GtkWebView::GtkWebView(const GtkWebViewOptions& options) {
    WebKitNetworkSession* session = nullptr;
    if (options.ephemeral) {
        session = webkit_network_session_new_ephemeral();
    } else {
        session = webkit_network_session_new(
            options.dataDirectory.empty() ? nullptr : options.dataDirectory.c_str(),
            options.cacheDirectory.empty() ? nullptr : options.cacheDirectory.c_str());
        // Cookies are kept across runs, as on a phone.
        WebKitWebsiteDataManager* data = webkit_network_session_get_website_data_manager(session);
        const char* base = webkit_website_data_manager_get_base_data_directory(data);
        if (base) {
            // The error_code overload reports through `ec`, so a directory that cannot be created
            // does not throw out of the constructor.
            std::error_code ec;
            std::filesystem::create_directories(base, ec);
            const std::string file = (std::filesystem::path(base) / "cookies.sqlite").string();
            // Done before Build creates the view, so that no page can load before the cookie file
            // is in place.
            webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session),
                                                         file.c_str(),
                                                         WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        }
    }
    Build(session);
    // Build has taken its own reference, so the one from the session's creation is dropped here.
    g_object_unref(session);
}

// Joins an existing session, so this view shares its cookies and cache. The caller keeps its own
// reference.
GtkWebView::GtkWebView(WebKitNetworkSession* session) {
    Build(session);
}

// Common to both constructors. The widgets nest as revealer, overlay, then the web view with the
// spinner box on top; the outer revealer fades page and spinner together. The cookie store comes
// after the session and cancellable it borrows.
void GtkWebView::Build(WebKitNetworkSession* session) {
    mSession = WEBKIT_NETWORK_SESSION(g_object_ref(session));
    mCancellable = g_cancellable_new();
    mCookies = std::make_unique<CookieStore>(mSession, mLifetime, mCancellable);

    // The session is fixed when the view is constructed, so it has to be given here. ref_sink
    // turns the new widget's floating reference into one this object owns, which keeps the view
    // valid even if its parent lets it go.
    mWebView = WEBKIT_WEB_VIEW(
        g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", mSession, nullptr)));
    gtk_widget_set_hexpand(GTK_WIDGET(mWebView), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(mWebView), TRUE);

    // These handlers get `this` as a raw pointer, which is why the destructor has to disconnect
    // them by that same pointer.
    g_signal_connect(mWebView, "load-changed", G_CALLBACK(HandleLoadChanged), this);
    g_signal_connect(mWebView, "load-failed", G_CALLBACK(HandleLoadFailed), this);
    g_signal_connect(mWebView, "decide-policy", G_CALLBACK(HandleDecidePolicy), this);
    g_signal_connect(mWebView, "create", G_CALLBACK(HandleCreate), this);
    g_signal_connect(mWebView, "close", G_CALLBACK(HandleClose), this);
    g_signal_connect(mWebView, "web-process-terminated", G_CALLBACK(HandleTerminated), this);

    // The back key is taken before the page sees it, so "off" really is off.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(HandleKey), this);
    // The widget takes over the controller, so nothing here unrefs it; the destructor finds it
    // again through the widget's controller list.
    gtk_widget_add_controller(GTK_WIDGET(mWebView), keys);
    GtkGesture* back = gtk_gesture_click_new();
    // A click gesture listens to the primary button unless told otherwise, and this one claims
    // what it catches, so without this line ordinary clicks would not reach the page.
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(back), 8);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(back), GTK_PHASE_CAPTURE);
    g_signal_connect(back, "pressed", G_CALLBACK(HandleBackButton), this);
    gtk_widget_add_controller(GTK_WIDGET(mWebView), GTK_EVENT_CONTROLLER(back));

    mSpinner = gtk_spinner_new();
    mSpinnerLabel = gtk_label_new("");
    mSpinnerBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_box_append(GTK_BOX(mSpinnerBox), mSpinner);
    gtk_box_append(GTK_BOX(mSpinnerBox), mSpinnerLabel);
    gtk_widget_set_halign(mSpinnerBox, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(mSpinnerBox, GTK_ALIGN_CENTER);
    // Lets clicks on the spinner fall through to the page beneath.
    gtk_widget_set_can_target(mSpinnerBox, FALSE);
    gtk_widget_set_visible(mSpinnerBox, FALSE);

    GtkWidget* overlay = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(mWebView));
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), mSpinnerBox);

    // Owned in the same way as the web view, so both survive being taken out of the window.
    mRoot = GTK_WIDGET(g_object_ref_sink(gtk_revealer_new()));
    gtk_revealer_set_transition_type(GTK_REVEALER(mRoot), GTK_REVEALER_TRANSITION_TYPE_CROSSFADE);
    gtk_revealer_set_child(GTK_REVEALER(mRoot), overlay);
    gtk_widget_set_hexpand(mRoot, TRUE);
    gtk_widget_set_vexpand(mRoot, TRUE);
    // The view starts hidden, without a fade, until Show is called.
    SetRevealed(false, 0);
}

// The order matters. Closing the lifetime first makes any later completion a no-op, including
// those caused by the cancel that follows. Signals are disconnected before loading is stopped,
// because stopping a load raises signals that would otherwise reach the app from a half-destroyed
// object. The cookie store goes before the session and cancellable it points to.
GtkWebView::~GtkWebView() {
    mLifetime.Close();
    g_cancellable_cancel(mCancellable);
    g_signal_handlers_disconnect_by_data(mWebView, this);
    // The controllers hold `this` too and go with the widget, which may outlive this object.
    GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(mWebView));
    // Each item comes with a reference of its own, released after its handlers are disconnected.
    // Controllers that were not given `this` lose nothing.
    for (guint i = g_list_model_get_n_items(controllers); i > 0; --i) {
        auto* controller = static_cast<GObject*>(g_list_model_get_item(controllers, i - 1));
        g_signal_handlers_disconnect_by_data(controller, this);
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    webkit_web_view_stop_loading(mWebView);
    mCookies.reset();
    g_object_unref(mRoot);
    g_object_unref(mWebView);
    g_object_unref(mSession);
    g_object_unref(mCancellable);
}

// --- Loading.

void GtkWebView::LoadUrl(const std::string& url) {
    // The custom headers go on this request only. Navigations started by the page, and new-window
    // requests loaded by HandleCreate, do not pass through here and go out without them.
    WebKitURIRequest* request = webkit_uri_request_new(url.c_str());
    // WebKit gives no header list for an address that is not HTTP, so the custom headers are then
    // left out.
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
        for (const auto& [name, value] : mHeaders)
            soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
    webkit_web_view_load_request(mWebView, request);
    g_object_unref(request);
}

// An empty base is passed as null, which leaves relative links in the text with nothing to resolve
// against.
void GtkWebView::LoadHtml(const std::string& html, const std::string& baseUrl) {
    webkit_web_view_load_html(mWebView, html.c_str(), baseUrl.empty() ? nullptr : baseUrl.c_str());
}

void GtkWebView::Reload() {
    webkit_web_view_reload(mWebView);
}

void GtkWebView::StopLoading() {
    webkit_web_view_stop_loading(mWebView);
}

bool GtkWebView::IsLoading() const {
    return webkit_web_view_is_loading(mWebView);
}

std::string GtkWebView::Url() const {
    const char* uri = webkit_web_view_get_uri(mWebView);
    return uri ? uri : "";
}

// Runs the script inside the JSON wrapper first and on its own only if the page refuses eval. On
// success `data` is JSON text, so a string result x arrives with its quotes, and undefined gives
// the default, empty result. On failure `resultCode` is the error's number and `data` its message.
void GtkWebView::EvaluateJavaScript(const std::string& script,
                                    std::function<void(const WebViewScriptResult&)> done) {
    // Shared because `finish` is copied into the first completion and perhaps into a second; both
    // then refer to the same callback.
    auto deliver = std::make_shared<std::function<void(const WebViewScriptResult&)>>(std::move(done));
    // False when the page refused the wrapper's eval (nothing ran yet).
    auto finish = [this, deliver](GAsyncResult* result, bool wrapped) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(mWebView, result, &error);
        WebViewScriptResult out;
        if (!value) {
            out.resultCode = std::to_string(error ? error->code : -1);
            out.data = ErrorText(error);
            if (error)
                g_error_free(error);
        } else if (wrapped && jsc_value_is_boolean(value) && !jsc_value_to_boolean(value)) {
            // Checked before the result is delivered, so `done` is not called for the refused
            // attempt and still runs only once, after the second.
            g_object_unref(value);
            return false;  // eval is forbidden here: run the script itself
        } else if (wrapped && jsc_value_is_string(value)) {
            // Already JSON, made inside the page, so it is passed on as it is; converting it again
            // would quote it twice.
            char* text = jsc_value_to_string(value);
            out.data = text;
            g_free(text);
        } else if (!jsc_value_is_undefined(value)) {
            // Reached for the bare script's value. Converting it here keeps the result in JSON as
            // on the wrapped path, though the order of members may differ.
            char* json = jsc_value_to_json(value, 0);
            out.data = json ? json : "";
            g_free(json);
        }
        if (value)
            g_object_unref(value);
        if (*deliver)
            Guarded("script result", [&] { (*deliver)(out); });
        return true;
    };
    const std::string wrapped = WrapScript(script);
    webkit_web_view_evaluate_javascript(
        mWebView, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, nullptr, mCancellable,
        FinishAsync, NewAsync(mLifetime, [this, finish, script](GObject*, GAsyncResult* result) {
            // `script` is captured by value because this runs after EvaluateJavaScript has
            // returned. The second run cannot repeat any effect, since the probe failed before the
            // script started.
            if (finish(result, true))
                return;
            webkit_web_view_evaluate_javascript(
                mWebView, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, mCancellable,
                FinishAsync, NewAsync(mLifetime, [finish](GObject*, GAsyncResult* r) { finish(r, false); }));
        }));
}

// --- Headers and schemes.

void GtkWebView::SetHeader(const std::string& name, const std::string& value) {
    // Removing first keeps one entry per name whatever its case: setting X-Token and then x-token
    // leaves only the second.
    RemoveHeader(name);
    mHeaders.emplace_back(name, value);
}

void GtkWebView::RemoveHeader(const std::string& name) {
    std::erase_if(mHeaders, [&](const auto& h) { return EqualsIgnoreCase(h.first, name); });
}

// Replaces the earlier origin and handler. Both are read when the next navigation is decided, so
// the page already shown is not affected.
void GtkWebView::RestrictNavigation(const std::string& origin,
                                    std::function<void(const std::string&, bool)> onBlocked) {
    mAllowedOrigin = origin;
    mOnBlocked = std::move(onBlocked);
}

// Kept in lower case and without duplicates; lookups lower their argument too, so the caller's
// spelling does not matter.
void GtkWebView::RegisterScheme(const std::string& scheme) {
    if (!IsRegistered(scheme))
        mSchemes.push_back(ToLowerAscii(scheme));
}

void GtkWebView::UnregisterScheme(const std::string& scheme) {
    std::erase(mSchemes, ToLowerAscii(scheme));
}

bool GtkWebView::IsRegistered(const std::string& scheme) const {
    return std::find(mSchemes.begin(), mSchemes.end(), ToLowerAscii(scheme)) != mSchemes.end();
}

// --- Presentation.

void GtkWebView::SetRevealed(bool revealed, double fadeSeconds) {
    // The fade is held between 0 and 10 seconds: 0.25 gives 250 ms, -1 gives 0 and 15 gives 10000.
    const double ms = std::clamp(fadeSeconds, 0.0, 10.0) * 1000.0;
    // Set before the reveal changes, because the change starts the transition with the duration
    // then in force. `mVisible` takes the new state at once, not when the fade ends.
    gtk_revealer_set_transition_duration(GTK_REVEALER(mRoot), static_cast<guint>(std::lround(ms)));
    gtk_revealer_set_reveal_child(GTK_REVEALER(mRoot), revealed);
    mVisible = revealed;
}

void GtkWebView::Show(double fadeSeconds) {
    SetRevealed(true, fadeSeconds);
}

void GtkWebView::Hide(double fadeSeconds) {
    SetRevealed(false, fadeSeconds);
}

void GtkWebView::SetBackgroundColor(const WebViewColor& color) {
    GdkRGBA rgba{static_cast<float>(color.red), static_cast<float>(color.green),
                 static_cast<float>(color.blue), static_cast<float>(color.alpha)};
    webkit_web_view_set_background_color(mWebView, &rgba);
}

// Takes effect at once, even in the middle of a load. The label is hidden when the text is empty
// so that it takes up no room under the spinner.
void GtkWebView::SetLoadingSpinner(bool enabled, const std::string& text) {
    mSpinnerEnabled = enabled;
    gtk_label_set_text(GTK_LABEL(mSpinnerLabel), text.c_str());
    gtk_widget_set_visible(mSpinnerLabel, !text.empty());
    UpdateSpinner();
}

// Works out the state afresh from the option and the engine, so it can be called at any time and
// any number of times. The animation is stopped as well as hidden.
void GtkWebView::UpdateSpinner() {
    const bool on = mSpinnerEnabled && webkit_web_view_is_loading(mWebView);
    gtk_widget_set_visible(mSpinnerBox, on);
    gtk_spinner_set_spinning(GTK_SPINNER(mSpinner), on);
}

void GtkWebView::SetAllowScriptWindows(bool allow) {
    webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(mWebView),
                                                                  allow);
}

void GtkWebView::SetDeveloperToolsEnabled(bool enabled) {
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(mWebView), enabled);
}

// Returns true only if a step back was started. Both input handlers ignore the answer and consume
// the input either way.
bool GtkWebView::GoBackIfAllowed() {
    if (!mBackButton || !webkit_web_view_can_go_back(mWebView))
        return false;
    webkit_web_view_go_back(mWebView);
    return true;
}

// --- Data.

void GtkWebView::ClearCache(std::function<void(bool)> done) {
    WebKitWebsiteDataManager* data = webkit_network_session_get_website_data_manager(mSession);
    auto types = static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_MEMORY_CACHE |
                                                     WEBKIT_WEBSITE_DATA_DISK_CACHE);
    // Clears both caches regardless of age, for the whole session. `data` belongs to the session,
    // which the view keeps referenced, so the lifetime check also covers this raw pointer.
    webkit_website_data_manager_clear(
        data, types, 0, mCancellable, FinishAsync,
        NewAsync(mLifetime, [data, done = std::move(done)](GObject*, GAsyncResult* r) {
            GError* error = nullptr;
            bool ok = webkit_website_data_manager_clear_finish(data, r, &error);
            if (error) {
                Debug::LogWarning("GtkWebView: clearing the cache failed: " + ErrorText(error));
                g_error_free(error);
            }
            if (done)
                Guarded("cache", [&] { done(ok); });
        }));
}

IWebViewCookieStore& GtkWebView::Cookies() {
    return *mCookies;
}

std::string GtkWebView::UserAgent() const {
    const char* agent = webkit_settings_get_user_agent(webkit_web_view_get_settings(mWebView));
    return agent ? agent : "";
}

// An empty string is passed as null, which brings back WebKit's own agent.
void GtkWebView::SetUserAgent(const std::string& userAgent) {
    webkit_settings_set_user_agent(webkit_web_view_get_settings(mWebView),
                                   userAgent.empty() ? nullptr : userAgent.c_str());
}

// --- Snapshots.

void GtkWebView::Snapshot(std::function<void(GdkTexture*, const std::string&)> done) {
    webkit_web_view_get_snapshot(
        mWebView, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, mCancellable, FinishAsync,
        NewAsync(mLifetime, [this, done = std::move(done)](GObject*, GAsyncResult* r) {
            GError* error = nullptr;
            GdkTexture* texture = webkit_web_view_get_snapshot_finish(mWebView, r, &error);
            // Copied before the error that holds the text is freed.
            const std::string message = texture ? std::string() : ErrorText(error);
            if (error)
                g_error_free(error);
            if (done)
                Guarded("snapshot", [&] { done(texture, message); });
            if (texture)
                g_object_unref(texture);
        }));
}

void GtkWebView::SaveSnapshot(const std::string& pngPath,
                              std::function<void(bool, const std::string&)> done) {
    // The file is written inside the snapshot's completion, so the thread waits for it. A missing
    // texture passes on the snapshot's own error, a failed write names the path, and success
    // leaves the message empty.
    Snapshot([pngPath, done = std::move(done)](GdkTexture* texture, const std::string& error) {
        bool ok = texture && gdk_texture_save_to_png(texture, pngPath.c_str());
        std::string message = texture ? (ok ? std::string() : "cannot write " + pngPath) : error;
        // Needs no guard of its own, since Snapshot already runs this whole lambda inside one.
        if (done)
            done(ok, message);
    });
}

// --- Signals.

void GtkWebView::HandleLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    // WebKit also reports a finished load after a failed one. The flag remembers the failure until
    // the next load starts, so the test below keeps a failed load from being announced as a
    // finished page.
    if (event == WEBKIT_LOAD_STARTED)
        self->mLoadFailed = false;
    self->UpdateSpinner();
    if (event != WEBKIT_LOAD_FINISHED || self->mLoadFailed)
        return;
    // An HTTP error page still counts as finished and is reported with its own status, for example
    // 404; only a load without a status is given 200.
    int status = 0;
    if (WebKitWebResource* resource = webkit_web_view_get_main_resource(view)) {
        if (WebKitURIResponse* response = webkit_web_resource_get_response(resource)) {
            status = static_cast<int>(webkit_uri_response_get_status_code(response));
        }
    }
    if (status == 0)
        status = 200;  // not over HTTP: an HTML text, a file
    const std::string url = self->Url();
    if (self->mOnPageFinished)
        Guarded("page finished", [&] { self->mOnPageFinished(status, url); });
}

gboolean GtkWebView::HandleLoadFailed(WebKitWebView*, WebKitLoadEvent, char*, GError* error, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    // Set for superseded loads as well, so a cancelled load is reported neither as an error nor as
    // finished.
    self->mLoadFailed = true;
    self->UpdateSpinner();
    // A load replaced by another, stopped, or turned into a message is not a failure of the page.
    const bool superseded = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                            g_error_matches(error, WEBKIT_POLICY_ERROR,
                                            WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    if (!superseded && self->mOnPageError) {
        const int code = error ? error->code : -1;
        const std::string message = ErrorText(error);
        Guarded("page error", [&] { self->mOnPageError(code, message); });
    }
    return TRUE;  // no engine error page: the app shows its own
}

// Returning FALSE leaves the decision to WebKit, TRUE means it was made here. A registered scheme
// becomes an app message, an address the origin rule rejects goes to the blocked handler, and the
// rest loads normally.
gboolean GtkWebView::HandleDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    // Other decisions, such as those about a response, are not navigation decisions, and the cast
    // below would not be valid for them.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;  // interned, lower case
    // Schemes are checked before the origin, so messages from the page get through even when
    // navigation is restricted.
    if (!scheme || !self->IsRegistered(scheme)) {
        if (!uri || NavigationAllowed(self->mAllowedOrigin, uri))
            return FALSE;
        // The page stays on its own origin; the app decides what to do with the address.
        webkit_policy_decision_ignore(decision);
        const bool gesture = webkit_navigation_action_is_user_gesture(action);
        if (self->mOnBlocked) {
            const std::string url = uri;
            Guarded("blocked navigation", [&] { self->mOnBlocked(url, gesture); });
        }
        return TRUE;
    }
    WebViewMessage message = WebViewMessage::Parse(uri);
    // Ignoring the navigation may raise a policy-change error, which HandleLoadFailed filters out,
    // so the app sees a message and not a page error.
    webkit_policy_decision_ignore(decision);
    if (self->mOnMessage)
        Guarded("message", [&] { self->mOnMessage(message); });
    return TRUE;
}

GtkWidget* GtkWebView::HandleCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    // A phone's web view has one page: a new window's page replaces this one. Loaded after the
    // signal returns, outside the engine's window creation.
    auto* self = static_cast<GtkWebView*>(data);
    // Carries the request from the signal to the idle callback. It holds its own reference,
    // because the navigation action may be gone by then, and a token, because the view may be too.
    struct Deferred {
        LifetimeGuard::Token alive;
        GtkWebView* view;
        WebKitURIRequest* request;
    };
    auto* deferred =
        new Deferred{self->mLifetime.Watch(), self,
                     WEBKIT_URI_REQUEST(g_object_ref(webkit_navigation_action_get_request(action)))};
    // The last function frees the record when the source is removed, whether or not the load was
    // started.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* d = static_cast<Deferred*>(p);
            if (d->alive)
                webkit_web_view_load_request(d->view->mWebView, d->request);
            return G_SOURCE_REMOVE;
        },
        deferred,
        [](gpointer p) {
            auto* d = static_cast<Deferred*>(p);
            g_object_unref(d->request);
            delete d;
        });
    // Null tells WebKit that no new window was made.
    return nullptr;
}

// Runs when the page asks to close itself. Without a handler, or if it throws, the view stays; a
// yes only hides it, so the page remains loaded.
void GtkWebView::HandleClose(WebKitWebView*, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    bool allowed = false;
    if (self->mOnShouldClose)
        Guarded("should close", [&] { allowed = self->mOnShouldClose(); });
    if (allowed)
        self->Hide();
}

// Only clears the load state and reports; reloading is left to the app's handler.
void GtkWebView::HandleTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    self->mLoadFailed = false;
    self->UpdateSpinner();
    Debug::LogWarning(std::string("GtkWebView: web process ended: ") +
                      (reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                       : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit exceeded"
                                                                            : "terminated by the app"));
    if (self->mOnTerminated)
        Guarded("terminated", [&] { self->mOnTerminated(); });
}

gboolean GtkWebView::HandleKey(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state,
                               gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    // The test looks at Alt alone, so Left with Ctrl and Alt held counts as back, while a plain
    // Left still reaches the page.
    const bool back = keyval == GDK_KEY_Back || (keyval == GDK_KEY_Left && (state & GDK_ALT_MASK) != 0);
    if (!back)
        return FALSE;
    self->GoBackIfAllowed();
    // Consumed even when no step back was possible, so the page cannot act on the key itself.
    return TRUE;
}

void GtkWebView::HandleBackButton(GtkGestureClick* gesture, int, double, double, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    // Claiming the press keeps it from the page, also when there is nothing to go back to.
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
    self->GoBackIfAllowed();
}

}  // namespace platform::gtk

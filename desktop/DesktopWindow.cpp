/*
 * Builds the application's one GTK window and runs the main loop that drives it. Create sets up
 * the Adwaita application, the web view and a widget stack of header, view layer and tab bar, with
 * popups and then toasts above. Input handlers reach the shared Impl through raw pointers, so Impl
 * has to outlive the widgets. Back presses from button, Escape and mouse meet in PressBack, which
 * leaves a flag for ConsumeBackKey and also calls a handler. RunUntil spins the main context until
 * a condition, a quit, a stopped loop or a deadline. PNG capture and frame counting hang on the
 * window's frame clock, which exists only once the window is shown.
 */
#include "desktop/DesktopWindow.h"

#include <adwaita.h>

#include <atomic>
#include <string_view>
#include <vector>

#include "desktop/AnchorBox.h"
#include "desktop/ElementInput.h"
#include "platform/Debug.h"
#include "platform/gtk/FrameLoopSource.h"
#include "platform/gtk/GtkWebView.h"

extern "C" GResource* lumaro_desktop_get_resource(void);

namespace Lumaro::Desktop {

// Runs its work once per process, however many windows are made. It needs an open default display
// for the style provider, so Create calls it only after gtk_init_check has succeeded.
void EnsureResources() {
    static bool done = false;
    if (done)
        return;
    done = true;
    // Registered before the stylesheet is loaded, because the /io/lumaro path resolves only
    // through registered resources.
    g_resources_register(lumaro_desktop_get_resource());
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_resource(css, "/io/lumaro/app/style.css");
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The display keeps its own reference to the provider, so the local one can go.
    g_object_unref(css);
}

// GTK callbacks hold a plain pointer to this struct as their user data. It lives on the heap under
// a unique_ptr, so its address stays the same when Create hands it to the DesktopWindow.
struct DesktopWindow::Impl {
    AdwApplication* app = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* toasts = nullptr;
    GtkWidget* content = nullptr;
    GtkWidget* title = nullptr;
    GtkWidget* back = nullptr;
    GtkWidget* views = nullptr;
    GtkWidget* popups = nullptr;
    GtkWidget* tabBar = nullptr;
    std::unique_ptr<platform::gtk::GtkWebView> webView;
    std::function<void()> onCloseRequested;
    std::function<void()> onBack;
    std::function<void(const std::string&)> onOpenLinks;
    // Each action sits in its own allocation because a GTK callback keeps its address; growing the
    // vector moves the unique_ptrs but not the functions they point to.
    std::vector<std::unique_ptr<std::function<void()>>> shortcuts;
    std::atomic<bool> quit{false};
    bool backPressed = false;
    // 0 means no inhibitor is held, which is also what GTK returns when the session refuses one.
    guint inhibitCookie = 0;
    uint64_t paintedFrames = 0;
    gulong afterPaint = 0;
    platform::FrameLoop* running = nullptr;  // the loop of the last run
    GMainContext* context = nullptr;

    // The flag is set before the loop is woken, so a frame that runs because of the wake already
    // finds the press through ConsumeBackKey. Before the first run there is no loop to wake and
    // the flag simply waits.
    void PressBack() {
        backPressed = true;
        if (running)
            running->Wake();
        if (onBack)
            onBack();
    }
};

namespace {

// With a handler set, closing is entirely its decision and the run goes on until something calls
// Quit. Without one the quit flag ends RunUntil; no wakeup is needed, since this runs inside a
// context iteration and the flag is tested right after it.
gboolean OnClose(GtkWindow*, gpointer data) {
    auto* self = static_cast<DesktopWindow::Impl*>(data);
    if (self->onCloseRequested) {
        self->onCloseRequested();
    } else {
        self->quit = true;
    }
    return TRUE;  // the window goes with its owner
}

// Every key but Escape is passed on untouched. Escape first goes to the focused element as a
// cancel, then counts as a back press, and returning TRUE keeps GTK from handling it further.
gboolean OnKey(GtkEventControllerKey* keys, guint keyval, guint, GdkModifierType, gpointer data) {
    if (keyval != GDK_KEY_Escape)
        return FALSE;
    // Escape is the focused element's cancel as well as the back key.
    ElementInput::RaiseAtFocus(GTK_ROOT(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(keys))),
                               UI::UIEventType::Cancel);
    static_cast<DesktopWindow::Impl*>(data)->PressBack();
    return TRUE;
}

void OnMouseBack(GtkGestureClick*, int, double, double, gpointer data) {
    static_cast<DesktopWindow::Impl*>(data)->PressBack();
}

}  // namespace

std::unique_ptr<DesktopWindow> DesktopWindow::Create(const DesktopWindowOptions& options,
                                                     std::string* error) {
    // The window's X11 class, as the desktop file's StartupWMClass names it.
    if (!g_get_prgname() || std::string_view(g_get_prgname()) != LUMARO_APP_ID)
        g_set_prgname(LUMARO_APP_ID);
    if (!gtk_init_check()) {
        if (error)
            *error = "cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->context = g_main_context_default();
    // Test runs and a second player with a data folder of its own run side by side; the id names
    // the desktop file and icon, which notifications and the window list use.
    impl->app = adw_application_new(
        LUMARO_APP_ID, options.singleInstance ? G_APPLICATION_HANDLES_OPEN : G_APPLICATION_NON_UNIQUE);
    g_signal_connect(impl->app, "open",
                     G_CALLBACK(+[](GApplication*, GFile** files, gint count, gchar*, gpointer data) {
                         auto* self = static_cast<Impl*>(data);
                         gtk_window_present(GTK_WINDOW(self->window));
                         for (gint i = 0; i < count; ++i) {
                             gchar* uri = g_file_get_uri(files[i]);
                             platform::Debug::Log(std::string("DesktopWindow: link handed over: ") + uri);
                             // Called once for each link, in the order received. The handler gets
                             // a std::string built from the URI, so freeing the URI afterwards
                             // does not touch it; with no handler the link is only logged.
                             if (self->onOpenLinks)
                                 self->onOpenLinks(uri);
                             g_free(uri);
                         }
                     }),
                     impl.get());
    g_signal_connect(impl->app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                         auto* self = static_cast<Impl*>(data);
                         if (self->window)
                             gtk_window_present(GTK_WINDOW(self->window));
                     }),
                     impl.get());
    gtk_window_set_default_icon_name(LUMARO_APP_ID);
    GError* registerError = nullptr;
    // A failed registration is logged and not fatal: the window is still built and returned.
    if (!g_application_register(G_APPLICATION(impl->app), nullptr, &registerError)) {
        platform::Debug::LogWarning(std::string("DesktopWindow: application not registered: ") +
                                    (registerError ? registerError->message : "unknown"));
        g_clear_error(&registerError);
    }
    EnsureResources();

    platform::gtk::GtkWebViewOptions webOptions;
    webOptions.ephemeral = options.ephemeralWebData;
    webOptions.dataDirectory = options.webDataDirectory;
    webOptions.cacheDirectory = options.webCacheDirectory;
    impl->webView = std::make_unique<platform::gtk::GtkWebView>(webOptions);

    impl->window = adw_application_window_new(GTK_APPLICATION(impl->app));
    // Takes a reference of our own on top of GTK's, so the pointer stays valid through
    // gtk_window_destroy in the destructor until the matching unref.
    g_object_ref_sink(impl->window);
    gtk_window_set_title(GTK_WINDOW(impl->window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(impl->window), options.width, options.height);
    g_signal_connect(impl->window, "close-request", G_CALLBACK(OnClose), impl.get());

    GtkWidget* header = adw_header_bar_new();
    impl->title = adw_window_title_new(options.title.c_str(), nullptr);
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), impl->title);
    impl->back = gtk_button_new_from_icon_name("go-previous-symbolic");
    gtk_widget_set_tooltip_text(impl->back, "Back");
    gtk_accessible_update_property(GTK_ACCESSIBLE(impl->back), GTK_ACCESSIBLE_PROPERTY_LABEL, "Back", -1);
    g_signal_connect(impl->back, "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer data) { static_cast<Impl*>(data)->PressBack(); }),
                     impl.get());
    gtk_widget_set_visible(impl->back, FALSE);
    adw_header_bar_pack_start(ADW_HEADER_BAR(header), impl->back);

    impl->views = AnchorBoxNew(false);
    gtk_widget_add_css_class(impl->views, "lumaro-views");
    gtk_widget_set_vexpand(impl->views, TRUE);
    gtk_widget_set_hexpand(impl->views, TRUE);
    // Clips children to the layer, so a view placed partly outside it, as during a slide, does not
    // draw over the header or tab bar.
    gtk_widget_set_overflow(impl->views, GTK_OVERFLOW_HIDDEN);
    impl->tabBar = AnchorBoxNew(false);
    gtk_widget_set_overflow(impl->tabBar, GTK_OVERFLOW_HIDDEN);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(column), header);
    gtk_box_append(GTK_BOX(column), impl->views);
    gtk_box_append(GTK_BOX(column), impl->tabBar);

    impl->popups = AnchorBoxNew(true);
    impl->content = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(impl->content), column);
    // The popup layer covers the whole column, header and tab bar included, not just the views.
    // The toast overlay wraps both, so toasts appear above popups.
    gtk_overlay_add_overlay(GTK_OVERLAY(impl->content), impl->popups);
    impl->toasts = adw_toast_overlay_new();
    adw_toast_overlay_set_child(ADW_TOAST_OVERLAY(impl->toasts), impl->content);
    adw_application_window_set_content(ADW_APPLICATION_WINDOW(impl->window), impl->toasts);

    GtkEventController* keys = gtk_event_controller_key_new();
    // In the capture phase the window sees Escape before the focused widget does, so a text entry
    // cannot swallow it.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(OnKey), impl.get());
    gtk_widget_add_controller(impl->window, keys);
    GtkGesture* mouseBack = gtk_gesture_click_new();
    // The gesture reacts to button 8 alone, leaving ordinary clicks to the widgets below.
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(mouseBack), 8);
    g_signal_connect(mouseBack, "pressed", G_CALLBACK(OnMouseBack), impl.get());
    gtk_widget_add_controller(impl->window, GTK_EVENT_CONTROLLER(mouseBack));
    return std::unique_ptr<DesktopWindow>(new DesktopWindow(std::move(impl)));
}

DesktopWindow::DesktopWindow(std::unique_ptr<Impl> impl) : mImpl(std::move(impl)) {}

// Teardown order matters: the inhibitor and the frame clock handler are released while the
// application and the window's surface still exist, signal handlers go before the window is
// destroyed so that its destruction does not call back into Impl, and the application is released
// last.
DesktopWindow::~DesktopWindow() {
    Impl& m = *mImpl;
    if (m.inhibitCookie)
        gtk_application_uninhibit(GTK_APPLICATION(m.app), m.inhibitCookie);
    if (m.afterPaint) {
        if (GdkFrameClock* clock = gtk_widget_get_frame_clock(m.window))
            g_signal_handler_disconnect(clock, m.afterPaint);
    }
    g_signal_handlers_disconnect_by_data(m.window, &m);
    g_signal_handlers_disconnect_by_data(m.app, &m);
    g_signal_handlers_disconnect_by_data(m.back, &m);
    m.shortcuts.clear();
    gtk_window_destroy(GTK_WINDOW(m.window));
    g_object_unref(m.window);
    m.webView.reset();
    g_object_unref(m.app);
}

void DesktopWindow::Present() {
    Impl& m = *mImpl;
    gtk_window_present(GTK_WINDOW(m.window));
    // The frame clock appears only when the window is realized, so the counter is connected after
    // presenting. The stored handler id keeps repeated calls, one per run, from connecting again
    // and counting each frame twice.
    if (!m.afterPaint) {
        if (GdkFrameClock* clock = gtk_widget_get_frame_clock(m.window)) {
            m.afterPaint = g_signal_connect(
                clock, "after-paint",
                G_CALLBACK(+[](GdkFrameClock*, gpointer data) { ++static_cast<Impl*>(data)->paintedFrames; }),
                &m);
        }
    }
}

void DesktopWindow::Run(platform::FrameLoop& loop) {
    RunUntil(
        loop, [] { return false; }, -1);
}

// Returns true only when `done` reported true; a quit, a stopping loop or a passed deadline gives
// false. A negative timeout means no deadline. For example, 0.5 seconds becomes 500000
// microseconds added to the monotonic clock, which changes to the system time do not affect.
// `done` is tested before each iteration, so a condition that already holds returns without
// dispatching anything.
bool DesktopWindow::RunUntil(platform::FrameLoop& loop, const std::function<bool()>& done,
                             double timeoutSeconds) {
    Impl& m = *mImpl;
    Present();
    m.running = &loop;
    const gint64 deadline =
        timeoutSeconds < 0 ? -1 : g_get_monotonic_time() + static_cast<gint64>(timeoutSeconds * 1e6);
    bool reached = false;
    {
        platform::gtk::FrameLoopSource frames(loop, m.context);
        guint tick = 0;
        if (deadline >= 0) {
            // Wakes the loop now and then so the deadline and `done` are checked while idle.
            tick = g_timeout_add(
                20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        }
        while (!m.quit.load() && !loop.Stopping()) {
            if (done()) {
                reached = true;
                break;
            }
            if (deadline >= 0 && g_get_monotonic_time() > deadline)
                break;
            g_main_context_iteration(m.context, TRUE);
        }
        if (tick)
            g_source_remove(tick);
    }
    // `running` stays: a back press between runs still wakes the loop it belongs to.
    m.quit = false;
    return reached;
}

// The flag is set before the wakeup, so an iteration blocked in the context returns and the loop
// condition then sees it.
void DesktopWindow::Quit() {
    mImpl->quit = true;
    g_main_context_wakeup(mImpl->context);
}

GtkWindow* DesktopWindow::Window() const {
    return GTK_WINDOW(mImpl->window);
}
GtkWidget* DesktopWindow::ViewLayer() const {
    return mImpl->views;
}
GtkWidget* DesktopWindow::PopupLayer() const {
    return mImpl->popups;
}
GtkWidget* DesktopWindow::TabBarLayer() const {
    return mImpl->tabBar;
}
platform::gtk::GtkWebView& DesktopWindow::WebView() {
    return *mImpl->webView;
}

// The header shows the bare title while the window manager gets a prefixed one: "Channels" is
// listed as "lumaro - Channels".
void DesktopWindow::SetTitle(const std::string& title) {
    adw_window_title_set_title(ADW_WINDOW_TITLE(mImpl->title), title.c_str());
    gtk_window_set_title(GTK_WINDOW(mImpl->window), ("lumaro - " + title).c_str());
}

void DesktopWindow::SetBackVisible(bool visible) {
    gtk_widget_set_visible(mImpl->back, visible);
}

void DesktopWindow::ShowToast(const std::string& text) {
    AdwToast* toast = adw_toast_new(text.c_str());
    adw_toast_set_timeout(toast, 3);
    adw_toast_overlay_add_toast(ADW_TOAST_OVERLAY(mImpl->toasts), toast);
}

void DesktopWindow::OnCloseRequested(std::function<void()> handler) {
    mImpl->onCloseRequested = std::move(handler);
}

void DesktopWindow::OnOpenLinks(std::function<void(const std::string&)> handler) {
    mImpl->onOpenLinks = std::move(handler);
}

// Registers a short-lived application under the same id. If another process already owns the id,
// this one becomes its remote, and the link arrives in that process's "open" handler, or an empty
// link just activates its window. False means nobody took the link, either because no instance
// owns the id or because registration failed.
bool HandOverToRunningWindow(const std::string& link) {
    GApplication* app = g_application_new(LUMARO_APP_ID, G_APPLICATION_HANDLES_OPEN);
    GError* error = nullptr;
    bool handed = false;
    if (g_application_register(app, nullptr, &error) && g_application_get_is_remote(app)) {
        if (link.empty()) {
            g_application_activate(app);
        } else {
            GFile* file = g_file_new_for_uri(link.c_str());
            g_application_open(app, &file, 1, "");
            g_object_unref(file);
        }
        // The calls go out on the session bus before the process ends.
        if (GDBusConnection* bus = g_application_get_dbus_connection(app))
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        handed = true;
    }
    g_clear_error(&error);
    g_object_unref(app);
    return handed;
}

void DesktopWindow::OnBack(std::function<void()> handler) {
    mImpl->onBack = std::move(handler);
}

void DesktopWindow::AddShortcut(const std::string& trigger, std::function<void()> action) {
    auto owned = std::make_unique<std::function<void()>>(std::move(action));
    GtkShortcutAction* callback = gtk_callback_action_new(
        [](GtkWidget*, GVariant*, gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return TRUE;
        },
        owned.get(), nullptr);
    GtkShortcutController* controller = GTK_SHORTCUT_CONTROLLER(gtk_shortcut_controller_new());
    // Global scope lets the shortcut fire wherever the focus is in the window.
    gtk_shortcut_controller_set_scope(controller, GTK_SHORTCUT_SCOPE_GLOBAL);
    gtk_shortcut_controller_add_shortcut(
        controller, gtk_shortcut_new(gtk_shortcut_trigger_parse_string(trigger.c_str()), callback));
    gtk_widget_add_controller(mImpl->window, GTK_EVENT_CONTROLLER(controller));
    // Moving the unique_ptr leaves the function at the address given to the callback action above.
    mImpl->shortcuts.push_back(std::move(owned));
}

// Reads and clears the flag in one step, so a press is reported once; several presses between two
// calls count as one.
bool DesktopWindow::ConsumeBackKey() {
    return std::exchange(mImpl->backPressed, false);
}

// Repeated calls keep the one inhibitor, which is held until the window is destroyed. After a
// refusal the cookie is still 0, so a later call asks again.
void DesktopWindow::KeepScreenOn() {
    Impl& m = *mImpl;
    if (m.inhibitCookie)
        return;
    m.inhibitCookie = gtk_application_inhibit(GTK_APPLICATION(m.app), GTK_WINDOW(m.window),
                                              GTK_APPLICATION_INHIBIT_IDLE, "A show is being played");
    if (!m.inhibitCookie)
        platform::Debug::Log("DesktopWindow: the session does not take an idle inhibitor.");
}

uint64_t DesktopWindow::PaintedFrames() const {
    return mImpl->paintedFrames;
}

namespace {

// The content as drawn, or null when GTK has not laid it out since the last change.
GdkTexture* RenderContent(GtkWidget* window, GtkWidget* root) {
    const int width = gtk_widget_get_width(root), height = gtk_widget_get_height(root);
    if (width <= 0 || height <= 0)
        return nullptr;
    GdkPaintable* paintable = gtk_widget_paintable_new(root);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    if (!node)
        return nullptr;
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
    gsk_render_node_unref(node);
    return texture;
}

// State of one capture, allocated by SaveWindowPng and deleted by TryPng when it finishes.
struct PendingPng {
    GtkWidget* window;
    GtkWidget* root;
    std::string path;
    std::function<void(bool, const std::string&)> done;
    int triesLeft = 30;
    gulong handler = 0;
};

// Runs after each painted frame until there is a texture or the tries run out. Starting from 30,
// the first failure leaves 29 and asks for another draw; the thirtieth brings the count to 0 and
// the failure is reported.
void TryPng(GdkFrameClock* clock, PendingPng* p) {
    GdkTexture* texture = RenderContent(p->window, p->root);
    if (!texture && --p->triesLeft > 0) {
        // An idle window paints no frames, so without this request the handler might not run
        // again.
        gtk_widget_queue_draw(p->root);
        return;  // again after the next drawn frame
    }
    // Disconnected before `p` is deleted, as the next frame would otherwise call in with a
    // dangling pointer.
    g_signal_handler_disconnect(clock, p->handler);
    const bool ok = texture && gdk_texture_save_to_png(texture, p->path.c_str());
    if (texture)
        g_object_unref(texture);
    // The callback and path are taken out first so that `p` is gone before `done` runs, leaving
    // the callback free to start another capture.
    auto done = std::move(p->done);
    const std::string path = p->path;
    const bool drawn = texture != nullptr;
    delete p;
    done(ok, ok ? "" : drawn ? "cannot write " + path : "the window was not drawn");
}

}  // namespace

// Returns before the picture exists: `done` is called later from the frame clock, so the main
// context has to keep running. Only a window without a frame clock reports its failure
// immediately, inside this call.
void DesktopWindow::SaveWindowPng(const std::string& path,
                                  std::function<void(bool, const std::string&)> done) {
    Impl& m = *mImpl;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(m.window);
    if (!clock) {
        done(false, "the window is not shown");
        return;
    }
    // After the next drawn frame, when the layout is current.
    auto* pending = new PendingPng{m.window, m.toasts, path, std::move(done)};
    pending->handler = g_signal_connect(clock, "after-paint", G_CALLBACK(TryPng), pending);
    gtk_widget_queue_draw(m.toasts);
}

}  // namespace Lumaro::Desktop

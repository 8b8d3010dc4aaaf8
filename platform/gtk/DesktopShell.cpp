/*
 * Builds the desktop window, with a status line above the web view and a join code row below, and
 * runs GTK's main context together with the frame loop. GTK signals reach Impl through a plain
 * pointer, and Impl passes them to the handlers set on the shell. Create must succeed before
 * anything else is possible; Run then blocks until Quit, an unhandled close request or the end of
 * the frame loop. The destructor first cuts the signals, then takes down the web view and the
 * window.
 */
#include "platform/gtk/DesktopShell.h"

#include <gtk/gtk.h>

#include <atomic>
#include <string_view>

#include "platform/Debug.h"
#include "platform/gtk/FrameLoopSource.h"
#include "platform/gtk/GtkWebView.h"

namespace platform::gtk {

namespace {

constexpr const char* kCss =
    ".lumaro-content { background-color: black; }\n"
    ".lumaro-status { padding: 4px 8px; font-size: 0.9em; }\n"
    ".lumaro-join { padding: 6px; }\n";

// Blank text gives "". For " AB12\n" the first and last kept positions are 1 and 4, so four
// characters from position 1 remain.
std::string Trim(std::string text) {
    const char* space = " \t\r\n\v\f";
    size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

}  // namespace

struct DesktopShell::Impl {
    GtkWidget* window = nullptr;
    GtkWidget* status = nullptr;
    GtkWidget* content = nullptr;
    GtkWidget* entry = nullptr;
    GtkWidget* button = nullptr;
    std::unique_ptr<GtkWebView> webView;
    std::function<void(const std::string&)> onJoinCode;
    std::function<void()> onCloseRequested;
    // Atomic, so Quit can set it from another thread while Run is looping.
    std::atomic<bool> quit{false};
    GMainContext* context = nullptr;  // the default context, where GTK runs

    void SubmitJoinCode() {
        std::string code = Trim(gtk_editable_get_text(GTK_EDITABLE(entry)));
        if (code.empty() || !onJoinCode)
            return;
        // An exception must not travel through GTK's C code, which calls this from a signal.
        try {
            onJoinCode(code);
        } catch (const std::exception& e) {
            Debug::LogException(std::string("DesktopShell: join code handler threw: ") + e.what());
        }
    }

    // Serves both Enter in the entry and a click on the button; the two signals pass the same
    // arguments.
    static void OnActivate(GtkWidget*, gpointer self) { static_cast<Impl*>(self)->SubmitJoinCode(); }

    // With a handler set, closing is only a request and the window stays until the handler acts,
    // for instance through Quit. Without one, it ends Run. Returning TRUE keeps GTK from
    // destroying the window itself.
    static gboolean OnClose(GtkWindow*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->onCloseRequested) {
            self->onCloseRequested();
        } else {
            self->quit = true;
        }
        return TRUE;  // the shell owns the window; it goes with the shell
    }
};

std::unique_ptr<DesktopShell> DesktopShell::Create(const DesktopShellOptions& options, std::string* error) {
    // The window's X11 class and Wayland app id, so the desktop matches it to the desktop file
    // and its icon.
    if (!g_get_prgname() || std::string_view(g_get_prgname()) != LUMARO_APP_ID)
        g_set_prgname(LUMARO_APP_ID);
    // Reports a missing display as a failure instead of ending the process, and comes before any
    // widget is created.
    if (!gtk_init_check()) {
        if (error)
            *error = "cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)";
        return nullptr;
    }
    // On the heap, so the address given to the signals below stays the same when ownership moves
    // into the shell.
    auto impl = std::make_unique<Impl>();
    impl->context = g_main_context_default();

    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kCss, -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The display keeps its own reference to the provider.
    g_object_unref(css);

    GtkWebViewOptions webOptions;
    webOptions.ephemeral = options.ephemeralWebData;
    webOptions.dataDirectory = options.webDataDirectory;
    webOptions.cacheDirectory = options.webCacheDirectory;
    impl->webView = std::make_unique<GtkWebView>(webOptions);

    gtk_window_set_default_icon_name(LUMARO_APP_ID);
    impl->window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(impl->window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(impl->window), options.width, options.height);
    g_signal_connect(impl->window, "close-request", G_CALLBACK(Impl::OnClose), impl.get());

    impl->status = gtk_label_new("");
    gtk_widget_set_name(impl->status, "status");
    gtk_widget_add_css_class(impl->status, "lumaro-status");
    gtk_label_set_xalign(GTK_LABEL(impl->status), 0);
    // A long status is cut with an ellipsis instead of forcing the window wider.
    gtk_label_set_ellipsize(GTK_LABEL(impl->status), PANGO_ELLIPSIZE_END);

    impl->content = gtk_overlay_new();
    gtk_widget_add_css_class(impl->content, "lumaro-content");
    // The content takes the height that the status line and the join row leave over.
    gtk_widget_set_vexpand(impl->content, TRUE);
    gtk_overlay_set_child(GTK_OVERLAY(impl->content), impl->webView->Widget());

    impl->entry = gtk_entry_new();
    gtk_widget_set_name(impl->entry, "join-code");
    gtk_widget_set_hexpand(impl->entry, TRUE);
    gtk_entry_set_placeholder_text(GTK_ENTRY(impl->entry), "Join code");
    g_signal_connect(impl->entry, "activate", G_CALLBACK(Impl::OnActivate), impl.get());
    impl->button = gtk_button_new_with_label("Join");
    gtk_widget_set_name(impl->button, "join");
    g_signal_connect(impl->button, "clicked", G_CALLBACK(Impl::OnActivate), impl.get());
    GtkWidget* join = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_add_css_class(join, "lumaro-join");
    gtk_box_append(GTK_BOX(join), impl->entry);
    gtk_box_append(GTK_BOX(join), impl->button);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(column), impl->status);
    gtk_box_append(GTK_BOX(column), impl->content);
    gtk_box_append(GTK_BOX(column), join);
    gtk_window_set_child(GTK_WINDOW(impl->window), column);
    return std::unique_ptr<DesktopShell>(new DesktopShell(std::move(impl)));
}

DesktopShell::DesktopShell(std::unique_ptr<Impl> impl) : mImpl(std::move(impl)) {}

DesktopShell::~DesktopShell() {
    // First of all, so no signal sent during the teardown below can reach Impl.
    g_signal_handlers_disconnect_by_data(mImpl->window, mImpl.get());
    g_signal_handlers_disconnect_by_data(mImpl->entry, mImpl.get());
    g_signal_handlers_disconnect_by_data(mImpl->button, mImpl.get());
    // Takes the web view's widget out of the window before its owner is destroyed, so the window
    // is not left holding it.
    gtk_overlay_set_child(GTK_OVERLAY(mImpl->content), nullptr);
    mImpl->webView.reset();
    gtk_window_destroy(GTK_WINDOW(mImpl->window));
}

void DesktopShell::Present() {
    gtk_window_present(GTK_WINDOW(mImpl->window));
}

void DesktopShell::Run(FrameLoop& loop) {
    Present();
    {
        // The inner scope removes the frame source before Run returns, so it exists only during
        // the run.
        FrameLoopSource frames(loop, mImpl->context);
        // A stopped frame loop also ends the run, at the next wake-up of the main loop.
        while (!mImpl->quit.load() && !loop.Stopping())
            g_main_context_iteration(mImpl->context, TRUE);
    }
    // Cleared at the end, not the start: a Quit that comes before Run still ends it at the first
    // test, and a later Run begins fresh.
    mImpl->quit = false;
}

void DesktopShell::Quit() {
    // Set before the wake-up; the other way round, the loop could wake, find nothing changed and
    // block again.
    mImpl->quit = true;
    g_main_context_wakeup(mImpl->context);
}

IWebView& DesktopShell::WebView() {
    return *mImpl->webView;
}

GtkWebView& DesktopShell::NativeWebView() {
    return *mImpl->webView;
}

void DesktopShell::SetStatusText(const std::string& text) {
    gtk_label_set_text(GTK_LABEL(mImpl->status), text.c_str());
}

// Replaces the previous handler. With an empty one, submitted codes are ignored.
void DesktopShell::OnJoinCode(std::function<void(const std::string&)> handler) {
    mImpl->onJoinCode = std::move(handler);
}

// An empty handler restores the default, where closing the window ends Run.
void DesktopShell::OnCloseRequested(std::function<void()> handler) {
    mImpl->onCloseRequested = std::move(handler);
}

void DesktopShell::SaveSnapshot(const std::string& path, std::function<void(bool, const std::string&)> done) {
    mImpl->webView->SaveSnapshot(path, std::move(done));
}

}  // namespace platform::gtk

#pragma once
// The desktop's application window: an AdwApplication with a phone-sized window, a header bar
// showing the current view's title, the view layer (an anchor box the views slide in), the tab
// bar area and the pop-up layer over everything. Its GLib main loop drives the app's frame loop.
//
//   std::string error;
//   auto window = Desktop::DesktopWindow::Create({}, &error);  // null without a display
//   Desktop::DesktopUI ui(*window, ...);                        // the views, see DesktopUI.h
//   window->Run(frameLoop);  // until Quit() (any thread), the close button or loop.Stop()
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/FrameLoop.h"
#include "ui/ViewManagerV2.h"

namespace platform::gtk {
class GtkWebView;
}

namespace Lumaro::Desktop {

struct DesktopWindowOptions {
    std::string title = "lumaro";
    int width = 420;
    int height = 860;
    bool ephemeralWebData = false;
    std::string webDataDirectory;
    std::string webCacheDirectory;
    // One window per user session: the application owns its id on the session bus, and a later
    // start hands its links over (HandOverToRunningWindow). Off for test and screenshot runs.
    bool singleInstance = false;
};

class DesktopWindow final : public UI::IUIPlatform {
public:
    // Starts the application on this thread and builds the window (shown by Run or Present). Null,
    // with the reason in `error`, when no display can be opened.
    static std::unique_ptr<DesktopWindow> Create(const DesktopWindowOptions& options,
                                                 std::string* error = nullptr);
    ~DesktopWindow() override;
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    void Run(platform::FrameLoop& loop);
    void Quit();  // any thread
    void Present();
    // Runs the GLib main loop with `loop`'s frames until `done` is true (tests, screenshots).
    bool RunUntil(platform::FrameLoop& loop, const std::function<bool()>& done, double timeoutSeconds);

    GtkWindow* Window() const;
    GtkWidget* ViewLayer() const;
    GtkWidget* PopupLayer() const;
    GtkWidget* TabBarLayer() const;
    platform::gtk::GtkWebView& WebView();

    void SetTitle(const std::string& title);
    void SetBackVisible(bool visible);
    void ShowToast(const std::string& text);
    // The window's close button; without a handler it quits.
    void OnCloseRequested(std::function<void()> handler);
    void OnBack(std::function<void()> handler);
    // Links handed over by a later start (or by the desktop opening the app's link scheme); the
    // window is presented first.
    void OnOpenLinks(std::function<void(const std::string& link)> handler);
    // A keyboard shortcut ("<Control><Shift>d") runs `action`.
    void AddShortcut(const std::string& trigger, std::function<void()> action);

    // Renders the window's content as shown to a PNG file after the next drawn frame; `done` runs
    // from the main loop (Run or RunUntil).
    void SaveWindowPng(const std::string& path, std::function<void(bool ok, const std::string& error)> done);
    // Frames GTK has drawn since the window was created.
    uint64_t PaintedFrames() const;

    // --- UI::IUIPlatform
    bool ConsumeBackKey() override;
    void KeepScreenOn() override;

    struct Impl;

private:
    explicit DesktopWindow(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> mImpl;
};

// When a single-instance window already runs in this session: gives it `link` (or, without one,
// asks it to come to the front) and returns true. False when none runs (or no session bus).
bool HandOverToRunningWindow(const std::string& link);

// Loads the app's GResource and style sheet once (DesktopWindow::Create does it).
void EnsureResources();

}  // namespace Lumaro::Desktop

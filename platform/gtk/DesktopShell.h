#pragma once
// The desktop shell: a GTK4 window of phone proportions with a status line, the game web view and
// a join-code entry, whose main loop drives the app's frame loop.
//
//   std::string error;
//   auto shell = platform::gtk::DesktopShell::Create({}, &error);  // null without a display
//   shell->OnJoinCode([&](const std::string& code) { connection.JoinWithCode(code); });
//   game.SetWebView(shell->WebView());
//   shell->Run(frameLoop);  // until Quit() (any thread) or the window is closed
//
// Everything but Quit() is for the thread that created the shell, which becomes the frame loop's
// thread while Run() lasts.
#include <functional>
#include <memory>
#include <string>

#include "platform/FrameLoop.h"
#include "platform/WebView.h"

namespace platform::gtk {

class GtkWebView;

struct DesktopShellOptions {
    std::string title = "lumaro";
    int width = 420;
    int height = 860;
    // Web data (cookies, storage, cache) only in memory, for tests and throw-away runs.
    bool ephemeralWebData = false;
    // Where a persistent session keeps its data and cache; empty: WebKit's defaults.
    std::string webDataDirectory;
    std::string webCacheDirectory;
};

class DesktopShell {
public:
    // Initialises GTK on this thread and builds the window (not shown until Run). Null, with the
    // reason in `error`, when no display can be opened.
    static std::unique_ptr<DesktopShell> Create(const DesktopShellOptions& options,
                                                std::string* error = nullptr);
    ~DesktopShell();
    DesktopShell(const DesktopShell&) = delete;
    DesktopShell& operator=(const DesktopShell&) = delete;

    // Shows the window and runs the main loop with `loop`'s frames until Quit(), the window's
    // close button, or loop.Stop() followed by any wake-up. May be called again after it returns.
    void Run(FrameLoop& loop);
    // Any thread, also before Run: the running (or next) Run returns.
    void Quit();
    // Shows the window without running the loop (Run does this too).
    void Present();

    IWebView& WebView();
    GtkWebView& NativeWebView();

    void SetStatusText(const std::string& text);
    // The player submitted a join code (the entry's Enter or the button); surrounding white space
    // is removed and an empty code is not passed on.
    void OnJoinCode(std::function<void(const std::string& code)> handler);
    // The window's close button; without a handler it quits.
    void OnCloseRequested(std::function<void()> handler);

    // Writes the web view as shown to a PNG file; `done` runs on this thread.
    void SaveSnapshot(const std::string& path, std::function<void(bool ok, const std::string& error)> done);

    struct Impl;

private:
    explicit DesktopShell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> mImpl;
};

}  // namespace platform::gtk

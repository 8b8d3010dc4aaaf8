// lumaro: the app, in a desktop window or headless. Built twice: `lumaro` runs headless and hands
// a window run to `lumaro-window` beside it (so a headless run never loads the desktop's
// libraries); `lumaro-window` (LUMARO_WINDOW_APP) opens the window.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <thread>

#include "app/App.h"
#include "app/JoinLink.h"
#include "platform/Debug.h"
#ifdef LUMARO_WINDOW_APP
#include "desktop/DesktopWindow.h"
#endif

namespace {

// SIGINT and SIGTERM only write their number here; a watcher thread reads it and asks the app to
// stop, so the stop runs as ordinary code (flushing the log first). A handler works whichever
// thread the signal lands on: libraries may start threads before main that never block it.
int gStopPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int sig) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(gStopPipe[1], &number, 1);
    errno = saved;
}

bool InstallStopSignals() {
    if (::pipe2(gStopPipe, O_CLOEXEC) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

// The next signal number, or 0 when woken without one.
int WaitForStopSignal() {
    unsigned char number = 0;
    while (true) {
        const ssize_t n = ::read(gStopPipe[0], &number, 1);
        if (n == 1)
            return number;
        if (n < 0 && errno == EINTR)
            continue;
        return 0;
    }
}

#ifndef LUMARO_WINDOW_APP
// Replaces this process with the window executable beside it; returns only when it cannot.
void RunWindowExecutable(char** argv) {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return;
    self[n] = '\0';
    std::string path(self);
    path = path.substr(0, path.rfind('/') + 1) + "lumaro-window";
    if (::access(path.c_str(), X_OK) != 0)
        return;
    argv[0] = path.data();
    ::execv(path.c_str(), argv);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (!InstallStopSignals()) {
        std::perror("lumaro: cannot install the stop signal handlers");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    // Everything the app writes (preferences, logs, caches, downloads) is the user's alone.
    umask(077);
    // Status lines reach a pipe or a log file as they happen.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    Lumaro::App::AppOptions options;
    CLI::App cli{"lumaro: the cinema game-show companion app"};
    cli.add_flag("--headless", options.headless, "Run without a window");
    cli.add_option("--data-dir", options.dataDir,
                   "Persistent data directory (default: $XDG_DATA_HOME/lumaro)");
    cli.add_option(
        "--settings", options.settingsPath,
        "Deployment settings file (default: $XDG_CONFIG_HOME/lumaro/settings.json, else the packaged one)");
    cli.add_option(
        "--env", options.environment,
        "Environment to select and store: production, test, develop, staging, content, custom, local");
    cli.add_option("--join", options.joinCode,
                   "Join the room with this code and play its show (headless: exits when the show ends)");
    cli.add_option("--snapshot-dir", options.snapshotDir,
                   "Window only: save a PNG of the game web view a few seconds into each game");
    cli.add_option("--local-port", options.localServerPort,
                   "Port of the local web server for the game page (default 8393; another free port "
                   "when it is taken)");
    auto* screenshot =
        cli.add_option("--screenshot", options.screenshotView,
                       "Window only: show this view (ChannelSelect, Debug, Dialog, ...), save a PNG "
                       "of the window to --screenshot-out and exit");
    cli.add_option("--screenshot-out", options.screenshotOut, "Where --screenshot writes its PNG")
        ->needs(screenshot);
    screenshot->needs(cli.get_option("--screenshot-out"));
    double runFor = 0;
    auto* runForOption = cli.add_option("--run-for", runFor, "Stop cleanly after this many seconds")
                             ->check(CLI::NonNegativeNumber);
    cli.add_option("--camera", options.cameraSource,
                   "Window only: the GStreamer source the QR scanner reads (default v4l2src, the webcam), "
                   "e.g. 'filesrc location=qr.png ! pngdec ! imagefreeze'");
    cli.add_flag("--room-chat", options.roomChat, "Window only: switch the room screen's chat panel on");
    std::string link;
    cli.add_option("link", link, "A join link, lumaro://join?joincode=CODE (as the desktop opens them)");
    CLI11_PARSE(cli, argc, argv);
    if (!link.empty()) {
        options.joinCode = Lumaro::App::JoinCodeOfLink(link);
        if (options.joinCode.empty()) {
            std::fprintf(stderr, "lumaro: not a join link with a join code: %s\n", link.c_str());
            return 2;
        }
        options.joinLink = link;
    }
    if (runForOption->count() > 0)
        options.runForSeconds = runFor;
#ifdef LUMARO_WINDOW_APP
    // One window per session: a later start (the desktop opening a join link) hands over to it.
    if (Lumaro::App::SingleInstanceRun(options) && Lumaro::Desktop::HandOverToRunningWindow(link)) {
        std::printf("lumaro: handed over to the running window\n");
        std::fflush(stdout);
        // Nothing else was started: end without running exit handlers beside GLib's bus thread.
        ::_exit(0);
    }
    options.createWindow = &Lumaro::App::CreateDesktopWindowApp;
#else
    if (!options.headless) {
        RunWindowExecutable(argv);
        std::fprintf(stderr, "lumaro: no window (lumaro-window cannot be started), running headless\n");
    }
#endif

    Lumaro::App::App app(options);
    if (!app.Initialise())
        return app.ExitCode() != 0 ? app.ExitCode() : 1;

    std::thread watcher([&] {
        while (const int sig = WaitForStopSignal()) {
            platform::Debug::Log(std::string("App: stop requested by ") +
                                 (sig == SIGINT ? "SIGINT" : "SIGTERM"));
            app.RequestStop();
        }
    });
    int code = app.Run();
    // Wakes the watcher when no signal came.
    OnStopSignal(0);
    watcher.join();
    return code;
}

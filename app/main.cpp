// lumaro: the app, in a desktop window or headless.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <thread>

#include "app/App.h"

int main(int argc, char** argv) {
    // Signals are taken by a watcher thread, so the stop runs as ordinary code (flushing the log
    // first) instead of inside a signal handler. Block them before any thread starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // Status lines reach a pipe or a log file as they happen.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    Lumaro::App::AppOptions options;
    CLI::App cli{"lumaro: the cinema game-show companion app"};
    cli.add_flag("--headless", options.headless, "Run without a window");
    cli.add_option("--data-dir", options.dataDir,
                   "Persistent data directory (default: $XDG_DATA_HOME/lumaro)");
    cli.add_option("--settings", options.settingsPath,
                   "Deployment settings file (default: the packaged one)");
    cli.add_option(
        "--env", options.environment,
        "Environment to select and store: production, test, develop, staging, content, custom, local");
    cli.add_option("--join", options.joinCode,
                   "Join the room with this code and play its show (headless: exits when the show ends)");
    cli.add_option("--snapshot-dir", options.snapshotDir,
                   "Window only: save a PNG of the game web view a few seconds into each game");
    double runFor = 0;
    auto* runForOption = cli.add_option("--run-for", runFor, "Stop cleanly after this many seconds")
                             ->check(CLI::NonNegativeNumber);
    CLI11_PARSE(cli, argc, argv);
    if (runForOption->count() > 0)
        options.runForSeconds = runFor;

    Lumaro::App::App app(options);
    if (!app.Initialise())
        return 1;

    std::thread watcher([&] {
        int sig = 0;
        if (sigwait(&stopSignals, &sig) == 0 && sig != 0)
            app.RequestStop();
    });
    int code = app.Run();
    // Wake the watcher if no signal came.
    pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();
    return code;
}

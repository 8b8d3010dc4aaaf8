// lumaro: the app, in a desktop window or headless.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <thread>

#include "app/App.h"

namespace {

// The join code of a join link as the desktop hands it over (lumaro://join?joincode=CODE, from
// the desktop file's x-scheme-handler/lumaro); empty for any other text. Arguments are split as
// the deep link handler splits them: at '&', then at '=', without percent-decoding.
std::string JoinCodeOfLink(const std::string& link) {
    const std::string prefix = "lumaro://join";
    if (link.compare(0, prefix.size(), prefix) != 0)
        return {};
    size_t query = prefix.size();
    if (query < link.size() && link[query] == '/')
        ++query;
    if (query >= link.size() || link[query] != '?')
        return {};
    std::string code;
    size_t start = query + 1;
    while (start <= link.size()) {
        size_t end = link.find('&', start);
        if (end == std::string::npos)
            end = link.size();
        const std::string part = link.substr(start, end - start);
        const size_t equals = part.find('=');
        if (equals != std::string::npos && part.substr(0, equals) == "joincode")
            code = part.substr(equals + 1, part.find('=', equals + 1) - equals - 1);
        start = end + 1;
    }
    return code;
}

}  // namespace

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
    double runFor = 0;
    auto* runForOption = cli.add_option("--run-for", runFor, "Stop cleanly after this many seconds")
                             ->check(CLI::NonNegativeNumber);
    std::string link;
    cli.add_option("link", link, "A join link, lumaro://join?joincode=CODE (as the desktop opens them)");
    CLI11_PARSE(cli, argc, argv);
    if (!link.empty()) {
        options.joinCode = JoinCodeOfLink(link);
        if (options.joinCode.empty()) {
            std::fprintf(stderr, "lumaro: not a join link with a join code: %s\n", link.c_str());
            return 2;
        }
    }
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

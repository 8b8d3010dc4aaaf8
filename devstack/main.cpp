// lumaro-devstack: the stand-in services and the demo show on this machine's loopback address.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "devstack/Devstack.h"
#include "devstack/PortalService.h"
#include "devstack/SettingsFile.h"
#include "devstack/StateFile.h"
#include "devstack/TerminalQr.h"

namespace {

// Lines "username:password[:uid]"; blank lines and lines starting with "#" are skipped.
bool ReadUsers(const std::string& path, std::vector<Lumaro::DevStack::UserAccount>& users,
               std::string& error) {
    // Accounts are appended as the lines are read, so after a failure the list may already hold
    // the users above the bad line. The caller must not go on with it.
    std::ifstream in(path);
    if (!in) {
        error = "cannot open the users file " + path;
        return false;
    }
    std::string line;
    // Skipped lines are counted too, so the number in an error matches the line in the file.
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        const size_t colon = line.find(':');
        // A colon at position 0 would mean an empty username, so it is refused like a missing one.
        if (colon == std::string::npos || colon == 0) {
            error = path + ":" + std::to_string(number) + ": expected username:password[:uid]";
            return false;
        }
        Lumaro::DevStack::UserAccount user;
        user.username = line.substr(0, colon);
        // For "ann:pw:7" the colons are at 3 and 6: the password is the 2 characters from position
        // 4 and the uid is "7". With one colon the password runs to the end of the line. A
        // password therefore cannot contain a colon, while the uid takes everything after the
        // second one.
        const size_t second = line.find(':', colon + 1);
        user.password =
            line.substr(colon + 1, second == std::string::npos ? std::string::npos : second - colon - 1);
        if (second != std::string::npos)
            user.uid = line.substr(second + 1);
        users.push_back(std::move(user));
    }
    return true;
}

}  // namespace

// Sets up in a fixed order: signal mask, arguments, saved state, start, then the files that
// describe the running stack. Each failure after the arguments prints one line and returns 1,
// stopping the stack first if it has started.
int main(int argc, char** argv) {
    // The stop signals are taken with sigwait below; block them before any thread starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit this mask. One started with the signals unblocked could receive SIGTERM
    // itself, and its default action would end the process without the orderly stop.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Otherwise writing to a connection that the other side has closed could kill the process; now
    // the write returns an error instead.
    signal(SIGPIPE, SIG_IGN);

    Lumaro::DevStack::DevstackOptions options;
    std::string settingsOut, usersFile;
    std::string settingsTemplate = Lumaro::DevStack::DefaultSettingsTemplate();
    bool noShow = false;

    // Each option is bound to a variable, which keeps the value it has now unless the argument is
    // given. Defaults must therefore be set before the parse, and nothing may use these variables
    // until after it.
    CLI::App cli{"lumaro-devstack: stand-in services and a demo show for the lumaro app, on 127.0.0.1"};
    cli.add_option("--http-port", options.httpPort, "Port of the HTTP services (default: any free port)");
    cli.add_option("--bus-port", options.busPort, "Port of the room's bus (default: any free port)");
    cli.add_option(
        "--settings-out", settingsOut,
        "Write a settings file for the app's local environment: lumaro --env local --settings FILE");
    // Defaults are described, not printed: the manual page is made from this text at build time.
    cli.add_option("--settings-template", settingsTemplate,
                   "Settings file whose other environments are copied (default: the packaged "
                   "resources/settings.json)");
    cli.add_option("--content-dir", options.contentDir,
                   "Folder of the built demo show (default: share/lumaro/demo of the installed program, "
                   "else the build tree's)");
    cli.add_option("--content-filter-words", options.contentFilterWordList,
                   "File of words the content filter refuses in nicknames, one a line");
    cli.add_option(
        "--chat-port", options.chatPort,
        "Port of an IRC server on 127.0.0.1 for the room chat, sent in the dispatcher's ChatConfig "
        "(default: none sent; the app then uses its chat server on port 6667)");
    cli.add_option("--join-code", options.joinCode, "The room's join code (default: made up at start)");
    cli.add_option("--guest-password", options.tokens.guestPassword,
                   "Guest client password (default: the template's local one, else made up)");
    cli.add_option("--users", usersFile, "File of sign-in users, one username:password[:uid] per line");
    // Zero is allowed and useful: it issues tokens that have already expired, which exercises an
    // app's refresh path.
    cli.add_option("--token-lifetime", options.tokens.userTokenLifetime, "Access token lifetime in seconds")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    cli.add_option("--guest-token-lifetime", options.tokens.guestTokenLifetime,
                   "Guest token lifetime in seconds")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    cli.add_option("--refresh-lifetime", options.tokens.refreshTokenLifetime,
                   "Refresh token lifetime in seconds")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    cli.add_option("--lobby-seconds", options.show.timings.lobbySeconds,
                   "Wait from the first player's arrival to the first game")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    double showSpeed = 1;
    // The check for a positive number matters because the waits are divided by this value after
    // parsing.
    cli.add_option("--show-speed", showSpeed,
                   "Play the show this many times faster: every wait but the lobby's is divided by it")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    cli.add_flag("--no-show", noShow, "Serve the room without running the show on the bus");
    std::string stateFile;
    cli.add_option("--state-file", stateFile,
                   "Keep the signing key, room id, join code, ports and credentials in this file, so a "
                   "restart is seamless for a running app");
    // This macro returns from main for --help and for bad arguments, so nothing that needs
    // stopping may be started above it.
    CLI11_PARSE(cli, argc, argv);

    options.runShow = !noShow;
    // Looping over pointers changes the timings in place. A speed of 4 turns a wait of 20 seconds
    // into 5. The lobby wait is left out on purpose, as the option's help promises.
    for (double* wait : {&options.show.timings.armDelaySeconds, &options.show.timings.roundSeconds,
                         &options.show.timings.questionSeconds, &options.show.timings.revealSeconds,
                         &options.show.timings.scoresSeconds, &options.show.timings.restartSeconds}) {
        *wait /= showSpeed;
    }
    // The player portal answers on the same port, checking the credential the settings file names.
    options.extraRoutes = Lumaro::DevStack::MountPortal();
    // A password from the command line wins over the template's. This has to follow the parse,
    // which may have changed the template path.
    if (options.tokens.guestPassword.empty())
        options.tokens.guestPassword = Lumaro::DevStack::TemplateGuestPassword(settingsTemplate);
    std::string error;
    if (!usersFile.empty() && !ReadUsers(usersFile, options.users, error)) {
        std::cerr << "lumaro-devstack: " << error << "\n";
        return 1;
    }

    // The saved state must be loaded before the stack is built from these options, or the restart
    // would not pick up its earlier values.
    if (!stateFile.empty() && !Lumaro::DevStack::LoadState(stateFile, options, &error)) {
        std::cerr << "lumaro-devstack: " << error << "\n";
        return 1;
    }
    Lumaro::DevStack::Devstack stack(options);
    if (!stack.Start(&error)) {
        std::cerr << "lumaro-devstack: " << error << "\n";
        return 1;
    }
    // Saved only after a successful start, since ports left open on the command line are not
    // settled until then.
    if (!stateFile.empty() && !Lumaro::DevStack::SaveState(stateFile, stack, &error)) {
        std::cerr << "lumaro-devstack: " << error << "\n";
        stack.Stop();
        return 1;
    }
    // The app's settings need the addresses of the running stack, so this too waits for the start.
    if (!settingsOut.empty() &&
        !Lumaro::DevStack::WriteSettingsFile(settingsOut, settingsTemplate, stack.Local(), &error)) {
        std::cerr << "lumaro-devstack: " << error << "\n";
        stack.Stop();
        return 1;
    }

    std::cout << "lumaro-devstack: HTTP services at " << stack.BaseUrl() << "\n"
              << "lumaro-devstack: room bus at " << stack.BusAddress() << "\n"
              << "lumaro-devstack: push gateway at " << stack.Push().BaseUrl() << "\n"
              << "lumaro-devstack: room " << stack.RoomId() << ", join code " << stack.JoinCode() << "\n"
              << "lumaro-devstack: demo show from " << options.contentDir << "\n";
    if (!settingsOut.empty())
        std::cout << "lumaro-devstack: settings written; run: lumaro --env local --settings " << settingsOut
                  << "\n";
    // The code is optional output: when none is produced, the link printed below still lets a
    // player join.
    if (auto qr = Lumaro::DevStack::TerminalQrCode(stack.JoinLink()))
        std::cout << "\n" << *qr;
    // endl flushes the output, so a program reading it through a pipe sees these lines before main
    // blocks in the wait.
    std::cout << stack.JoinLink() << "\n\nlumaro-devstack: running; stop with Ctrl-C" << std::endl;

    int signalNumber = 0;
    // Sleeps until SIGINT or SIGTERM arrives. As the signal is taken here and not in a handler,
    // the code below may print, lock and join threads as usual.
    sigwait(&stopSignals, &signalNumber);
    std::cout << "lumaro-devstack: stopping" << std::endl;
    stack.Stop();
    return 0;
}

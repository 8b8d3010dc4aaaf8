// lumaro_bus_faults: injects bus faults into a playing headless app (the real `lumaro` process,
// against an in-process devstack) and counts how each one ended. Run by hand:
//
//   build/default/bench/session/lumaro_bus_faults --lumaro build/default/app/lumaro --faults 1000
//
// Faults: drops in mid-frame, garbage between frames, oversized and truncated frames, short and
// long stalls, redirects that cannot be followed, refused reconnects, plain disconnects and
// malformed data (deep JSON, numbers out of range). After each one the app must be playing again
// (status ConnectedToRMB or Playing with a handshaken bus connection) within the recovery limit:
// by a new connection when the fault ends the old one, on the same connection when it does not.
// An app that exits by a signal is a crash; one that does not recover in time is a hang.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bus/BusTypes.h"
#include "bus/Frame.h"
#include "devstack/Devstack.h"
#include "devstack/PortalService.h"
#include "devstack/SettingsFile.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lumaro::DevStack::BusServer;
using Clock = std::chrono::steady_clock;

// The headless app as a child process, its status lines read from a pipe.
class App {
public:
    App(std::string binary, std::vector<std::string> args)
        : mBinary(std::move(binary)), mArgs(std::move(args)) {}
    // Ends the child and joins the reader; destroying a std::thread that is still joinable would
    // terminate the program.
    ~App() { Stop(); }

    // Forks and executes the app with stdout on a pipe, then starts the thread that reads it. The
    // previous child must have been collected by Poll or Stop first, since both join the reader
    // and assigning over a joinable thread terminates.
    void Start() {
        int out[2];
        // With O_CLOEXEC the two pipe descriptors vanish from the child at exec, while the copy
        // that dup2 puts on stdout stays open. The parent closes its write end below, so the
        // reader sees the end of the pipe when the child exits.
        if (::pipe2(out, O_CLOEXEC) != 0)
            std::abort();
        mPid = ::fork();
        if (mPid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            // execv wants writable pointers and a closing null. If it fails, the child leaves with
            // 127, which is an ordinary exit and not a signal, so it is not counted as a crash.
            std::vector<char*> argv;
            argv.push_back(mBinary.data());
            for (auto& a : mArgs)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(mBinary.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // Forgets the last status of the previous child. Otherwise an old 9 would make a restarted
        // app look as if it were playing already.
        mStatus = -100;
        mReader = std::thread([this, fd = out[0]] {
            std::string line;
            char c;
            // Reads a byte at a time and collects whole lines, so it does not matter how the
            // output is split up. The loop ends at the end of the pipe or on a read error.
            while (::read(fd, &c, 1) == 1) {
                if (c != '\n') {
                    line.push_back(c);
                    continue;
                }
                // "[   1.234s] status  9 ConnectedToRMB"
                int status = 0;
                // For the sample line the match starts at the bracket and %d skips the padding,
                // giving 9. Other lines leave the status unchanged.
                const size_t at = line.find("] status ");
                if (at != std::string::npos && std::sscanf(line.c_str() + at, "] status %d", &status) == 1)
                    mStatus = status;
                line.clear();
            }
            ::close(fd);
        });
    }

    // -1 while running; else the wait status.
    int Poll() {
        // With no child left the answer is 0, which reads as a normal exit. After an exit has been
        // collected once, the next call in the fault loop therefore still leads to a restart.
        if (mPid <= 0)
            return 0;
        int status = 0;
        if (::waitpid(mPid, &status, WNOHANG) == mPid) {
            // The wait status can be collected only once and the system may reuse the pid, so it
            // is dropped to keep Stop from signalling another process.
            mPid = -1;
            if (mReader.joinable())
                mReader.join();
            return status;
        }
        return -1;
    }

    // Asks the child to end and blocks until it has. The reader is joined after that, when the
    // pipe has closed. A second call finds nothing to do.
    void Stop() {
        if (mPid > 0) {
            ::kill(mPid, SIGTERM);
            int status = 0;
            ::waitpid(mPid, &status, 0);
            mPid = -1;
        }
        if (mReader.joinable())
            mReader.join();
    }

    int Status() const { return mStatus; }

private:
    std::string mBinary;
    std::vector<std::string> mArgs;
    pid_t mPid = -1;
    std::thread mReader;
    // Atomic because the reader thread writes it while the main thread polls it. -100 means that
    // no status line has been read yet.
    std::atomic<int> mStatus{-100};
};

// Picks the handshaken player connection with the highest id, so with 4 and 7 both connected it
// returns 7. This takes a newer connection to have a higher id, as does the `after` test in main.
// The result is a copy and does not follow later changes.
std::optional<BusServer::PeerInfo> LatestPlayer(BusServer& bus) {
    std::optional<BusServer::PeerInfo> latest;
    for (const auto& peer : bus.Peers()) {
        if (peer.type == BusClient::PeerType::Player && peer.connected && peer.handshaken &&
            !peer.playerId.empty() && (!latest || peer.id > latest->id))
            latest = peer;
    }
    return latest;
}

BusClient::ByteArray Bytes(std::initializer_list<uint8_t> bytes) {
    return BusClient::ByteArray(bytes);
}

// Builds the message body as one command byte followed by the text, with no terminator.
BusClient::ByteArray DataMessage(const std::string& text) {
    BusClient::ByteArray m = {static_cast<uint8_t>(BusClient::RoutingCommand::Data)};
    m.insert(m.end(), text.begin(), text.end());
    return m;
}

// A new kind needs a name in Name, a place in Choose, a case in main's switch and, if the
// connection should survive it, a line in EndsTheConnection.
enum class Kind {
    DropMidFrame,
    Garbage,
    Oversized,
    TruncatedThenClose,
    TruncatedThenSilence,
    ShortStall,
    LongStall,
    BadRedirect,
    Refusal,
    Disconnect,
    DeepJson,
    ScoreOutOfRange,
};

// The text is also the key of the per-kind counts, so two kinds with the same name would be added
// together.
const char* Name(Kind kind) {
    switch (kind) {
        case Kind::DropMidFrame:
            return "drop mid-frame";
        case Kind::Garbage:
            return "garbage";
        case Kind::Oversized:
            return "oversized frame";
        case Kind::TruncatedThenClose:
            return "truncated frame, then close";
        case Kind::TruncatedThenSilence:
            return "truncated frame, then silence";
        case Kind::ShortStall:
            return "short stall";
        case Kind::LongStall:
            return "long stall";
        case Kind::BadRedirect:
            return "bad redirect";
        case Kind::Refusal:
            return "refused reconnects";
        case Kind::Disconnect:
            return "disconnect";
        case Kind::DeepJson:
            return "deep JSON";
        case Kind::ScoreOutOfRange:
            return "score out of range";
    }
    return "?";
}

// Whether the fault ends the connection it hits.
bool EndsTheConnection(Kind kind) {
    switch (kind) {
        case Kind::Garbage:
        case Kind::ShortStall:
        case Kind::DeepJson:
        case Kind::ScoreOutOfRange:
            return false;
        // A kind not listed above is expected to lead to a new connection. A short stall should be
        // ridden out, a long one should not.
        default:
            return true;
    }
}

// The expensive faults (their limits are 15 to 20 s, or the chain's first retry) come every
// `rare` faults; the rest rotate.
Kind Choose(int index, int rare, std::mt19937& random) {
    // With `rare` at 100, faults 99, 199 and 299 give index / rare of 0, 1 and 2, so the three
    // slow kinds come in turn, and 399 starts again with the first.
    if (index % rare == rare - 1)
        return std::array{Kind::TruncatedThenSilence, Kind::LongStall, Kind::Refusal}[(index / rare) % 3];
    static const Kind common[] = {Kind::DropMidFrame,       Kind::Garbage,    Kind::Oversized,
                                  Kind::TruncatedThenClose, Kind::ShortStall, Kind::BadRedirect,
                                  Kind::Disconnect,         Kind::DeepJson,   Kind::ScoreOutOfRange};
    // Drawn at random rather than in turn; the same seed and options repeat the same choices.
    return common[random() % std::size(common)];
}

}  // namespace

int main(int argc, char** argv) {
    // The bus server runs in this process, and writing to a socket whose app has just died would
    // raise SIGPIPE and end the bench. Ignored, the write fails with an error instead.
    signal(SIGPIPE, SIG_IGN);
    std::string lumaro;
    int faults = 1000;
    int rare = 100;
    double recoverySeconds = 120;
    unsigned seed = 1;
    CLI::App cli{"lumaro_bus_faults: bus faults injected into a playing headless app"};
    cli.add_option("--lumaro", lumaro, "The lumaro executable")->required();
    cli.add_option("--faults", faults, "Number of faults")->capture_default_str();
    cli.add_option("--rare", rare, "One slow fault (long stall, silent truncated frame, refusal) every N")
        ->capture_default_str();
    cli.add_option("--recovery", recoverySeconds, "Seconds a fault may take before it counts as a hang")
        ->capture_default_str();
    cli.add_option("--seed", seed, "Random seed")->capture_default_str();
    CLI11_PARSE(cli, argc, argv);

    Lumaro::DevStack::DevstackOptions options;
    options.extraRoutes = Lumaro::DevStack::MountPortal();
    options.show.timings.lobbySeconds = 1;
    Lumaro::DevStack::Devstack stack(options);
    std::string error;
    if (!stack.Start(&error)) {
        std::fprintf(stderr, "lumaro_bus_faults: %s\n", error.c_str());
        return 1;
    }
    // The pid in the name keeps benches running at the same time out of each other's files.
    const fs::path work = fs::temp_directory_path() / ("lumaro-bus-faults-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const std::string settings = (work / "settings.json").string();
    // Comes after Start because the settings are written from what the running stack reports
    // through Local.
    if (!Lumaro::DevStack::WriteSettingsFile(settings, Lumaro::DevStack::DefaultSettingsTemplate(),
                                             stack.Local(), &error)) {
        std::fprintf(stderr, "lumaro_bus_faults: %s\n", error.c_str());
        return 1;
    }
    // Declared after the stack, so on an early return the app is stopped before the stack is
    // destroyed.
    App app(lumaro, {"--headless", "--env", "local", "--settings", settings, "--data-dir",
                     (work / "data").string(), "--join", stack.JoinCode()});
    BusServer& bus = stack.Bus();

    // `crashes` counts exits by a signal and `hangs` the waits that ran out. The recoveries are
    // split by whether the connection was kept or replaced as expected.
    int crashes = 0, hangs = 0, byRule = 0, otherwise = 0, restarts = 0;
    std::map<std::string, int> perKind;
    const auto playing = [&] { return app.Status() == 9 || app.Status() == 10; };
    // Waits until the app plays on a handshaken connection, newer than `after` when given.
    const auto recovered = [&](std::optional<int32_t> after,
                               double seconds) -> std::optional<BusServer::PeerInfo> {
        // Both sides have to agree: the bus must list a handshaken player and the app must report
        // that it is playing. The status alone could still be the one from before the fault.
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < deadline) {
            auto peer = LatestPlayer(bus);
            if (peer && playing() && (!after || peer->id > *after))
                return peer;
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    };
    // Any handshaken connection will do here, because Start has reset the status and only the new
    // child can report that it is playing.
    const auto startApp = [&] {
        app.Start();
        return recovered(std::nullopt, recoverySeconds).has_value();
    };
    if (!startApp()) {
        std::fprintf(stderr, "lumaro_bus_faults: the app did not reach the bus\n");
        return 1;
    }

    std::mt19937 random(seed);
    const auto started = Clock::now();
    for (int i = 0; i < faults; ++i) {
        // Catches an app that ended after the previous fault was judged, or that ended normally
        // during it, so that the next fault has a running app to hit.
        const int exited = app.Poll();
        if (exited >= 0) {
            if (WIFSIGNALED(exited))
                ++crashes;
            ++restarts;
            if (!startApp()) {
                ++hangs;
                break;
            }
        }
        auto peer = LatestPlayer(bus);
        if (!peer) {
            // The app may be between two connections at this moment, so it gets the full recovery
            // time before this counts as a hang.
            peer = recovered(std::nullopt, recoverySeconds);
            if (!peer) {
                ++hangs;
                std::printf("fault %d: no player connection to hit\n", i);
                continue;
            }
        }
        const Kind kind = Choose(i, rare, random);
        ++perKind[Name(kind)];
        // Kept to tell afterwards whether the app is still on the connection that was hit.
        const int32_t id = peer->id;
        switch (kind) {
            case Kind::DropMidFrame:
                bus.DropMidFrame(id, DataMessage(R"({"999":{"note":"cut in half"}})"));
                break;
            case Kind::Garbage: {
                // Between 1 and 200 bytes, each from 1 to 255.
                BusClient::ByteArray junk(1 + random() % 200);
                for (auto& b : junk)
                    b = static_cast<uint8_t>(1 + random() % 255);  // no frame start among them
                bus.SendRaw(id, junk);
                break;
            }
            case Kind::Oversized:
                bus.SendRaw(id, Bytes({0x00, 0x04, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x20, 0x83, 0xB8, 0xED}));
                break;
            case Kind::TruncatedThenClose:
                bus.SendRaw(
                    id, Bytes({0x00, 0x04, 0x00, 0x6C, 0x00, 0x00, 0x00, 0x20, 0x83, 0xB8, 0xED, 0x02, '{'}));
                // Gives the partial frame time to reach the app before the connection closes, so
                // that it is not seen as a plain disconnect.
                std::this_thread::sleep_for(20ms);
                bus.Disconnect(id);
                break;
            case Kind::TruncatedThenSilence:
                // Nothing is closed here, so the new connection has to wait until the unfinished
                // frame is given up; that time is spent in `recovered` below.
                bus.SendRaw(id, Bytes({0x00, 0x04, 0x00, 0x08, 0x00, 0x01, 0x00, 0x20, 0x83, 0xB8, 0xED}));
                break;
            case Kind::ShortStall:
                // The stall applies to the bus as a whole, not to one peer. 1.5 s is well below
                // the 15 to 20 s limits, so the connection should survive.
                bus.SetStalled(true);
                std::this_thread::sleep_for(1500ms);
                bus.SetStalled(false);
                break;
            case Kind::LongStall:
                bus.SetStalled(true);
                // Longer than the 15 to 20 s limits, so the app should have given up the
                // connection by the time the bus answers again.
                std::this_thread::sleep_for(26s);
                bus.SetStalled(false);
                break;
            case Kind::BadRedirect: {
                static const char* const targets[] = {"127.0.0.1:notaport", "127.0.0.1:99999",
                                                      "127.0.0.1:", "{\"TCP\":5}", ""};
                bus.Redirect(id, targets[random() % std::size(targets)]);
                break;
            }
            case Kind::Refusal:
                // Set before the disconnect, so that a quick first reconnect cannot slip through.
                // After 2 s the bus accepts again, and only then does the recovery time start.
                bus.SetRefuseConnections(true);
                bus.Disconnect(id);
                std::this_thread::sleep_for(2s);
                bus.SetRefuseConnections(false);
                break;
            case Kind::Disconnect:
                bus.Disconnect(id);
                break;
            case Kind::DeepJson:
                // 80,000 nested arrays, about 160 KB of text. A parser that recurses without a
                // depth limit would use up its stack on this.
                bus.Send(id,
                         DataMessage("{\"100\":" + std::string(80000, '[') + std::string(80000, ']') + "}"));
                break;
            case Kind::ScoreOutOfRange: {
                // 1e125 fits a double but is far beyond the range of a float or any built-in
                // integer, so it tests the conversion of the number and not the parsing.
                const std::string score = "[1e125, 6]";
                BusClient::ByteArray m = {static_cast<uint8_t>(BusClient::RoutingCommand::Score)};
                m.insert(m.end(), score.begin(), score.end());
                bus.Send(id, m);
                break;
            }
        }
        const bool ends = EndsTheConnection(kind);
        if (!ends)
            std::this_thread::sleep_for(50ms);  // time for the app to read (and survive) it
        // After a fault that ends the connection, only a higher id counts: if 12 was hit, 13 is
        // accepted and a 12 still listed is not. Otherwise there is no lower bound and the old
        // connection passes at once, hence the pause above.
        const auto after = recovered(ends ? std::optional<int32_t>(id) : std::nullopt, recoverySeconds);
        // Checked before the missing recovery below, because a dead app also lets the wait run
        // out; it is then counted as a crash and not as a hang.
        const int exitedNow = app.Poll();
        if (exitedNow >= 0 && WIFSIGNALED(exitedNow)) {
            ++crashes;
            std::printf("fault %d (%s): the app died by signal %d\n", i, Name(kind), WTERMSIG(exitedNow));
            ++restarts;
            if (!startApp())
                break;
            continue;
        }
        if (!after) {
            ++hangs;
            std::printf("fault %d (%s): not playing again within %.0f s (status %d)\n", i, Name(kind),
                        recoverySeconds, app.Status());
            // Ends the stuck process and starts a fresh one, so that one hang does not spoil the
            // faults after it.
            app.Stop();
            ++restarts;
            if (!startApp())
                break;
            continue;
        }
        // The rule: a new connection exactly when the fault ended the old one.
        if ((after->id != id) == ends) {
            // Hit on 12 and back on 13 after a disconnect, or still on 12 after garbage, both
            // count here.
            ++byRule;
        } else {
            // Reached when a fault that should leave the connection alone led to a new one. An
            // ending fault whose connection is kept runs into the time limit instead and is
            // counted as a hang.
            ++otherwise;
            std::printf("fault %d (%s): %s\n", i, Name(kind),
                        ends ? "the old connection was kept" : "the connection was replaced");
        }
    }
    const double minutes = std::chrono::duration<double>(Clock::now() - started).count() / 60;
    // The app goes first, so that it does not start reconnecting to a stack that is shutting down.
    app.Stop();
    stack.Stop();
    std::error_code ec;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // cost the report.
    fs::remove_all(work, ec);

    std::printf("faults: %d in %.1f min\n", faults, minutes);
    for (const auto& [name, count] : perKind)
        std::printf("  %-32s %d\n", name.c_str(), count);
    std::printf(
        "crashes: %d\nhangs: %d\nrecovered by the rules: %d\nrecovered otherwise: %d\napp restarts: %d\n",
        crashes, hangs, byRule, otherwise, restarts);
    // Recoveries against the rule are printed but do not fail the run; only crashes and hangs set
    // the exit code to 1.
    return crashes == 0 && hangs == 0 ? 0 : 1;
}

// Resume after a dropped link: the headless player (the app's session on its own frame loop, in
// real time) plays the devstack's show; the stand-in bus drops it and refuses it until the link is
// "restored", when the platform's network-back word is given. Timed from the restore: until
// ConnectedToRMB, and until the next controller message reaches the page (the game host). Beside
// it, the same drop and restore without the word, where the retries' timer brings the player back.
//
//   lumaro_resume_bench [--cycles N] [--reference-cycles N]      (defaults 100 and 2)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "accounts/AuthController.h"
#include "accounts/DeviceUserContext.h"
#include "analytics/AnalyticsManager.h"
#include "asset_store/Trace.h"
#include "assets/LocalStorageController.h"
#include "devstack/Devstack.h"
#include "devstack/SettingsFile.h"
#include "foundation/Component.h"
#include "foundation/Config.h"
#include "foundation/Settings.h"
#include "headless/HeadlessJoin.h"
#include "platform/Debug.h"
#include "platform/FrameLoop.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/FileSecretStore.h"
#include "platform/linux/LibZipArchive.h"
#include "platform/linux/SqlitePreferences.h"
#include "platform/testing/ManualNetworkResume.h"
#include "session/IPlayerIdentity.h"
#include "ui/LoggingDialogController.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Lumaro::Client::Networking::ConnectStatus;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// All three stay zero when no cycle was run, which the printing code can test for.
struct Figures {
    double median = 0, p99 = 0, max = 0;
};

// Takes a copy, since it sorts. The figures are picked by index, without interpolation: 100 values
// give index 50 for the median and 99 for the p99, which is then also the maximum; 200 values give
// 100 and 198. A single value serves as all three.
Figures Summarize(std::vector<double> values) {
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 99 / 100)],
            values.back()};
}

// Waits on the driver thread; false after `seconds`.
template <class Predicate>
bool WaitFor(Predicate done, double seconds) {
    // Adding a floating-point duration keeps fractions of a second, so limits below one second
    // work too.
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        // The predicate is asked before the deadline is looked at, so a condition that came true
        // during the last sleep still counts, and one that already holds returns without sleeping.
        if (Clock::now() > deadline)
            return false;
        // The polling step does not enter the figures: the times reported are stamped on the main
        // loop when the event happens, not when this loop notices it.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// A time point as a plain number, so that it can sit in an atomic. The cycle turns it back with
// Clock::duration, which needs the same clock on both sides.
int64_t Ticks(Clock::time_point t) {
    return t.time_since_epoch().count();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace Lumaro;
    using namespace Lumaro::Client;
    int cycles = 100, referenceCycles = 2;
    // Arguments are read as flag and value pairs; an unknown pair is skipped and a lone last
    // argument ignored. atoi gives 0 for text, so "--cycles x" means one cycle and
    // "--reference-cycles x" means none.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--cycles") == 0)
            cycles = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--reference-cycles") == 0)
            referenceCycles = std::max(0, std::atoi(argv[i + 1]));
    }
    MobileAssetStore::Trace::SetSink([](const std::string&) {});
    platform::Debug::AddHandler([](platform::LogType type, const std::string& message, const std::string&) {
        // The scripted replies the page sends while the link is down fail by design; only
        // exceptions are worth showing.
        if (type == platform::LogType::Exception)
            std::fprintf(stderr, "%s\n", message.c_str());
    });

    DevStack::DevstackOptions stackOptions;
    stackOptions.show.timings.lobbySeconds = 0;
    stackOptions.show.timings.armDelaySeconds = 0.2;
    // In seconds, about eleven and a half days.
    stackOptions.show.timings.roundSeconds = 1e6;  // the first round stays open for the whole run
    DevStack::Devstack stack(stackOptions);
    std::string error;
    if (!stack.Start(&error)) {
        std::fprintf(stderr, "devstack: %s\n", error.c_str());
        return 1;
    }
    // mkdtemp replaces the XXXXXX in place, so it needs a writable string, and the path is copied
    // to `data` only after it succeeded.
    std::string pattern = (fs::temp_directory_path() / "lumaro-bench-resume-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return 1;
    const fs::path data = pattern;
    const std::string settingsPath = (data / "settings.json").string();
    Settings settings;
    // The file has to be written before it is read back; the || stops at the first step that
    // fails, and both leave their reason in `error`.
    if (!DevStack::WriteSettingsFile(settingsPath, DevStack::DefaultSettingsTemplate(), stack.Local(),
                                     &error) ||
        !Settings::LoadFromFile(settingsPath, settings, error)) {
        std::fprintf(stderr, "settings: %s\n", error.c_str());
        return 1;
    }

    platform::SystemClock& clock = platform::SystemClock::Instance();
    platform::TaskController tasks;
    platform::TaskController::SetMain(&tasks);
    platform::FrameLoop loop(clock, tasks);
    platform::linux_impl::SqlitePreferences preferences((data / "preferences.sqlite").string());
    platform::linux_impl::FileSecretStore secrets((data / "secrets").string());
    platform::linux_impl::CurlHttpClient http(tasks);
    platform::linux_impl::LibZipArchiveOpener zip;
    Authentication::CredentialStorage storage{secrets, preferences, clock};
    AnalyticsManager analytics;
    UI::LoggingDialogController dialogs;
    Users::LocalPlayerIdentity identity;
    // The bench's hand on the network-back word: nothing is reported through it until a cycle
    // calls Report.
    platform::testing::ManualNetworkResume resume;
    Config::Initialise(preferences, settings);
    Config::SetEnvironment("local");
    Users::DeviceUserContext users(storage);

    // Written on the main loop, read by the driver.
    std::atomic<int64_t> connectedAt{0};
    // Holds the stamp of the newest message only. The driver therefore compares it with the moment
    // of the restore instead of waiting for it to change.
    std::atomic<int64_t> controllerAt{0};
    std::atomic<int> controllerMessages{0};
    // This and busUp are refreshed once a frame by Watch below, so the driver never touches the
    // connection's objects from its own thread.
    std::atomic<bool> waitingForRetry{false};
    std::atomic<bool> busUp{false};
    std::vector<double> toConnected, toController, referenceConnected, referenceController;
    std::string failure;
    {
        ComponentRegistry registry(loop);
        auto& auth = registry.Create<Authentication::AuthController>(http, users, clock);
        auto& localStorage = registry.Create<Storage::LocalStorageController>(data.string(), clock);
        Headless::HeadlessJoin::Options options;
        options.JoinCode = stack.JoinCode();
        options.PersistentDataPath = data.string();
        options.Out = nullptr;
        Headless::HeadlessJoin::Collaborators collaborators{
            loop, registry, http, preferences, zip, users, identity, auth, localStorage, analytics, dialogs};
        // Set apart from the list above; the other headless join in this program's benchmarks
        // leaves it at its default.
        collaborators.networkResume = &resume;
        // The run is meant to be ended by the driver. If the join ends first, whatever its code,
        // that is a failure, and the loop is stopped so that main can report it.
        auto& join = registry.Create<Headless::HeadlessJoin>(collaborators, std::move(options), [&](int) {
            failure = "the headless join ended";
            loop.Stop();
        });
        auto& connection = join.Connection();
        // The time is taken on the main loop at the change of status, so the delay until the
        // driver looks is not counted.
        auto statusWatch = connection.OnStatusChanged.Subscribe([&](ConnectStatus status) {
            if (status == ConnectStatus::ConnectedToRMB)
                connectedAt = Ticks(Clock::now());
        });
        // The stamp is stored before the count goes up. The count is used once, to know that the
        // player has reached the game.
        auto pageWatch = join.Host().OnControllerMessage.Subscribe([&](const std::string&) {
            controllerAt = Ticks(Clock::now());
            ++controllerMessages;
        });
        // Each frame, what the driver needs to know of the connection.
        struct Watch final : platform::IFrameListener {
            Networking::ConnectionController& connection;
            std::atomic<bool>& waiting;
            std::atomic<bool>& up;
            Watch(Networking::ConnectionController& c, std::atomic<bool>& w, std::atomic<bool>& u)
                : connection(c), waiting(w), up(u) {}
            void Update(float) override {
                // There may be no bus object at all, for instance before the first connection;
                // that counts as not connected.
                const auto* bus = connection.Bus();
                const bool connected = bus && bus->IsConnected();
                up = connected;
                // True only while the link is down and a retry is scheduled. This is the state in
                // which the word can make a difference, and so the one a cycle waits for before it
                // restores the link.
                waiting = !connected && connection.ReconnectTimer() && connection.ReconnectTimer()->Running();
            }
        } watch(connection, waitingForRetry, busUp);
        // The loop is given a pointer to a local object, which is why it is removed again after
        // Run and before this scope ends.
        loop.Add(&watch);
        // Frames are asked for at the display interval for the whole run, so Watch is refreshed
        // without depending on other work to wake the loop. The request is given back with Release
        // below.
        auto frames = loop.RequestFrames(platform::FrameLoop::kDisplayInterval);

        // One drop and restore, run on the driver thread. An empty string means success, otherwise
        // it is the reason. The times are appended only at the end, so a failed cycle adds nothing
        // to either list and the two stay the same length.
        auto cycle = [&](bool withWord, std::vector<double>& connectedTimes,
                         std::vector<double>& controllerTimes) {
            // Refusal comes before the drop. The other way round, a quick reconnect could get
            // through before the link was meant to be back.
            stack.Bus().SetRefuseConnections(true);
            const auto peer = stack.Bus().WaitForPeer(
                [](const auto& p) { return p.type == BusClient::PeerType::Player && p.connected; });
            if (!peer || !stack.Bus().Disconnect(peer->id))
                return std::string("no player on the bus");
            // Restoring only once the retry timer is running makes each cycle start from the same
            // state: loss noticed, next attempt pending. It also keeps the drop from being undone
            // before the player has seen it.
            if (!WaitFor([&] { return waitingForRetry.load(); }, 10))
                return std::string("the loss was not noticed");
            stack.Bus().SetRefuseConnections(false);
            const auto restored = Clock::now();
            // Stamps from the start-up or from an earlier cycle are not later than this mark, so
            // the atomics need no reset between cycles.
            const int64_t mark = Ticks(restored);
            // The word is handed over as a task for the main thread, where the session runs. The
            // time until the loop picks it up is part of the figure.
            if (withWord)
                tasks.RunOnMainThread([&] { resume.Report("network"); });
            // Without the word only the retries' timer brings the player back, so the reference is
            // given three times as long.
            const double limit = withWord ? 10 : 30;
            if (!WaitFor([&] { return connectedAt.load() > mark; }, limit))
                return std::string("not connected again");
            if (!WaitFor([&] { return controllerAt.load() > mark; }, limit))
                return std::string("no controller message after the reconnect");
            // The stored ticks become a time point again, and both figures are counted from the
            // same moment of restore.
            connectedTimes.push_back(
                Seconds(restored, Clock::time_point(Clock::duration(connectedAt.load()))));
            controllerTimes.push_back(
                Seconds(restored, Clock::time_point(Clock::duration(controllerAt.load()))));
            return std::string();
        };

        // The driver needs a thread of its own because loop.Run() occupies this one, and each wait
        // in a cycle depends on the loop going on meanwhile.
        std::thread driver([&] {
            // Both conditions are needed: a connected bus alone would let the first cycle start
            // before the page had received anything.
            if (!WaitFor([&] { return busUp.load() && controllerMessages.load() > 0; }, 60)) {
                failure = "the player never reached the game";
            }
            // The first failure ends this loop and keeps the next one from starting, so its text
            // is the one reported.
            for (int i = 0; failure.empty() && i < cycles; ++i)
                failure = cycle(true, toConnected, toController);
            for (int i = 0; failure.empty() && i < referenceCycles; ++i)
                failure = cycle(false, referenceConnected, referenceController);
            // Reached after a failure as well as after the last cycle; it is what lets loop.Run()
            // return.
            tasks.RunOnMainThread([&] { loop.Stop(); });
        });
        registry.StartAll();
        registry.InitAll();
        loop.Run();
        // The driver uses the atomics, the lists and the cycle by reference, so it has to be
        // finished before anything in this scope is taken down.
        driver.join();
        loop.Remove(&watch);
        frames.Release();
        registry.DestroyAll();
    }
    Config::Reset();
    platform::TaskController::SetMain(nullptr);
    std::error_code ec;
    // The error code form does not throw, so a directory that cannot be removed does not cost the
    // run its figures.
    fs::remove_all(data, ec);
    if (!failure.empty()) {
        std::fprintf(stderr, "lumaro_resume_bench: %s\n", failure.c_str());
        return 1;
    }

    const Figures connected = Summarize(toConnected), controller = Summarize(toController);
    // A failed run has already returned, so the requested counts printed here are also the counts
    // measured.
    std::printf("drop -> restore cycles: %d with the network-back word, %d without\n\n", cycles,
                referenceCycles);
    std::printf("%-44s %9s %9s %9s %8s\n", "from the restore until", "median s", "p99 s", "max s", "target");
    std::printf("%-44s %9.3f %9.3f %9.3f %8s\n", "ConnectedToRMB", connected.median, connected.p99,
                connected.max, "p99<=1");
    std::printf("%-44s %9.3f %9.3f %9.3f %8s\n", "the next controller message at the page", controller.median,
                controller.p99, controller.max, "p99<=1");
    if (referenceCycles > 0) {
        const Figures refConnected = Summarize(referenceConnected),
                      refController = Summarize(referenceController);
        std::printf("%-44s %9.3f %9.3f %9.3f\n", "reference, retries' timer: ConnectedToRMB",
                    refConnected.median, refConnected.p99, refConnected.max);
        std::printf("%-44s %9.3f %9.3f %9.3f\n", "reference, retries' timer: controller message",
                    refController.median, refController.p99, refController.max);
        if (connected.median > 0)
            std::printf("\nthe word brings the player back %.0f times sooner (medians)\n",
                        refController.median / controller.median);
    }
    return 0;
}

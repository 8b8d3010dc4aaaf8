// lumaro_headless_join: the headless join with the components and the command line of the app's
// `--headless --env local --join CODE` run, so the cold-join benchmark can time a whole process
// (it times `lumaro` itself when given its path).
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "accounts/AuthController.h"
#include "accounts/DeviceUserContext.h"
#include "analytics/AnalyticsManager.h"
#include "assets/LocalStorageController.h"
#include "foundation/Component.h"
#include "foundation/Config.h"
#include "foundation/Log.h"
#include "foundation/Settings.h"
#include "headless/HeadlessJoin.h"
#include "platform/Clock.h"
#include "platform/FrameLoop.h"
#include "platform/Paths.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/LibZipArchive.h"
#include "platform/linux/LinuxDeviceInfo.h"
#include "platform/linux/LinuxSecretStore.h"
#include "platform/linux/SqlitePreferences.h"
#include "session/IPlayerIdentity.h"
#include "ui/LoggingDialogController.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    using namespace Lumaro;
    using namespace Lumaro::Client;

    // Both signals are blocked before any thread is started, because new threads inherit the mask.
    // Neither can then end the process by its default action; they stay pending until the watcher
    // thread takes one with sigwait. A thread started above this block would keep the old mask and
    // could still be killed by them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, a write to a socket or pipe whose reader has gone returns EPIPE
    // instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    bool headless = true;
    std::string dataDir, settingsPath, environment = "local", joinCode;
    CLI::App cli{"lumaro_headless_join: one headless join, as lumaro --headless --join runs it"};
    cli.add_flag("--headless", headless, "Accepted for the app's command line; always headless");
    cli.add_option("--data-dir", dataDir, "Persistent data directory")->required();
    cli.add_option("--settings", settingsPath, "Deployment settings file")->required();
    cli.add_option("--env", environment, "Environment to select");
    cli.add_option("--join", joinCode, "Join code of the room")->required();
    // The macro returns from main on a parse error and on --help, so a --help run ends before any
    // directory, settings or component is touched. The session benchmark uses that run as its
    // process-start reference.
    CLI11_PARSE(cli, argc, argv);

    std::error_code ec;
    fs::create_directories(dataDir, ec);
    platform::SetCurrentAppPaths({dataDir, {}});
    Settings settings;
    std::string error;
    if (!Settings::LoadFromFile(settingsPath, settings, error)) {
        std::fprintf(stderr, "lumaro_headless_join: %s\n", error.c_str());
        return 1;
    }

    platform::SystemClock& clock = platform::SystemClock::Instance();
    platform::TaskController tasks;
    // The global pointer refers to an object on this stack frame, so it is cleared again before
    // main returns.
    platform::TaskController::SetMain(&tasks);
    platform::FrameLoop loop(clock, tasks);
    platform::linux_impl::LinuxDeviceInfo deviceInfo;
    platform::linux_impl::SqlitePreferences preferences((fs::path(dataDir) / "preferences.sqlite").string());
    platform::linux_impl::LinuxSecretStore secrets(
        platform::linux_impl::LinuxSecretStore::DefaultFallbackFile(dataDir));
    platform::linux_impl::CurlHttpClient http(tasks);
    platform::linux_impl::LibZipArchiveOpener zip;
    Authentication::CredentialStorage storage{secrets, preferences, clock};
    AnalyticsManager analytics;
    UI::LoggingDialogController dialogs;
    Users::LocalPlayerIdentity identity;

    Config::Initialise(preferences, settings);
    // An unknown name is refused here, before the components that read the configuration are
    // created.
    if (!Config::SetEnvironment(environment)) {
        std::fprintf(stderr, "lumaro_headless_join: unknown environment %s\n", environment.c_str());
        return 1;
    }
    Users::DeviceUserContext users(storage);

    // Only the join's own callback replaces this value, so a run stopped by a signal before the
    // join reports exits with 1.
    int exitCode = 1;
    {
        // The registry lives in an inner scope: its components hold references to the objects
        // above and must be gone before Config is reset and those objects are destroyed.
        ComponentRegistry registry(loop);
        registry.Create<Client::Log>(dataDir, Config::appVersion(), "", users.DeviceId(), deviceInfo, clock);
        auto& auth = registry.Create<Authentication::AuthController>(http, users, clock);
        auto& localStorage = registry.Create<Storage::LocalStorageController>(dataDir, clock);
        Headless::HeadlessJoin::Options options;
        options.JoinCode = joinCode;
        options.PersistentDataPath = dataDir;
        options.BuildVersion = Config::appVersion();
        options.AppVersion = Config::appVersion();
        options.OsVersion = deviceInfo.Get().operatingSystem;
        registry.Create<Headless::HeadlessJoin>(
            Headless::HeadlessJoin::Collaborators{loop, registry, http, preferences, zip, users, identity,
                                                  auth, localStorage, analytics, dialogs},
            std::move(options), [&](int code) {
                exitCode = code;
                loop.Stop();
            });

        // The watcher takes one signal and stops the loop from its own thread; loop.Run() below
        // then returns and the normal shutdown follows.
        std::thread watcher([&] {
            int sig = 0;
            if (sigwait(&stopSignals, &sig) == 0 && sig != 0)
                loop.Stop();
        });
        registry.StartAll();
        registry.InitAll();
        loop.Run();
        registry.PauseAll(true);
        // When the join ended the loop by itself, the watcher is still blocked in sigwait. The
        // SIGTERM aimed at its thread wakes it, and without that the join below would wait for
        // ever.
        pthread_kill(watcher.native_handle(), SIGTERM);
        watcher.join();
        registry.DestroyAll();
    }
    Config::Reset();
    platform::TaskController::SetMain(nullptr);
    return exitCode;
}

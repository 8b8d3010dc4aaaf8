#pragma once
// The composition root: creates every component in a fixed order, wires them, runs the loop.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/WindowApp.h"

namespace Lumaro::Client::Users {
class UserManager;
}
namespace Lumaro::Client::Authentication {
class AuthController;
}
namespace Lumaro::Client::Networking {
class Portal;
}
namespace Lumaro::Client::Storage {
class LocalStorageController;
}

namespace Lumaro::App {

struct AppOptions {
    bool headless = false;
    std::string dataDir;       // persistent data directory; empty: the platform default
    std::string settingsPath;  // deployment settings; empty: the packaged default
    std::string environment;   // environment name to select; empty: the stored choice
    std::optional<double> runForSeconds;
    std::string joinCode;      // join this room at start and play its show
    std::string joinLink;      // window: the join link it was started with (joinCode holds its code)
    bool roomChat = false;     // window: the room screen's chat panel is switched on
    std::string cameraSource;  // window: the GStreamer source the QR scanner reads; empty: the webcam
    std::string snapshotDir;   // window: save a PNG of the web view a few seconds into each game
    // Window: show this view (by its view type name), save a PNG of the window and exit.
    std::string screenshotView;
    std::string screenshotOut;
    // The local web server's port; when it is taken another free port is used.
    uint16_t localServerPort = 8393;
    // Opens the window (the window executable's entry point); without it the app runs headless.
    WindowAppFactory createWindow;
};

class App {
public:
    explicit App(AppOptions options);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Builds the components; false (with the reason logged to stderr) when start-up cannot go on.
    bool Initialise();
    // Runs frames until stopped; returns the process exit code.
    int Run();
    // Any thread (signal watcher): stop after the current frame.
    void RequestStop();
    // The exit code Initialise chose when it returned false (2: an unknown screenshot view).
    int ExitCode() const;

private:
    void CreateComponents();
    void StartAnalytics(Client::Users::UserManager& users);
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

}  // namespace Lumaro::App

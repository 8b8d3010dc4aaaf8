#pragma once
// The boundary between the app's core and the desktop window. The core (App) builds every
// component the window and the headless player share; the window side implements IWindowApp and
// is reached through one entry point, the factory the window executable hands to App. The headless
// executable has no factory, so it never loads the desktop's libraries.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "accounts/AuthController.h"
#include "accounts/Portal.h"
#include "accounts/UserManager.h"
#include "analytics/AnalyticsManager.h"
#include "assets/LocalStorageController.h"
#include "foundation/Component.h"
#include "foundation/Settings.h"
#include "platform/FrameLoop.h"
#include "platform/HttpClient.h"
#include "platform/NetworkResume.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/Task.h"
#include "platform/ZipArchive.h"
#include "session/IPlayerIdentity.h"
#include "ui/DialogController.h"
#include "ui/IForceUpgradeView.h"

namespace Lumaro::App {

struct AppOptions;

// What the core hands the window: its components, built and not yet started.
struct AppCore {
    const AppOptions& options;
    const platform::AppPaths& paths;
    platform::FrameLoop& loop;
    Lumaro::ComponentRegistry& registry;
    platform::TaskScope& tasks;
    platform::IHttpClient& http;
    platform::IPreferences& preferences;
    platform::IZipArchiveOpener& zipOpener;
    Client::Users::UserManager& users;
    Client::Users::IPlayerIdentity& identity;
    Client::Authentication::AuthController& auth;
    Client::Networking::Portal& portal;
    Client::Storage::LocalStorageController& storage;
    Client::IAnalyticsManager& analytics;
    UI::IDialogController& dialogs;
    platform::INetworkResume* networkResume;  // may be null
    std::string osVersion;
    std::string buildVersion;
    std::string buildRevision;
    std::string logMailbox;  // where the debug screen mails the logs
    const Settings* settings = nullptr;
};

class IWindowApp {
public:
    virtual ~IWindowApp() = default;
    // The window's dialogs, for the components the core creates.
    virtual UI::IDialogController& Dialogs() = 0;
    virtual UI::IForceUpgradeView& ForceUpgrade() = 0;
    // Creates the window's session (the join chain with its game host) in the core's registry.
    virtual void CreateSession(const AppCore& core) = 0;
    // After the components started: the first view.
    virtual void Start() = 0;
    // Runs the loop until the window closes or Quit is called; an exit code when the run chose one
    // (a screenshot run).
    virtual std::optional<int> Run(platform::FrameLoop& loop) = 0;
    // Any thread.
    virtual void Quit() = 0;
};

// The window side's entry point: opens the window (no session yet); null with `error` set when
// there is no display. `onClose` runs when the user closes the window.
using WindowAppFactory = std::function<std::unique_ptr<IWindowApp>(
    const AppOptions& options, const platform::AppPaths& paths, platform::FrameLoop& loop,
    platform::IPreferences& preferences, std::function<void()> onClose, std::string* error)>;

// Whether the window of this run is the session's one window: not for screenshots, nor for a run
// in a data folder of its own (tests, a second player).
bool SingleInstanceRun(const AppOptions& options);

// The desktop's implementation (lumaro-window only).
std::unique_ptr<IWindowApp> CreateDesktopWindowApp(const AppOptions& options, const platform::AppPaths& paths,
                                                   platform::FrameLoop& loop,
                                                   platform::IPreferences& preferences,
                                                   std::function<void()> onClose, std::string* error);

}  // namespace Lumaro::App

#pragma once
// The session's components wired in one place: the session state, the dispatcher requests, the
// asset controller, the connection controller and the game host the caller chooses. The app, the
// headless player, the tests and the benchmarks all assemble a session through here, so they run
// the same wiring.
//
//   auto session = AssembleSession(collaborators, options, [&](const SessionParts& parts) -> IGameHost& {
//       return registry.Create<HeadlessGameHost>(loop, parts.connection, parts.assets, ...);
//   });
//
// Main loop only.
#include <functional>
#include <string>

#include "accounts/AuthController.h"
#include "accounts/IUserContext.h"
#include "analytics/AnalyticsManager.h"
#include "assets/AssetController.h"
#include "assets/LocalStorageController.h"
#include "foundation/Component.h"
#include "platform/FrameLoop.h"
#include "platform/HttpClient.h"
#include "platform/NetworkResume.h"
#include "platform/Preferences.h"
#include "platform/ZipArchive.h"
#include "session/ConnectionController.h"
#include "session/IGameHost.h"
#include "session/IPlayerIdentity.h"
#include "session/IViewSelector.h"
#include "session/LM3Services.h"
#include "session/SessionState.h"
#include "ui/DialogController.h"

namespace Lumaro::Client::Networking {

// What the session runs on; everything must outlive the session's components.
struct SessionCollaborators {
    platform::FrameLoop& loop;
    Lumaro::ComponentRegistry& registry;
    platform::IHttpClient& http;
    platform::IPreferences& preferences;
    platform::IZipArchiveOpener& zipOpener;
    Users::IUserContext& users;
    Users::IPlayerIdentity& identity;
    Authentication::AuthController& auth;
    Storage::LocalStorageController& storage;
    IAnalyticsManager& analytics;
    UI::IDialogController& dialogs;
    UI::IViewSelector* views = nullptr;
    platform::INetworkResume* networkResume = nullptr;  // absent: reconnects wait for their timer
};

struct SessionOptions {
    std::string BuildVersion;  // the full build version text the room join sends
    std::string PackagePath;   // the app's packaged template copies
};

// The session's components, owned by the registry.
struct SessionParts {
    SessionState& state;
    LM3Services& services;
    AssetController& assets;
    ConnectionController& connection;
};

struct Session : SessionParts {
    GameHost::IGameHost& host;
};

// Creates the game host in the registry from the parts it drives.
using GameHostFactory = std::function<GameHost::IGameHost&(const SessionParts& parts)>;

// Creates the components in `collaborators.registry` in the order they start, then the game host
// `createHost` makes, and hands the host to the connection controller.
Session AssembleSession(const SessionCollaborators& collaborators, const SessionOptions& options,
                        const GameHostFactory& createHost);

}  // namespace Lumaro::Client::Networking

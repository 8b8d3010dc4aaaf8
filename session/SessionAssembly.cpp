/*
 * Creates the session's components in the registry and links them. Each constructor takes
 * references to components made before it, so the order of the Create calls is fixed.
 */
#include "session/SessionAssembly.h"

namespace Lumaro::Client::Networking {

Session AssembleSession(const SessionCollaborators& c, const SessionOptions& options,
                        const GameHostFactory& createHost) {
    auto& state = c.registry.Create<SessionState>(c.users);
    auto& services = c.registry.Create<LM3Services>(c.http, state, c.identity, c.analytics);
    services.SetAuthController(&c.auth);
    auto& assets =
        c.registry.Create<AssetController>(c.loop, c.http, c.preferences, c.storage, c.analytics, c.zipOpener,
                                           state, AssetController::Options{options.PackagePath});
    auto& connection = c.registry.Create<ConnectionController>(
        ConnectionController::Collaborators{c.loop, state, services, assets, c.auth, c.identity, c.dialogs,
                                            c.analytics, c.views},
        ConnectionController::Options{options.BuildVersion});
    const SessionParts parts{state, services, assets, connection};
    // The host is built from the finished parts, the connection controller among them, so the
    // controller can't get it in its constructor and receives it through SetGameHost afterwards.
    GameHost::IGameHost& host = createHost(parts);
    connection.SetGameHost(&host);
    connection.WatchNetworkResume(c.networkResume);
    // The result holds only references; the registry keeps the components alive.
    return Session{parts, host};
}

}  // namespace Lumaro::Client::Networking

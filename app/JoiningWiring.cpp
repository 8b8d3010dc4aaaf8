/*
 * Connects the joining screens and the deep link handler to one running session. The services are
 * mostly small callbacks that read the connection, users and remote config when a screen asks, so
 * screens see current values. The referenced objects must therefore outlive the returned parts.
 * Both parts share one join function, so a typed code and a link take the same path.
 */
#include "app/JoiningWiring.h"

#include "accounts/RemoteConfig.h"
#include "leaderboards/LeaderboardService.h"

namespace Lumaro::App {

JoiningParts WireJoining(Desktop::DesktopWindow& window, Desktop::DesktopUI& ui, const AppCore& core,
                         Client::Networking::ConnectionController& connection, platform::DynamicLinks& links,
                         Joining::JoinFunction join, bool chatEnabled, platform::IQRDecoder* qrDecoder) {
    Desktop::JoiningServices s;
    // Copied, since the original is moved into the deep link handler further down.
    s.join = join;
    auto* remote = core.registry.Find<RemoteConfig>();
    if (remote) {
        s.remoteConfigReceived = &remote->OnRemoteConfigReceived;
        s.remoteConfig = [remote](const std::string& group) {
            // Empty until the remote config is initialized.
            return remote->IsInitialized() ? remote->GetRemoteConfig(group) : std::nullopt;
        };
    }
    auto& users = core.users;
    s.nickname = [&users]() -> std::optional<std::string> { return users.Nickname(); };
    // Builds a fresh snapshot per call. Room data or stack info that is not there yet leaves its
    // fields at their defaults.
    s.room = [&connection] {
        Joining::ChannelConnectView::Room room;
        if (const auto& data = connection.RoomData())
            room.name = data->Name;
        room.joinCode = connection.CurrentJoinCode();
        if (const auto& stack = connection.StackInfo()) {
            room.chatServer = stack->ChatConfig.ChatURL;
            room.chatPort = stack->ChatConfig.ChatPort;
        }
        return room;
    };
    s.disconnect = [&connection] { connection.Disconnect(); };
    // Without the service both leaderboard callbacks stay unset.
    if (auto* board = core.registry.Find<Leaderboard::LeaderboardService>()) {
        s.getSeasons = [board](const std::string& product,
                               Leaderboard::LeaderboardService::GetSeasonsCallback cb) {
            board->GetSeasons(product, std::move(cb));
        };
        s.userRanking = [board](const std::string& product,
                                Leaderboard::LeaderboardService::PlayerRankingCallback cb) {
            board->UserRanking(product, std::move(cb));
        };
    }
    s.chatEnabled = chatEnabled;
    auto& loop = core.loop;
    s.wake = [&loop] { loop.Wake(); };
    s.qrDecoder = qrDecoder;

    JoiningParts parts;
    parts.views = Desktop::RegisterJoiningViews(window, core.loop, ui.Manager(), ui.Dialogs(), ui.TabBar(),
                                                core.preferences, std::move(s));
    auto& manager = ui.Manager();
    parts.deepLinks = std::make_unique<Joining::DeepLinkHandler>(Joining::DeepLinkHandler::Collaborators{
        links, std::move(join), ui.Dialogs(), [&manager](UI::Type type) { manager.Select(type); }});
    return parts;
}

}  // namespace Lumaro::App

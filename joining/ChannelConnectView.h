#pragma once
// The room screen while connected: the player's nickname, the room's name, the player's season
// and rank, the way to another room and the room chat (switched off unless asked for).
#include <functional>
#include <optional>
#include <string>

#include "chat/ChatController.h"
#include "foundation/Event.h"
#include "leaderboards/LeaderboardService.h"
#include "platform/Lifetime.h"
#include "ui/TabBarWidget.h"
#include "ui/ViewV2.h"

namespace Lumaro::Joining {

class ChannelConnectView final : public UI::ViewV2 {
public:
    class IView {
    public:
        virtual ~IView() = default;
        virtual void SetNicknameText(const std::string& text) = 0;
        virtual void SetRoomText(const std::string& text) = 0;
        virtual void SetLeaderboardText(const std::string& text) = 0;
    };

    // The room as the connection controller holds it.
    struct Room {
        std::string name;
        std::string joinCode;
        std::string chatServer;
        int32_t chatPort = 0;
    };

    struct Collaborators {
        IView& view;
        UI::TabBarWidget* tabBar = nullptr;
        std::function<std::optional<std::string>()> nickname;  // none: no current user
        Lumaro::Event<const std::string&>* nicknameChanged = nullptr;
        std::function<Room()> room;
        std::function<void()> disconnect;
        // The leaderboard service's seasons and the player's ranking (empty: no line).
        std::function<void(const std::string& product, Leaderboard::LeaderboardService::GetSeasonsCallback)>
            getSeasons;
        std::function<void(const std::string& product,
                           Leaderboard::LeaderboardService::PlayerRankingCallback)>
            userRanking;
        Chat::IChatPanel* chat = nullptr;
        bool chatEnabled = false;
    };

    ChannelConnectView(UI::IElementSurface& surface, Collaborators collaborators);

    void Initialize() override;
    void Enter() override;
    void Exit() override;

    // The change-room button.
    void ChangePodButton();

    bool ChatEnabled() const { return mChatEnabled; }

private:
    void FetchRanking();

    Collaborators mC;
    bool mChatEnabled;
    Lumaro::Subscription mNicknameSubscription;
    platform::LifetimeGuard mLifetime;
};

// "SEASON s\n" and, for a premium ranking, "RANK r\nn POINTS".
std::string LeaderboardLine(const std::string& season, const Leaderboard::SeasonalUserRank* ranking);

}  // namespace Lumaro::Joining

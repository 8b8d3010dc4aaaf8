#pragma once
// The player's own rank: avatar, nickname, "RANK n" and "n POINTS" in the current season.
#include <cstdint>
#include <functional>
#include <string>

#include "accounts/IAvatarsDataSource.h"
#include "accounts/IUserContext.h"
#include "leaderboards/LeaderboardService.h"
#include "platform/Lifetime.h"
#include "ui/ViewV2.h"

namespace Lumaro::Leaderboard {

class UserRanking final : public UI::WidgetV2 {
public:
    class IView {
    public:
        virtual ~IView() = default;
        virtual void SetNickname(const std::string& text) = 0;
        virtual void SetAvatar(const Client::ImageHandle& sprite) = 0;  // null: the default picture
        // Shows or hides the rank and score texts together.
        virtual void SetRankVisible(bool visible) = 0;
        virtual void SetRankText(const std::string& text) = 0;
        virtual void SetScoreText(const std::string& text) = 0;
    };
    struct Collaborators {
        IView& view;
        LeaderboardService& service;
        Client::Users::IUserContext& users;
        std::function<int32_t()> avatarId;                     // the current user's; 0: none
        Client::Users::IAvatarsDataSource* avatars = nullptr;  // none: the default picture
    };

    UserRanking(UI::IElementSurface& surface, Collaborators collaborators);

    // Shows the nickname and the avatar and asks the service for the player's rank.
    void FetchRanking();

private:
    Collaborators mC;
    platform::LifetimeGuard mLifetime;
};

}  // namespace Lumaro::Leaderboard

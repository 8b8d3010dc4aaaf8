/*
 * Fills the player's own rank display from two independent requests, one for the picture and one
 * for the ranking, whose answers may arrive in either order.
 */
#include "leaderboards/UserRanking.h"

#include <fmt/format.h>

#include "leaderboards/LeaderboardScreens.h"
#include "platform/Debug.h"

namespace Lumaro::Leaderboard {

UserRanking::UserRanking(UI::IElementSurface& surface, Collaborators collaborators)
    : UI::WidgetV2(UI::Type::Rankings, surface), mC(std::move(collaborators)) {}

void UserRanking::FetchRanking() {
    mC.view.SetNickname(mC.users.Nickname());
    // Without an avatarId function the id counts as 0 and the default picture is set.
    const int32_t avatar = mC.avatarId ? mC.avatarId() : 0;
    if (mC.avatars && avatar != 0) {
        mC.avatars->GetSpriteAsync(
            avatar, mLifetime.Bind([this](const Client::Users::AvatarSprite* sprite, bool success) {
                // On failure the view keeps the picture it has.
                if (success && sprite && sprite->sprite)
                    mC.view.SetAvatar(sprite->sprite);
            }),
            false);
    } else {
        mC.view.SetAvatar(nullptr);
    }
    mC.service.UserRanking(LeaderboardService::LMLive,
                           mLifetime.Bind([this](const SeasonalUserRank* entry, bool success) {
                               // A player with no score this season arrives as success with a null
                               // entry, so both values are tested before the entry is read.
                               if (!success || !entry) {
                                   platform::Debug::LogError("No user ranking data was retrieved");
                                   mC.view.SetRankVisible(false);
                                   return;
                               }
                               mC.view.SetRankVisible(true);
                               mC.view.SetRankText(fmt::format("RANK {0}", entry->rank));
                               mC.view.SetScoreText(PointsText(entry->score));
                           }));
}

}  // namespace Lumaro::Leaderboard

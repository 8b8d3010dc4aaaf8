/*
 * Sets up the shared chrome and asks for the player's ranking again on each entry, and passes the
 * board buttons on to the view manager.
 */
#include "leaderboards/LeaderboardSelectView.h"

#include "ui/ViewManagerV2.h"

namespace Lumaro::Leaderboard {

LeaderboardSelectView::LeaderboardSelectView(UI::IElementSurface& surface, UserRanking& ranking,
                                             UI::ScreenChrome chrome)
    : UI::ViewV2(UI::Type::LeaderboardSelect, surface), mRanking(ranking), mChrome(std::move(chrome)) {}

void LeaderboardSelectView::Enter() {
    UI::ViewV2::Enter();
    mChrome.SelectTab(UI::Tab::Leaderboard);
    mChrome.SetDynamicText(HEADER_TEXT);
    mChrome.ToggleAvatarActive(true);
    mRanking.FetchRanking();
}

void LeaderboardSelectView::Open(UI::Type type) {
    // A button pressed while the view has no manager does nothing.
    if (Manager())
        Manager()->Select(type);
}

}  // namespace Lumaro::Leaderboard

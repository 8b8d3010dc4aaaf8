#pragma once
// The Leaderboard tab's landing view: the player's own rank and the buttons to the three boards.
#include "leaderboards/LeaderboardScreens.h"
#include "leaderboards/UserRanking.h"
#include "ui/ScreenChrome.h"
#include "ui/ViewV2.h"

namespace Lumaro::Leaderboard {

class LeaderboardSelectView final : public UI::ViewV2 {
public:
    static constexpr const char* HEADER_TEXT = "Check out the Lumaro rankings";

    LeaderboardSelectView(UI::IElementSurface& surface, UserRanking& ranking, UI::ScreenChrome chrome);

    void Enter() override;

    // The buttons.
    void HallOfFameButton() { Open(UI::Type::HallOfFame); }
    void SeasonalButton() { Open(UI::Type::SeasonalLeaderboard); }
    void WeeklyButton() { Open(UI::Type::WeeklyChallenge); }

private:
    void Open(UI::Type type);
    UserRanking& mRanking;
    UI::ScreenChrome mChrome;
};

}  // namespace Lumaro::Leaderboard

#pragma once
// The seasonal board: the top of each season's premium ranking (its first page), one season per
// page, oldest season first.
#include <map>
#include <string>
#include <vector>

#include "leaderboards/LeaderboardScreens.h"
#include "leaderboards/LeaderboardService.h"
#include "platform/Lifetime.h"
#include "ui/ScreenChrome.h"
#include "ui/ViewV2.h"

namespace Lumaro::Leaderboard {

class SeasonalLeaderboardView final : public UI::ViewV2 {
public:
    // Rows laid out in advance at the top of the list (without a divider); the rows after them are
    // made on demand, each with a divider.
    static constexpr size_t TOP_ROWS = 3;

    struct PlayerRow {
        std::string nickname;
        std::string rank;
        std::string points;
        Client::ImageHandle sprite;  // null: the row keeps its picture
    };
    class IView {
    public:
        virtual ~IView() = default;
        virtual void SetSpinnerVisible(bool visible) = 0;
        virtual void SetSeasonText(const std::string& text) = 0;
        virtual void ShowRow(size_t index, const PlayerRow& row) = 0;
        virtual void SetRowVisible(size_t index, bool visible) = 0;  // with its divider
        virtual void SetButtons(bool previousEnabled, bool nextEnabled) = 0;
    };

    SeasonalLeaderboardView(UI::IElementSurface& surface, IView& view, LeaderboardService& service,
                            UI::ScreenChrome chrome);

    void Enter() override;
    void Exit() override;
    void SeasonLeft();   // previous (older) season
    void SeasonRight();  // next season

    const std::vector<Season>& Seasons() const { return mSeasons; }
    int CurrentSeasonIndex() const { return mCurrentSeasonIndex; }
    const std::map<std::string, std::vector<SeasonalUserRank>>& Data() const { return mSeasonalWinnerData; }

private:
    struct Shown {
        std::string id;
        int32_t rank = 0, score = 0;
        Client::ImageHandle sprite;
        bool operator==(const Shown&) const = default;
    };
    void OnRanking(const std::string& season, const std::vector<SeasonalUserRank>* list, bool success);
    void Redraw();
    void SetButtons();
    void ShowSeasonTitle();

    IView& mView;
    LeaderboardService& mService;
    UI::ScreenChrome mChrome;
    std::vector<Season> mSeasons;  // oldest first
    int mCurrentSeasonIndex = -1;
    std::map<std::string, std::vector<SeasonalUserRank>> mSeasonalWinnerData;
    std::vector<Shown> mRows;  // what each row made so far shows
    platform::LifetimeGuard mLifetime;
};

}  // namespace Lumaro::Leaderboard

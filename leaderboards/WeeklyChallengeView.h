#pragma once
// The weekly challenge: the premium ranking by correct answers of this week and the configured
// earlier weeks, one week per page, the most recent last.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "leaderboards/LeaderboardScreens.h"
#include "leaderboards/LeaderboardService.h"
#include "platform/Clock.h"
#include "platform/Lifetime.h"
#include "ui/ScreenChrome.h"
#include "ui/ViewV2.h"

namespace Lumaro::Leaderboard {

struct WeekSet {
    int32_t WeekOffset = 0;  // weeks before the current one; 0 = this week
    std::string HeaderTitle;
};

class WeeklyChallengeView final : public UI::ViewV2 {
public:
    struct PlayerRow {
        std::string nickname;
        std::string answers;
        std::string points;
        Client::ImageHandle sprite;  // null: the row keeps its picture
    };
    class IView {
    public:
        virtual ~IView() = default;
        virtual void SetSpinnerVisible(bool visible) = 0;
        virtual void SetHeaderTitle(const std::string& text) = 0;
        virtual void ShowRow(size_t index, const PlayerRow& row) = 0;
        virtual void HideRow(size_t index) = 0;
        virtual void SetButtons(bool olderEnabled, bool newerEnabled) = 0;
    };

    // The weeks the board shows unless configured otherwise.
    static std::vector<WeekSet> DefaultWeeks();

    WeeklyChallengeView(UI::IElementSurface& surface, IView& view, LeaderboardService& service,
                        const platform::IClock& clock, UI::ScreenChrome chrome,
                        std::vector<WeekSet> weeks = DefaultWeeks());

    void Enter() override;
    void Exit() override;
    void WeeksLeft();   // older week
    void WeeksRight();  // newer week

    // Local midnight of the most recent Sunday at `now`, `weeksBack` weeks earlier, as Unix seconds.
    static int64_t WeekStart(std::chrono::system_clock::time_point now, int32_t weeksBack);

    const std::vector<WeekSet>& Weeks() const { return mWeeks; }
    int WeekIndex() const { return mWeekIndex; }
    const std::map<int, std::vector<WeeklyUserRank>>& Data() const { return mWeeklyData; }

private:
    void OnWeek(int index, const std::vector<WeeklyUserRank>* list, bool success);
    void Redraw();
    void SetButtons();
    void ShowTitle();

    IView& mView;
    LeaderboardService& mService;
    const platform::IClock& mClock;
    UI::ScreenChrome mChrome;
    std::vector<WeekSet> mWeeks;
    int mWeekIndex = -1;
    std::map<int, std::vector<WeeklyUserRank>> mWeeklyData;
    size_t mRows = 0;  // rows made so far
    platform::LifetimeGuard mLifetime;
};

}  // namespace Lumaro::Leaderboard

#pragma once
// The hall of fame: the daily winners, one day per page, newest first. It starts a week back from
// now and fetches one more week (free and premium) whenever the player pages to within ten days of
// the oldest day it has, until it passes the start of the oldest season.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "leaderboards/LeaderboardScreens.h"
#include "leaderboards/LeaderboardService.h"
#include "platform/Clock.h"
#include "platform/Lifetime.h"
#include "ui/ScreenChrome.h"
#include "ui/ViewV2.h"

namespace Lumaro::Leaderboard {

class HallOfFameView final : public UI::ViewV2 {
public:
    static constexpr int mDataFetchThreshold = 10;
    static constexpr int32_t mEpochConsolidationRange = 3600;
    static constexpr int32_t WEEK = 604800;
    static constexpr Color GreyColor{0.576f, 0.584f, 0.596f, 1};
    static constexpr Color BlueColor{0.224f, 0.353f, 1, 1};

    struct ShowData {
        int32_t epochTime = 0;
        std::vector<DailyUserRank> users;
        Season season;
    };
    struct WinnerRow {
        std::string nickname;
        std::string points;
        Client::ImageHandle sprite;
        Color background;
    };
    class IView {
    public:
        virtual ~IView() = default;
        virtual void SetSpinnerVisible(bool visible) = 0;
        virtual void SetDateText(const std::string& text) = 0;
        virtual void SetSeasonText(const std::string& text) = 0;
        // Row `index` of the pool (made when the pool does not have it yet), shown with these parts.
        virtual void ShowRow(size_t index, const WinnerRow& row) = 0;
        virtual void HideRow(size_t index) = 0;
        virtual void SetButtons(bool olderEnabled, bool newerEnabled) = 0;
    };

    HallOfFameView(UI::IElementSurface& surface, IView& view, LeaderboardService& service,
                   const platform::IClock& clock, UI::ScreenChrome chrome);

    void Enter() override;
    void Exit() override;
    void ButtonLeft();   // older day
    void ButtonRight();  // newer day

    // Adds one day of an answer: to the day already held within mEpochConsolidationRange of `key`
    // (winners it lacks, by id), else as a new day; days stay newest first, winners premium first,
    // then by score.
    static void MergeDay(std::vector<ShowData>& days, int32_t key, const std::vector<DailyUserRank>& winners,
                         const Season& season);

    const std::vector<ShowData>& Days() const { return mShowData; }
    const std::vector<Season>& Seasons() const { return mSeasons; }
    size_t DataPointer() const { return mDataPointer; }
    size_t SeasonPointer() const { return mCurrentSeasonPointer; }
    int64_t LastEpochTime() const { return mLastEpochTime; }

private:
    void FetchMoreData();
    void OnDailyAnswer(const DailyWinnersMap* days, bool success, const Season& season);
    void Redraw();
    void SetButtons();

    IView& mView;
    LeaderboardService& mService;
    const platform::IClock& mClock;
    UI::ScreenChrome mChrome;
    std::vector<Season> mSeasons;  // newest first
    size_t mCurrentSeasonPointer = 0;
    int64_t mLastEpochTime = 0;
    std::vector<ShowData> mShowData;  // newest first
    size_t mDataPointer = 0;
    size_t mRowPool = 0;  // rows made so far
    bool mShownOnce = false;
    platform::LifetimeGuard mLifetime;  // renewed on entry: answers of an earlier visit are dropped
};

}  // namespace Lumaro::Leaderboard

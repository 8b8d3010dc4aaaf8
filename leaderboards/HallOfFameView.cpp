/*
 * Pages through the daily winners, newest day first, and loads older weeks as the user nears the
 * end. Enter empties the data and asks for the seasons; their answer sets the season and the time
 * to start from, and FetchMoreData steps back one week per call. The answers for free and premium
 * winners arrive separately and are merged into mShowData, where index 0 is the newest day and
 * mDataPointer marks the one Redraw shows.
 */
#include "leaderboards/HallOfFameView.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "platform/Debug.h"

namespace Lumaro::Leaderboard {

namespace {

// Premium winners come before free ones whatever the score, so premium 100 stands above free 900.
// Within a group the higher score wins, and equal scores keep their order.
void SortWinners(std::vector<DailyUserRank>& users) {
    std::stable_sort(users.begin(), users.end(), [](const DailyUserRank& a, const DailyUserRank& b) {
        if (a.premium != b.premium)
            return a.premium;
        return a.score > b.score;
    });
}

}  // namespace

HallOfFameView::HallOfFameView(UI::IElementSurface& surface, IView& view, LeaderboardService& service,
                               const platform::IClock& clock, UI::ScreenChrome chrome)
    : UI::ViewV2(UI::Type::HallOfFame, surface),
      mView(view),
      mService(service),
      mClock(clock),
      mChrome(std::move(chrome)) {}

void HallOfFameView::Enter() {
    UI::ViewV2::Enter();
    mChrome.SelectTab(UI::Tab::Leaderboard);
    mChrome.ToggleBackActive(true);
    mLifetime.Renew();
    mView.SetSpinnerVisible(true);
    mShowData.clear();
    mSeasons.clear();
    mDataPointer = 0;
    if (!mShownOnce) {
        mShownOnce = true;
        // There is no data yet, so Redraw returns at once and SetButtons switches both directions
        // off.
        Redraw();
        SetButtons();
    }
    mService.GetSeasons(
        LeaderboardService::LMLive, mLifetime.Bind([this](const SeasonResponse* response, bool success) {
            if (!success || !response) {
                mView.SetSpinnerVisible(false);
                return;
            }
            mSeasons = response->seasons;
            std::stable_sort(mSeasons.begin(), mSeasons.end(),
                             [](const Season& a, const Season& b) { return a.epochStart > b.epochStart; });
            // Stays at the newest season when the answer's current one is not in the list.
            mCurrentSeasonPointer = 0;
            for (size_t i = 0; i < mSeasons.size(); ++i) {
                if (mSeasons[i].season == response->current)
                    mCurrentSeasonPointer = i;
            }
            // Starts at the present moment in whole seconds; the first fetch already goes back one
            // week from here.
            mLastEpochTime =
                std::chrono::duration_cast<std::chrono::seconds>(mClock.UtcNow().time_since_epoch()).count();
            FetchMoreData();
        }));
}

void HallOfFameView::Exit() {
    UI::ViewV2::Exit();
    mChrome.ToggleBackActive(false);
}

void HallOfFameView::FetchMoreData() {
    if (mSeasons.empty())
        return;
    // The list is not empty at this point, so the subtraction cannot wrap.
    const size_t oldest = mSeasons.size() - 1;
    if (mCurrentSeasonPointer == oldest && mLastEpochTime < mSeasons[oldest].epochStart) {
        platform::Debug::Log("Trying to get data older than oldest season");
        return;
    }
    // With seasons starting at 5000, 3000 and 1000, a time of 2500 moves the pointer from index 0
    // to 2, where the loop ends because that is the oldest.
    mLastEpochTime -= WEEK;
    // The week now starts before the pointed season: it belongs to the older one.
    while (mCurrentSeasonPointer < oldest && mLastEpochTime < mSeasons[mCurrentSeasonPointer].epochStart)
        ++mCurrentSeasonPointer;
    // A copy, because the pointer may have moved on to an older season by the time the answers
    // arrive.
    const Season season = mSeasons[mCurrentSeasonPointer];
    platform::Debug::Log(
        fmt::format("Fetching HOF Data from time {0} Season {1}", mLastEpochTime, season.season));
    for (LeaderboardCategory category : {LeaderboardCategory::Free, LeaderboardCategory::Premium}) {
        mService.DailyWinners(LeaderboardService::LMLive, category, season.season,
                              static_cast<int32_t>(mLastEpochTime),
                              mLifetime.Bind([this, season](const DailyWinnersMap* days, bool success) {
                                  OnDailyAnswer(days, success, season);
                              }));
    }
}

// Adds winners to the day whose time lies less than mEpochConsolidationRange from the key, or
// opens a new day. This is how free and premium answers with slightly different times end up on
// one page; the day keeps the time and season it was created with.
void HallOfFameView::MergeDay(std::vector<ShowData>& days, int32_t key,
                              const std::vector<DailyUserRank>& winners, const Season& season) {
    auto same = std::find_if(days.begin(), days.end(), [&](const ShowData& d) {
        // Widened to 64 bits first, since the difference of two 32-bit times can overflow.
        return std::abs(static_cast<int64_t>(d.epochTime) - key) < mEpochConsolidationRange;
    });
    if (same != days.end()) {
        for (const DailyUserRank& winner : winners) {
            // A winner already listed is skipped, so overlapping answers do not show anybody
            // twice.
            if (std::find(same->users.begin(), same->users.end(), winner) == same->users.end())
                same->users.push_back(winner);
        }
        SortWinners(same->users);
        return;
    }
    ShowData day{key, winners, season};
    SortWinners(day.users);
    days.push_back(std::move(day));
    std::stable_sort(days.begin(), days.end(),
                     [](const ShowData& a, const ShowData& b) { return a.epochTime > b.epochTime; });
}

void HallOfFameView::OnDailyAnswer(const DailyWinnersMap* days, bool success, const Season& season) {
    // The first of the two answers ends the spinner, even if it failed.
    mView.SetSpinnerVisible(false);
    if (!success || !days)
        return;
    for (const auto& [key, winners] : *days)
        MergeDay(mShowData, key, winners, season);
    Redraw();
}

void HallOfFameView::Redraw() {
    if (mShowData.empty())
        return;
    // In range because the pointer only goes up when a next day exists, and Enter sets it to 0
    // when it empties the list.
    const ShowData& day = mShowData[mDataPointer];
    mView.SetDateText(LocalDateText(day.epochTime));
    mView.SetSeasonText(SeasonText(day.season.season));
    for (size_t i = 0; i < day.users.size(); ++i) {
        const DailyUserRank& winner = day.users[i];
        mView.ShowRow(i, {winner.nickname, PointsText(winner.score), winner.Sprite(),
                          winner.premium ? BlueColor : GreyColor});
    }
    // Remembers the most rows ever shown. After a day with 5 winners, a day with 3 hides rows 3
    // and 4.
    mRowPool = std::max(mRowPool, day.users.size());
    for (size_t i = day.users.size(); i < mRowPool; ++i)
        mView.HideRow(i);
    SetButtons();
}

void HallOfFameView::SetButtons() {
    // Left leads to older days at higher indexes, right to newer ones. Adding 1 instead of
    // subtracting it from the size keeps an empty list from wrapping.
    mView.SetButtons(mDataPointer + 1 < mShowData.size(), mDataPointer > 0);
}

void HallOfFameView::ButtonLeft() {
    if (mDataPointer + 1 < mShowData.size()) {
        ++mDataPointer;
        Redraw();
        // Counts the days from the shown one to the oldest: 10 days with the pointer at 7 leave 3.
        // Fetching at the threshold loads the next week before the user runs out.
        if (static_cast<int>(mShowData.size() - mDataPointer) <= mDataFetchThreshold)
            FetchMoreData();
    }
    SetButtons();
}

// Newer days are in the list already, so going this way never fetches.
void HallOfFameView::ButtonRight() {
    if (mDataPointer > 0) {
        --mDataPointer;
        Redraw();
    }
    SetButtons();
}

}  // namespace Lumaro::Leaderboard

/*
 * Shows one week's ranking at a time. Enter sorts the configured weeks, finds the current season
 * in the service's list and requests each week's ranking for it. OnWeek stores an answer under its
 * page index in mWeeklyData and redraws if that page is open. Paging moves mWeekIndex and draws
 * from the stored data.
 */
#include "leaderboards/WeeklyChallengeView.h"

#include <algorithm>
#include <ctime>

namespace Lumaro::Leaderboard {

std::vector<WeekSet> WeeklyChallengeView::DefaultWeeks() {
    return {{0, "THIS WEEK"}, {1, "LAST WEEK"}, {2, "TWO WEEKS AGO"}};
}

WeeklyChallengeView::WeeklyChallengeView(UI::IElementSurface& surface, IView& view,
                                         LeaderboardService& service, const platform::IClock& clock,
                                         UI::ScreenChrome chrome, std::vector<WeekSet> weeks)
    : UI::ViewV2(UI::Type::WeeklyChallenge, surface),
      mView(view),
      mService(service),
      mClock(clock),
      mChrome(std::move(chrome)),
      mWeeks(std::move(weeks)) {}

// tm_wday counts from Sunday as 0, so subtracting it reaches Sunday. On Wednesday the 2nd with
// weeksBack 1, the day becomes 2 - (3 + 7) = -8, which mktime carries into the previous month.
int64_t WeeklyChallengeView::WeekStart(std::chrono::system_clock::time_point now, int32_t weeksBack) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    local.tm_mday -= local.tm_wday + 7 * weeksBack;  // calendar days, so a DST change keeps midnight
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // With -1 mktime works out daylight saving for the target day; today's flag could move the
    // result by an hour.
    local.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&local));
}

void WeeklyChallengeView::Enter() {
    UI::ViewV2::Enter();
    mChrome.SelectTab(UI::Tab::Leaderboard);
    mChrome.ToggleBackActive(true);
    mLifetime.Renew();
    mView.SetSpinnerVisible(true);
    mWeeklyData.clear();
    mWeekIndex = -1;
    // Offsets 0, 1, 2 become 2, 1, 0, putting the most recent week last. This must precede the
    // requests, whose answers are matched by position in mWeeks.
    std::stable_sort(mWeeks.begin(), mWeeks.end(),
                     [](const WeekSet& a, const WeekSet& b) { return a.WeekOffset > b.WeekOffset; });
    mService.GetSeasons(
        LeaderboardService::LMLive, mLifetime.Bind([this](const SeasonResponse* response, bool success) {
            if (!success || !response) {
                mView.SetSpinnerVisible(false);
                return;
            }
            auto current = std::find_if(response->seasons.begin(), response->seasons.end(),
                                        [&](const Season& s) { return s.season == response->current; });
            if (current == response->seasons.end() || mWeeks.empty()) {
                mView.SetSpinnerVisible(false);
                return;
            }
            mWeekIndex = static_cast<int>(mWeeks.size()) - 1;
            ShowTitle();
            SetButtons();
            // Read once, so all weeks count back from the same moment even if midnight passes
            // during the loop.
            const auto now = mClock.UtcNow();
            for (size_t i = 0; i < mWeeks.size(); ++i) {
                const int index = static_cast<int>(i);
                mService.GetWeeklyWinner(LeaderboardService::LMLive, LeaderboardCategory::Premium,
                                         current->season,
                                         static_cast<int32_t>(WeekStart(now, mWeeks[i].WeekOffset)),
                                         mLifetime.Bind([this, index](const std::vector<WeeklyUserRank>* list,
                                                                      bool ok) { OnWeek(index, list, ok); }));
            }
        }));
}

void WeeklyChallengeView::Exit() {
    UI::ViewV2::Exit();
    mChrome.ToggleBackActive(false);
}

void WeeklyChallengeView::OnWeek(int index, const std::vector<WeeklyUserRank>* list, bool success) {
    mView.SetSpinnerVisible(false);
    if (!success || !list)
        return;
    auto& entries = mWeeklyData[index];
    // Replaces the page's earlier entries, so a repeated answer adds no duplicates.
    entries = *list;
    std::stable_sort(entries.begin(), entries.end(), [](const WeeklyUserRank& a, const WeeklyUserRank& b) {
        return a.corrects > b.corrects;
    });
    // An answer for another page is just stored; paging to it draws it.
    if (index == mWeekIndex)
        Redraw();
}

void WeeklyChallengeView::Redraw() {
    const auto it = mWeeklyData.find(mWeekIndex);
    size_t shown = 0;
    if (it != mWeeklyData.end()) {
        for (const WeeklyUserRank& e : it->second)
            mView.ShowRow(shown++, {e.nickname, AnswersText(e.corrects), PointsText(e.score), e.Sprite()});
    }
    // mRows is a high-water mark: after 20 rows, a week with 5 hides rows 5 to 19 and mRows stays
    // 20. A week without data hides every row.
    mRows = std::max(mRows, shown);
    for (size_t i = shown; i < mRows; ++i)
        mView.HideRow(i);
    SetButtons();
}

void WeeklyChallengeView::SetButtons() {
    // The test for -1 is needed because -1 + 1 = 0 is below the week count and would enable the
    // newer button.
    mView.SetButtons(mWeekIndex > 0, mWeekIndex >= 0 && mWeekIndex + 1 < static_cast<int>(mWeeks.size()));
}

void WeeklyChallengeView::ShowTitle() {
    if (mWeekIndex >= 0 && mWeekIndex < static_cast<int>(mWeeks.size()))
        mView.SetHeaderTitle(mWeeks[static_cast<size_t>(mWeekIndex)].HeaderTitle);
}

void WeeklyChallengeView::WeeksLeft() {
    if (mWeekIndex <= 0)
        return;
    --mWeekIndex;
    Redraw();
    SetButtons();
    ShowTitle();
}

void WeeklyChallengeView::WeeksRight() {
    if (mWeekIndex < 0 || mWeekIndex + 1 >= static_cast<int>(mWeeks.size()))
        return;
    ++mWeekIndex;
    Redraw();
    SetButtons();
    ShowTitle();
}

}  // namespace Lumaro::Leaderboard

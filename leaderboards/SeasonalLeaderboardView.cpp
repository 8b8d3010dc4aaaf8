/*
 * Pages through the seasons' rankings, one season at a time. Enter drops the old data and asks the
 * service for the season list; the answer sorts the seasons and starts one ranking request for
 * each. Those answers arrive in OnRanking, which stores entries under the season's name and
 * redraws the current page. SeasonLeft and SeasonRight just move mCurrentSeasonIndex and draw from
 * the stored data, so paging sends no request.
 */
#include "leaderboards/SeasonalLeaderboardView.h"

#include <algorithm>

namespace Lumaro::Leaderboard {

SeasonalLeaderboardView::SeasonalLeaderboardView(UI::IElementSurface& surface, IView& view,
                                                 LeaderboardService& service, UI::ScreenChrome chrome)
    : UI::ViewV2(UI::Type::SeasonalLeaderboard, surface),
      mView(view),
      mService(service),
      mChrome(std::move(chrome)) {}

void SeasonalLeaderboardView::Enter() {
    UI::ViewV2::Enter();
    mChrome.SelectTab(UI::Tab::Leaderboard);
    mChrome.ToggleBackActive(true);
    mLifetime.Renew();
    mView.SetSpinnerVisible(true);
    mSeasonalWinnerData.clear();
    mSeasons.clear();
    // With -1, Redraw, SeasonLeft and SeasonRight return at once, so paging does nothing until the
    // list arrives.
    mCurrentSeasonIndex = -1;
    mService.GetSeasons(
        LeaderboardService::LMLive, mLifetime.Bind([this](const SeasonResponse* response, bool success) {
            if (!success || !response) {
                mView.SetSpinnerVisible(false);
                return;
            }
            // Sorted before the title is shown, so the title names the season whose
            // rows are shown.
            mSeasons = response->seasons;
            std::stable_sort(mSeasons.begin(), mSeasons.end(),
                             [](const Season& a, const Season& b) { return a.epochStart < b.epochStart; });
            mCurrentSeasonIndex = mSeasons.empty() ? -1 : 0;
            ShowSeasonTitle();
            SetButtons();
            for (const Season& season : response->seasons) {
                // The empty entry gives the season a key in Data() even if its ranking request
                // fails.
                mSeasonalWinnerData[season.season];
                // The name is captured by value because the answer can arrive after the loop
                // variable is gone.
                mService.SeasonalWinners(
                    LeaderboardService::LMLive, LeaderboardCategory::Premium, season.season, 0,
                    mLifetime.Bind([this, id = season.season](const std::vector<SeasonalUserRank>* list,
                                                              bool ok) { OnRanking(id, list, ok); }));
            }
        }));
}

void SeasonalLeaderboardView::Exit() {
    UI::ViewV2::Exit();
    mChrome.ToggleBackActive(false);
}

void SeasonalLeaderboardView::OnRanking(const std::string& season, const std::vector<SeasonalUserRank>* list,
                                        bool success) {
    mView.SetSpinnerVisible(false);
    if (!success || !list)
        return;
    auto& entries = mSeasonalWinnerData[season];
    entries.insert(entries.end(), list->begin(), list->end());
    // Sorted as a whole after appending; entries of equal rank keep their order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SeasonalUserRank& a, const SeasonalUserRank& b) { return a.rank < b.rank; });
    Redraw();
}

void SeasonalLeaderboardView::Redraw() {
    if (mCurrentSeasonIndex < 0 || static_cast<size_t>(mCurrentSeasonIndex) >= mSeasons.size())
        return;
    const auto it = mSeasonalWinnerData.find(mSeasons[static_cast<size_t>(mCurrentSeasonIndex)].season);
    static const std::vector<SeasonalUserRank> none;
    const auto& entries = it == mSeasonalWinnerData.end() ? none : it->second;
    for (size_t i = 0; i < entries.size(); ++i) {
        const SeasonalUserRank& e = entries[i];
        const Shown shown{e.id, e.rank, e.score, e.Sprite()};
        if (i >= mRows.size())
            mRows.emplace_back();
        // A matching row is not sent again, so an answer for another season costs no ShowRow. A
        // picture that arrived since the last draw makes the row differ.
        if (!(mRows[i] == shown)) {
            mView.ShowRow(i, {e.nickname, std::to_string(e.rank), PointsText(e.score), e.Sprite()});
            mRows[i] = shown;
        }
        // Set outside the comparison: a row hidden by a shorter season still matches its old
        // content and has to reappear.
        mView.SetRowVisible(i, true);
    }
    for (size_t i = entries.size(); i < mRows.size(); ++i)
        mView.SetRowVisible(i, false);
    SetButtons();
}

void SeasonalLeaderboardView::SetButtons() {
    mView.SetButtons(
        mCurrentSeasonIndex > 0,
        mCurrentSeasonIndex >= 0 && static_cast<size_t>(mCurrentSeasonIndex) + 1 < mSeasons.size());
}

void SeasonalLeaderboardView::ShowSeasonTitle() {
    if (mCurrentSeasonIndex >= 0 && static_cast<size_t>(mCurrentSeasonIndex) < mSeasons.size())
        mView.SetSeasonText(SeasonText(mSeasons[static_cast<size_t>(mCurrentSeasonIndex)].season));
}

void SeasonalLeaderboardView::SeasonLeft() {
    if (mCurrentSeasonIndex <= 0)
        return;
    --mCurrentSeasonIndex;
    Redraw();
    SetButtons();
    ShowSeasonTitle();
}

void SeasonalLeaderboardView::SeasonRight() {
    // The negative test must come first: -1 cast to size_t plus 1 wraps to 0, which would pass as
    // a valid step.
    if (mCurrentSeasonIndex < 0 || static_cast<size_t>(mCurrentSeasonIndex) + 1 >= mSeasons.size())
        return;
    ++mCurrentSeasonIndex;
    Redraw();
    SetButtons();
    ShowSeasonTitle();
}

}  // namespace Lumaro::Leaderboard

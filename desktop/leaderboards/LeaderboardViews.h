#pragma once
// The Leaderboard tab on the desktop: the GTK forms of the selection view, the hall of fame, the
// seasonal board, the weekly challenge and the player's rank widget, beside their presenters.
//
//   auto screens = Desktop::Leaderboards::AddLeaderboardViews(viewLayer, manager, tabBar, {service, ...});
//   manager.Select(UI::Type::HallOfFame);
//
// Long lists make their rows a batch at a time: the next batch when the list is scrolled near its
// end (UI::ScrollDetector), so a day of a thousand winners draws its first rows at once.
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "accounts/IAvatarsDataSource.h"
#include "accounts/IUserContext.h"
#include "leaderboards/HallOfFameView.h"
#include "leaderboards/LeaderboardSelectView.h"
#include "leaderboards/LeaderboardService.h"
#include "leaderboards/SeasonalLeaderboardView.h"
#include "leaderboards/UserRanking.h"
#include "leaderboards/WeeklyChallengeView.h"
#include "platform/Clock.h"
#include "ui/TabBarWidget.h"
#include "ui/ViewManagerV2.h"

namespace Lumaro::Desktop::Leaderboards {

struct Collaborators {
    Leaderboard::LeaderboardService& service;
    Client::Users::IUserContext& users;
    const platform::IClock& clock;
    std::function<int32_t()> avatarId;                     // the current user's; 0: none
    Client::Users::IAvatarsDataSource* avatars = nullptr;  // none: the default picture
};

// What a list shows, as its widgets read (tests and benchmarks read the real widgets).
struct ShownRow {
    std::string nickname, rank, answers, points;
    bool premium = false;
};

class Screens {
public:
    virtual ~Screens() = default;
    // A board's request is running while it is the current view (its spinner shows), or the
    // player's rank has not been answered yet on the selection view.
    virtual bool Loading() const = 0;
    // The window title of a view of the tab; null for other views.
    virtual const char* Title(UI::Type type) const = 0;

    virtual Leaderboard::LeaderboardSelectView& Select() = 0;
    virtual Leaderboard::HallOfFameView& HallOfFame() = 0;
    virtual Leaderboard::SeasonalLeaderboardView& Seasonal() = 0;
    virtual Leaderboard::WeeklyChallengeView& Weekly() = 0;
    virtual Leaderboard::UserRanking& Ranking() = 0;

    // The visible rows of a board's list that have widgets, read from them, in order.
    virtual std::vector<ShownRow> Rows(UI::Type board) const = 0;
    // The texts of the rank widget: nickname, rank, score (rank and score empty while hidden).
    virtual ShownRow RankingTexts() const = 0;
    // The header line of a board (the date, the season or the week's title).
    virtual std::string HeaderText(UI::Type board) const = 0;
    // The root widget of a view of the tab (for focus and accessibility checks).
    virtual GtkWidget* Root(UI::Type type) const = 0;
};

// Builds the four views and the rank widget in `viewLayer`, registers the views with `manager`,
// shows the tab bar with them and makes them the Leaderboard tab's.
std::unique_ptr<Screens> AddLeaderboardViews(GtkWidget* viewLayer, UI::ViewManagerV2& manager,
                                             UI::TabBarWidget& tabBar, Collaborators collaborators);

}  // namespace Lumaro::Desktop::Leaderboards

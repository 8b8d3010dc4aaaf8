#pragma once
// What the leaderboard screens share: the app's chrome they drive (the tab bar and the user
// header) and the texts and colours of their rows.
#include <functional>
#include <string>

#include "ui/TabBarWidget.h"

namespace Lumaro::Leaderboard {

// Red, green, blue, alpha as fractions.
struct Color {
    float r = 0, g = 0, b = 0, a = 1;
    bool operator==(const Color&) const = default;
};

// The tab bar and the user header, each optional.
struct LeaderboardChrome {
    UI::TabBarWidget* tabBar = nullptr;
    std::function<void(const std::string&)> setDynamicText;  // the header's text
    std::function<void(bool)> toggleAvatarActive;            // the header's avatar
    std::function<void(bool)> toggleBackActive;              // the header's back button

    void SelectLeaderboardTab() const {
        if (tabBar)
            tabBar->SelectTab(UI::Tab::Leaderboard);
    }
    void SetDynamicText(const std::string& text) const {
        if (setDynamicText)
            setDynamicText(text);
    }
    void ToggleAvatarActive(bool on) const {
        if (toggleAvatarActive)
            toggleAvatarActive(on);
    }
    void ToggleBackActive(bool on) const {
        if (toggleBackActive)
            toggleBackActive(on);
    }
};

// "{0} POINTS" and the like.
std::string PointsText(int32_t score);
std::string AnswersText(int32_t corrects);
std::string SeasonText(const std::string& season);
// The day of a Unix time in device-local time as day/month/year without leading zeros.
std::string LocalDateText(int64_t unixSeconds);

}  // namespace Lumaro::Leaderboard

/*
 * Keeps navigation apart from marking: a button press only asks the manager for a view, and the
 * mark moves when SelectTab is called. mSelectedButton points into mButtons, which is filled once
 * in the constructor, so the pointer stays valid.
 */
#include "ui/TabBarWidget.h"

#include <utility>

#include "ui/ViewManagerV2.h"

namespace Lumaro::UI {

TabBarWidget::TabBarWidget(IElementSurface& surface, Buttons buttons,
                           std::function<bool()> connectedToRoomBus)
    : WidgetV2(Type::TabBar, surface), mConnectedToRoomBus(std::move(connectedToRoomBus)) {
    mButtons.emplace(Tab::MyStuff, TabBarButton(buttons.MyStuffButton));
    mButtons.emplace(Tab::Play, TabBarButton(buttons.PlayButton));
    mButtons.emplace(Tab::Leaderboard, TabBarButton(buttons.LeaderboardButton));
    mButtons.emplace(Tab::Profile, TabBarButton(buttons.ProfileButton));
}

void TabBarWidget::Initialize() {
    WidgetV2::Initialize();
    for (auto& [tab, button] : mButtons)
        button.SetSelected(false);
    // mSelectedTab keeps its old value here, so HasSelection tells whether it counts.
    mSelectedButton = nullptr;
}

void TabBarWidget::SelectTab(Tab tab) {
    auto it = mButtons.find(tab);
    if (it == mButtons.end())
        return;
    // The old mark is cleared before the new one is set, so selecting the same tab again leaves it
    // marked.
    if (mSelectedButton)
        mSelectedButton->SetSelected(false);
    mSelectedButton = &it->second;
    mSelectedTab = tab;
    mSelectedButton->SetSelected(true);
}

void TabBarWidget::PlayButtonClicked() {
    if (!mManager)
        return;
    const bool connected = mConnectedToRoomBus && mConnectedToRoomBus();
    mManager->Select(connected ? Type::ChannelConnect : Type::ChannelSelect);
}

void TabBarWidget::TabButtonClicked(Tab tab) {
    // Play is handled before the TabViews lookup because its view depends on the connection.
    if (tab == Tab::Play) {
        PlayButtonClicked();
        return;
    }
    auto it = TabViews.find(tab);
    if (mManager && it != TabViews.end())
        mManager->Select(it->second);
}

}  // namespace Lumaro::UI

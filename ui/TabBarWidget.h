#pragma once
// The tab bar: one button per tab, the selected one marked. Views that belong to a tab select it
// when they are entered; the Play tab goes to the channel list or, once connected, to the room.
#include <functional>
#include <map>

#include "ui/ViewV2.h"

namespace Lumaro::UI {

// A tab button's drawn form; its "Selected" switch marks the current tab.
class ITabButtonSurface {
public:
    virtual ~ITabButtonSurface() = default;
    virtual void SetSelected(bool selected) = 0;
    // A marker on the button: something new waits behind the tab.
    virtual void SetMarked(bool) {}
};

class TabBarButton {
public:
    explicit TabBarButton(ITabButtonSurface& surface) : mSurface(surface) {}
    void SetSelected(bool selected) {
        mSelected = selected;
        mSurface.SetSelected(selected);
    }
    bool Selected() const { return mSelected; }
    void SetMarked(bool marked) {
        mMarked = marked;
        mSurface.SetMarked(marked);
    }
    bool Marked() const { return mMarked; }

private:
    ITabButtonSurface& mSurface;
    bool mSelected = false;
    bool mMarked = false;
};

class TabBarWidget final : public WidgetV2 {
public:
    struct Buttons {
        ITabButtonSurface& MyStuffButton;
        ITabButtonSurface& PlayButton;
        ITabButtonSurface& LeaderboardButton;
        ITabButtonSurface& ProfileButton;
    };
    // `connectedToRoomBus`: whether the connection status has reached ConnectedToRMB.
    TabBarWidget(IElementSurface& surface, Buttons buttons, std::function<bool()> connectedToRoomBus);

    void Initialize() override;
    void SelectTab(Tab tab);
    void PlayButtonClicked();
    // The button of another tab was pressed: its view is selected (it then selects its tab).
    void TabButtonClicked(Tab tab);

    Tab SelectedTab() const { return mSelectedTab; }
    bool HasSelection() const { return mSelectedButton != nullptr; }
    TabBarButton& Button(Tab tab) { return mButtons.at(tab); }

    // Which view each tab button selects (layout setting).
    std::map<Tab, Type> TabViews{{Tab::MyStuff, Type::MyStuff},
                                 {Tab::Leaderboard, Type::LeaderboardSelect},
                                 {Tab::Profile, Type::Profile}};

private:
    std::map<Tab, TabBarButton> mButtons;
    TabBarButton* mSelectedButton = nullptr;
    Tab mSelectedTab = Tab::Play;
    std::function<bool()> mConnectedToRoomBus;
};

}  // namespace Lumaro::UI

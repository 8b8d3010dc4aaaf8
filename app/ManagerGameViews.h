#pragma once
// The game controller's views on the view manager. When a game ends the socials pop-up is offered
// over the room screen, so closing it leaves the player in the room rather than on an empty game
// view; the next game closes it if the player has not.
#include <algorithm>
#include <string>

#include "game_host/GameViews.h"
#include "offers/SocialsPopup.h"
#include "platform/Preferences.h"
#include "ui/UITypes.h"
#include "ui/ViewManagerV2.h"
#include "ui/ViewV2.h"

namespace Lumaro::App {

class ManagerGameViews final : public Client::GameHost::IGameViews {
public:
    ManagerGameViews(UI::ViewManagerV2& manager, const platform::IPreferences& preferences)
        : mManager(manager), mPreferences(preferences) {}

    bool HasView(const std::string& viewType) const override {
        const auto type = UI::TypeFromName(viewType);
        return type && mManager.Find(*type);
    }
    std::string CurrentView() const override {
        return mManager.CurrentView ? UI::ToString(mManager.CurrentView->ViewType) : std::string();
    }
    void Select(const std::string& viewType) override {
        const auto type = UI::TypeFromName(viewType);
        if (!type || !mManager.Find(*type))
            return;
        if (*type == UI::Type::Socials && HasView(ChannelConnect) && CurrentView() != ChannelConnect)
            mManager.Select(UI::Type::ChannelConnect);
        // A pop-up left open from the last show would cover the next game.
        if (*type == UI::Type::Game)
            if (UI::UIElement* socials = mManager.Find(UI::Type::Socials); socials && IsOpen(*socials))
                socials->Exit();
        mManager.Select(*type);
    }
    bool IsSocialsPopupDue() const override {
        return HasView(Socials) && Offers::SocialsPopup::ShouldShowPopup(mPreferences);
    }

private:
    bool IsOpen(const UI::UIElement& element) const {
        const auto& open = mManager.OpenUIElements;
        return std::find(open.begin(), open.end(), &element) != open.end();
    }

    UI::ViewManagerV2& mManager;
    const platform::IPreferences& mPreferences;
};

}  // namespace Lumaro::App

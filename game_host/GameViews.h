#pragma once
// What the game controller needs of the app's views: which view is on top, selecting the game view
// and the views play returns to, and whether the socials pop-up is due when a game ends. The view
// manager implements it; TrackedGameViews serves until then (the desktop shell shows the game's
// web view itself).
#include <string>

#include "session/IViewSelector.h"

namespace Lumaro::Client::GameHost {

class IGameViews {
public:
    static constexpr const char* Game = "Game";
    static constexpr const char* Socials = "Socials";
    static constexpr const char* ChannelConnect = "ChannelConnect";

    virtual ~IGameViews() = default;
    // Whether the app has a view of this type to select.
    virtual bool HasView(const std::string& viewType) const = 0;
    // The type of the top-level view; empty when none is known.
    virtual std::string CurrentView() const = 0;
    virtual void Select(const std::string& viewType) = 0;
    virtual bool IsSocialsPopupDue() const = 0;
};

// Remembers the last view selected (passing it on to a view selector when one is given), so the
// game view counts as on top from the start of a game until play is left. The socials pop-up is
// never due.
class TrackedGameViews final : public IGameViews {
public:
    explicit TrackedGameViews(UI::IViewSelector* selector = nullptr) : mSelector(selector) {}
    bool HasView(const std::string&) const override { return true; }
    std::string CurrentView() const override { return mCurrent; }
    void Select(const std::string& viewType) override {
        mCurrent = viewType;
        if (mSelector)
            mSelector->Select(viewType);
    }
    bool IsSocialsPopupDue() const override { return false; }

private:
    UI::IViewSelector* mSelector;
    std::string mCurrent;
};

}  // namespace Lumaro::Client::GameHost

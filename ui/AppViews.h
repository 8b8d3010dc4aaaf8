#pragma once
// The views of the play flow as they stand today: the channel list with its join-code entry and
// the game view that hosts the room's web client.
#include <functional>
#include <string>

#include "ui/TabBarWidget.h"
#include "ui/ViewV2.h"

namespace Lumaro::UI {

class ChannelSelectView final : public ViewV2 {
public:
    class IView {
    public:
        virtual ~IView() = default;
        virtual void SetStatusText(const std::string& text) = 0;
        virtual void SetJoinEnabled(bool enabled) = 0;
    };
    // `join` starts joining the room with a code (white space already removed).
    ChannelSelectView(IElementSurface& surface, IView& view, std::function<void(const std::string&)> join,
                      TabBarWidget* tabBar = nullptr);
    void Enter() override;
    // The player submitted the entry's text; an empty code does nothing.
    void JoinPressed(const std::string& text);
    void SetStatus(const std::string& text) { mView.SetStatusText(text); }

private:
    IView& mView;
    std::function<void(const std::string&)> mJoin;
    TabBarWidget* mTabBar;
};

class GameView final : public ViewV2 {
public:
    explicit GameView(IElementSurface& surface) : ViewV2(Type::Game, surface) {}
};

// Removes white space at both ends.
std::string TrimCode(const std::string& text);

}  // namespace Lumaro::UI

/*
 * Moves the tab bar to Play when the channel list is entered, and turns the text a player submits
 * into a trimmed code for the join callback.
 */
#include "ui/AppViews.h"

#include <utility>

namespace Lumaro::UI {

std::string TrimCode(const std::string& text) {
    const char* ws = " \t\r\n\f\v";
    const size_t begin = text.find_first_not_of(ws);
    if (begin == std::string::npos)
        return {};
    // The check above proved a non-blank character exists, so this finds one; " A B " gives begin
    // 1 and end 3, hence "A B".
    const size_t end = text.find_last_not_of(ws);
    return text.substr(begin, end - begin + 1);
}

ChannelSelectView::ChannelSelectView(IElementSurface& surface, IView& view,
                                     std::function<void(const std::string&)> join, TabBarWidget* tabBar)
    : ViewV2(Type::ChannelSelect, surface), mView(view), mJoin(std::move(join)), mTabBar(tabBar) {}

void ChannelSelectView::Enter() {
    ViewV2::Enter();
    if (mTabBar)
        mTabBar->SelectTab(Tab::Play);
}

void ChannelSelectView::JoinPressed(const std::string& text) {
    const std::string code = TrimCode(text);
    if (code.empty() || !mJoin)
        return;
    mJoin(code);
}

}  // namespace Lumaro::UI

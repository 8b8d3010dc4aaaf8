/*
 * Runs the play screen: it shows the schedule text from the remote configuration and turns a typed
 * code into a join. The configuration is read once at set-up and again on each received event,
 * while a successful join leads on to the room screen.
 */
#include "joining/ChannelsView.h"

#include "ui/ViewManagerV2.h"

namespace Lumaro::Joining {

ChannelsView::ChannelsView(UI::IElementSurface& surface, Collaborators collaborators)
    : ViewV2(UI::Type::ChannelSelect, surface), mC(std::move(collaborators)) {}

void ChannelsView::Initialize() {
    ViewV2::Initialize();
    if (mC.remoteConfigReceived)
        mConfigSubscription = mC.remoteConfigReceived->Subscribe([this] { OnRemoteConfigReceived(); });
    // The configuration may have arrived before the screen was set up.
    OnRemoteConfigReceived();
}

void ChannelsView::Enter() {
    ViewV2::Enter();
    mC.view.SetUserLine(USER_LINE);
    mC.view.SetAvatarVisible(true);
    if (mC.tabBar)
        mC.tabBar->SelectTab(UI::Tab::Play);
}

void ChannelsView::OnRemoteConfigReceived() {
    if (!mC.remoteConfig)
        return;
    const auto group = mC.remoteConfig("lmlive");
    if (!group)
        return;
    // If the group has no message, the schedule text already on screen stays.
    if (const auto it = group->find("message"); it != group->end())
        mC.view.SetScheduleText(it->second);
}

void ChannelsView::PlayAtHomeButton() {
    if (Manager())
        Manager()->Select(UI::Type::LMLive);
}

void ChannelsView::JoinPressed(const std::string& text) {
    const std::string code = RemoveSpaces(text);
    if (code.empty() || !mC.join)
        return;
    // Disabled until the answer comes, so a second press cannot start another join. The callback
    // enables it again on success and failure alike.
    mC.view.SetJoinEnabled(false);
    mC.join(code, mLifetime.Bind([this](bool ok, const std::string&) {
        mC.view.SetJoinEnabled(true);
        if (ok && Manager())
            Manager()->Select(UI::Type::ChannelConnect);
    }));
}

}  // namespace Lumaro::Joining

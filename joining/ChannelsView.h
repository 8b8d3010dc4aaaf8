#pragma once
// The play screen: the player's line, the show schedule from the remote configuration, the way
// to at-home play and a quick entry for a join code.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "foundation/Event.h"
#include "joining/JoinCode.h"
#include "platform/Lifetime.h"
#include "ui/TabBarWidget.h"
#include "ui/ViewV2.h"

namespace Lumaro::Joining {

class ChannelsView final : public UI::ViewV2 {
public:
    static constexpr const char* USER_LINE = "Select the game of your choice";

    class IView {
    public:
        virtual ~IView() = default;
        // The user widget: its line and whether it shows the avatar.
        virtual void SetUserLine(const std::string& text) = 0;
        virtual void SetAvatarVisible(bool visible) = 0;
        virtual void SetScheduleText(const std::string& text) = 0;
        virtual void SetStatusText(const std::string& text) = 0;
        virtual void SetJoinEnabled(bool enabled) = 0;
    };

    using ConfigGroup = std::map<std::string, std::string>;
    struct Collaborators {
        IView& view;
        UI::TabBarWidget* tabBar = nullptr;
        // The remote configuration: its received event and a group by name (none when unknown).
        Lumaro::Event<>* remoteConfigReceived = nullptr;
        std::function<std::optional<ConfigGroup>(const std::string& group)> remoteConfig;
        JoinFunction join;  // may be empty: the quick entry then does nothing
    };

    ChannelsView(UI::IElementSurface& surface, Collaborators collaborators);

    void Initialize() override;
    void Enter() override;

    // The at-home button.
    void PlayAtHomeButton();
    // The quick entry's text submitted: spaces removed, an empty code does nothing.
    void JoinPressed(const std::string& text);
    void SetStatus(const std::string& text) { mC.view.SetStatusText(text); }

private:
    void OnRemoteConfigReceived();

    Collaborators mC;
    Lumaro::Subscription mConfigSubscription;
    platform::LifetimeGuard mLifetime;
};

}  // namespace Lumaro::Joining

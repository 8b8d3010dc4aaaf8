#pragma once
// Links that carry a join code (lumaro://join?joincode=CODE): the room is joined and the room
// screen shown.
#include <functional>
#include <map>
#include <string>

#include "joining/JoinCode.h"
#include "platform/DynamicLinks.h"
#include "platform/Lifetime.h"
#include "ui/DialogController.h"
#include "ui/UITypes.h"

namespace Lumaro::Joining {

class DeepLinkHandler {
public:
    static constexpr const char* mJoinCode = "joincode";
    static constexpr const char* mViewIdKey = "view";
    static constexpr char mQueryDelimiter = '?';
    static constexpr char mArgsDelimiter = '&';
    static constexpr char mArgsEquator = '=';

    struct Collaborators {
        platform::DynamicLinks& links;
        JoinFunction join;
        UI::IDialogController& dialogs;
        std::function<void(UI::Type)> select;
    };
    explicit DeepLinkHandler(Collaborators collaborators);
    ~DeepLinkHandler();
    DeepLinkHandler(const DeepLinkHandler&) = delete;
    DeepLinkHandler& operator=(const DeepLinkHandler&) = delete;

    // The arguments after the first '?': "name=value" pairs split at '&' (a later name replaces an
    // earlier one; nothing is percent-decoded; parts without '=' are left out).
    static std::map<std::string, std::string> extractArgs(const std::string& query);

    void OnDynamicLinkReceived(const std::string& url);

private:
    void joinRoom(const std::map<std::string, std::string>& args);

    Collaborators mC;
    int mSubscription = 0;
    platform::LifetimeGuard mLifetime;
};

}  // namespace Lumaro::Joining

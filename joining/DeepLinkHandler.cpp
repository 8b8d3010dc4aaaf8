/*
 * Turns received links into room joins. A link passes from the subscription to ParseLink, its
 * arguments are split into a map, and a usable join code goes to the join function. The answer
 * then either selects the room screen or opens a dialog with the error message.
 */
#include "joining/DeepLinkHandler.h"

#include <exception>

#include "platform/Debug.h"
#include "platform/Text.h"

namespace Lumaro::Joining {

namespace {}  // namespace

DeepLinkHandler::DeepLinkHandler(Collaborators collaborators) : mC(std::move(collaborators)) {
    mSubscription = mC.links.Subscribe([this](const std::string& url) { OnDynamicLinkReceived(url); });
}

DeepLinkHandler::~DeepLinkHandler() {
    // The subscription is a plain number and does not end by itself, so the links object must
    // still exist here.
    mC.links.Unsubscribe(mSubscription);
}

std::map<std::string, std::string> DeepLinkHandler::extractArgs(const std::string& query) {
    std::map<std::string, std::string> args;
    // The query must still contain its question mark, or the result is empty.
    // "?joincode=AB12&view=3" gives joincode AB12 and view 3.
    const auto halves = platform::Split(query, mQueryDelimiter);
    if (halves.size() < 2)
        return args;
    for (const std::string& part : platform::Split(halves[1], mArgsDelimiter)) {
        const auto pieces = platform::Split(part, mArgsEquator);
        if (pieces.size() >= 2)
            args[pieces[0]] = pieces[1];
    }
    return args;
}

void DeepLinkHandler::OnDynamicLinkReceived(const std::string& url) {
    try {
        platform::Debug::LogError("DeepLinkHandler: OnDynamicLinkReceived - " + url);
        const auto link = ParseLink(url);
        if (!link) {
            platform::Debug::LogWarning("DeepLinkHandler: OnDynamicLinkReceived - not a link: " + url);
            return;
        }
        // Links with another host are ignored without a message.
        if (link->host == "join")
            joinRoom(extractArgs(link->query));
    } catch (const std::exception& e) {
        platform::Debug::LogError(std::string("DeepLinkHandler: OnDynamicLinkReceived - ") + e.what());
    }
}

void DeepLinkHandler::joinRoom(const std::map<std::string, std::string>& args) {
    const auto it = args.find(mJoinCode);
    // A code that is not plain letters and digits is treated as no code at all.
    const auto code = it == args.end() ? std::nullopt : CleanJoinCode(it->second);
    if (!code) {
        platform::Debug::LogWarning(
            "DeepLinkHandler: joinRoom - Join code argument ('joincode') not found in deep link.");
        return;
    }
    mC.join(*code, mLifetime.Bind([this](bool ok, const std::string& message) {
        if (ok) {
            // The screen change is optional; without it the room is joined all the same.
            if (mC.select)
                mC.select(UI::Type::ChannelConnect);
            return;
        }
        mC.dialogs.DisplayDialog("Connection Error", message, nullptr, nullptr, "Confirm", "Cancel");
    }));
}

}  // namespace Lumaro::Joining

#pragma once
// The joining screens wired to the window's session: the play, at-home and room screens, and
// the join links the desktop hands over.
#include <memory>

#include "app/WindowApp.h"
#include "desktop/DesktopUI.h"
#include "desktop/DesktopWindow.h"
#include "desktop/joining/JoiningViews.h"
#include "joining/DeepLinkHandler.h"
#include "platform/DynamicLinks.h"
#include "session/ConnectionController.h"

namespace Lumaro::App {

struct JoiningParts {
    std::unique_ptr<Desktop::JoiningViews> views;
    std::unique_ptr<Joining::DeepLinkHandler> deepLinks;
};

// `join` joins once the player has a credential; `chatEnabled` switches the room chat on.
JoiningParts WireJoining(Desktop::DesktopWindow& window, Desktop::DesktopUI& ui, const AppCore& core,
                         Client::Networking::ConnectionController& connection, platform::DynamicLinks& links,
                         Joining::JoinFunction join, bool chatEnabled, platform::IQRDecoder* qrDecoder);

}  // namespace Lumaro::App

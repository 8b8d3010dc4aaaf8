#pragma once
// What the session asks of the game host, the component that runs the room's web client: the
// connection controller brings the web client up and reads the player's identity, the bus event
// handler starts and ends games, and the bus client hands it the controller data filtered to
// this phone. The HTML game controller with its web view and the headless game host implement it.
//
// All calls on the main loop.
#include <string>

#include "bus/BusClientHandler.h"
#include "session/PlayerInfoData.h"

namespace Lumaro::Client::GameHost {

class IGameHost : public BusClient::ControllerHandler {
public:
    // After the room was joined: load the web client; once it is ready the host calls the
    // connection controller's OnWebClientReady.
    virtual void SetupWebClient() = 0;
    virtual PlayerInfoData PlayerInfoString() = 0;
    // A game starts: the template's name and the game instance id as the room sent them.
    virtual void StartLM3(const std::string& templateName, const std::string& contentId) = 0;
    // The show's game sequence has ended.
    virtual void EndLM3() = 0;
    // The game-start command's JSON text, for the web client.
    virtual void CacheControllerData(const std::string& data) = 0;
};

}  // namespace Lumaro::Client::GameHost

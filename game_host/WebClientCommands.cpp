/*
 * Handles a desktop vibration request by writing one log line.
 */
#include "game_host/WebClientCommands.h"

#include "platform/Debug.h"

namespace Lumaro::Client::GameHost {

void DesktopDeviceMotion::Vibrate() {
    platform::Debug::Log("DesktopDeviceMotion: vibrate");
}

}  // namespace Lumaro::Client::GameHost

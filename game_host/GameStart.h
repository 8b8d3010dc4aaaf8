#pragma once
// What both game hosts do alike when the room starts and ends games.
//
// Start: a game opens once its template is ready: the template's package is unpacked and none of
// its pictures is still downloading. The host polls every GAME_START_INTERVAL seconds for at most
// GAME_START_TIMEOUT, then opens the game anyway. A template the room's playlist does not know, or
// local layouts (a debug setting), open at once. A newer start replaces a game still waiting.
//
// End: the room's end of a game sequence ends only a game that is open. The headless host acts on
// it at once, in the order of the room's commands; the HTML controller in the next frame, so that
// the page's reload does not run inside the bus client's dispatch. An end that waits for the next
// frame never ends a game the room started after it (GameEnds).
//
// Controller data: handed to the game in the frame that received it, unless the host's own work
// posted for the next frame (the HTML controller's end) still waits; then behind that work.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "assets/AssetController.h"
#include "platform/FrameLoop.h"
#include "platform/Task.h"

namespace Lumaro::Client::GameHost {

inline constexpr double GAME_START_TIMEOUT = 8.0;   // longest wait for a game template
inline constexpr double GAME_START_INTERVAL = 0.1;  // polling step of that wait

// Whether a game of `templateName` must wait for its template now.
bool TemplatePending(Networking::AssetController& assets, const std::string& templateName);

// Waits as described above; `owner` names the host in the time-out warning. Main loop.
platform::Task WaitForTemplate(const platform::FrameLoop& loop, Networking::AssetController& assets,
                               std::string templateName, std::string owner);

// The end rule's bookkeeping: counts the starts, so that an end waiting for the next frame leaves
// a game started after it alone. Main loop.
class GameEnds {
public:
    void Started() { ++mStarts; }
    // `end` for the next frame; it does nothing when a game started in between. The owner drops it
    // when it goes away first.
    std::function<void()> Deferred(std::function<void()> end) {
        return [this, starts = mStarts, end = std::move(end)] {
            if (starts == mStarts)
                end();
        };
    }

private:
    uint64_t mStarts = 0;
};

}  // namespace Lumaro::Client::GameHost

#include "game_host/GameStart.h"

#include "platform/Debug.h"
#include "platform/Text.h"

namespace Lumaro::Client::GameHost {

bool TemplatePending(Networking::AssetController& assets, const std::string& templateName) {
    const std::string key = platform::ToLowerAscii(templateName);
    if (!assets.Templates().count(key) || assets.IsLoadLocalLayoutsEnabled())
        return false;
    // The package still on its way would leave the game to the packaged copy (or none).
    return assets.TemplatePackageDownloading(key) || !assets.IsTemplateDownloaded(templateName);
}

platform::Task WaitForTemplate(const platform::FrameLoop& loop, Networking::AssetController& assets,
                               std::string templateName, std::string owner) {
    const double started = loop.Time();
    while (TemplatePending(assets, templateName)) {
        // Loop time is a sum of frame times: the last step may fall a rounding error short.
        if (loop.Time() - started >= GAME_START_TIMEOUT - 1e-9) {
            platform::Debug::LogWarning(owner + ": StartGame - Timeout waiting for game template.");
            break;
        }
        platform::Debug::Log("Waiting for template: " + templateName);
        co_await platform::WaitForSeconds(GAME_START_INTERVAL);
    }
}

}  // namespace Lumaro::Client::GameHost

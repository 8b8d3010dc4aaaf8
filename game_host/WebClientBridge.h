#pragma once
// Every text the app evaluates in the room's web client, and the helpers that build them. The web
// client is downloaded content; the app relies only on these names of its `lumaro` page object:
// playerInfo.load, loadGame, controllerInfo, coraxMessaging.clientMessage, imagesByInstance and
// imageCache.load.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "session/PlayerInfoData.h"

namespace Lumaro::Client::GameHost::WebClientBridge {

// The local web server's base of the downloaded pictures.
inline constexpr const char* WEB_ASSET_STORE = "WebAssetStore";

// The text written so that, between single quotes, a JavaScript literal denotes exactly `text`:
// backslash, both quotes, control characters and U+2028/U+2029 become escapes. Bytes that are not
// UTF-8 become U+FFFD (the page receives text, and a script must be valid UTF-8).
std::string EscapeSingleQuoted(std::string_view text);

// The compact player information JSON: AvatarId, NicknameId, Nickname, Gender, Device (DeviceId,
// DeviceOSType, DeviceOSVersion, AppVersion, Carrier) in this order; empty texts are null.
std::string PlayerInfoJson(const PlayerInfoData& info);

// "lumaro.playerInfo.load('<json>', '<device id>');"
std::string PlayerInfoScript(const PlayerInfoData& info);

// The script that defines addImage in the page: it files an image under its game instance and
// template, ignores a repeated tag and address pair and preloads the image.
const std::string& BridgeScript();

// "addImage(<instance>, '<template>', '<tag>','<assetStoreUrl>/<uid>/<file>');" where assetStoreUrl
// is the local server's base + "WebAssetStore" (no trailing "/").
std::string AddImageScript(int32_t gameInstanceId, std::string_view templateName, std::string_view tag,
                           std::string_view assetStoreUrl, std::string_view uid, std::string_view fileName);

// "lumaro.controllerInfo = <json>" with the game-start JSON re-serialised (so it is always a JSON
// value and never script); none when `json` does not parse.
std::optional<std::string> ControllerInfoScript(std::string_view json);

// "lumaro.loadGame('<template>', '<room>', '<instance>');"
std::string LoadGameScript(std::string_view templateName, std::string_view roomId, int32_t gameInstanceId);

// "lumaro.coraxMessaging.clientMessage('OnBusData', '<payload>');"
std::string BusDataScript(std::string_view payload);

// "lumaro.coraxMessaging.clientMessage('acceleration', '{"x":..,"y":..,"z":..}');"
std::string AccelerationScript(double x, double y, double z);

// Pictures the page can show: names ending in ".png", ".jpg" or ".jpeg", ignoring case.
bool IsImageFile(std::string_view fileName);

// The address of a "launch_browser" message: the raw text after the last "url=", undecoded.
std::string LaunchBrowserUrl(std::string_view rawMessage);

}  // namespace Lumaro::Client::GameHost::WebClientBridge

#pragma once
// The stand-in HTTP services: dispatcher, room service, asset manager with its storage, package
// service and token service, all on one router under distinct path prefixes.
#include <functional>
#include <string>

#include "devstack/DemoShow.h"
#include "devstack/Records.h"
#include "devstack/Room.h"
#include "devstack/TokenService.h"
#include "platform/HttpServer.h"

namespace Lumaro::DevStack {

// Path prefixes on the devstack's HTTP port.
namespace Routes {
inline constexpr const char* Auth = "/auth/realms/Users/protocol/openid-connect";  // token, logout
inline constexpr const char* Dispatch = "/dispatch";                               // app/join/CODE
inline constexpr const char* RoomService = "/roomservice";                         // room/..., bus/...
inline constexpr const char* AssetManager = "/assetmanager";                       // assets/
inline constexpr const char* PackageService = "/packages";                         // games/html
inline constexpr const char* Storage = "/storage";                                 // UID/FILE
inline constexpr const char* Leaderboard = "/leaderboard";  // season/..., dailywinners/...
inline constexpr const char* Control = "/control";
inline constexpr const char* ContentFilter = "/gateway/cf/v1";  // nicknames/verify
}  // namespace Routes

struct ServiceContext {
    TokenService& tokens;
    Records& records;
    Room& room;
    const DemoShow& show;
    std::function<std::string()> baseUrl;     // "http://127.0.0.1:PORT"
    std::function<std::string()> busAddress;  // "127.0.0.1:PORT"
    std::string chatServer;                   // the room's IRC server, with
    uint16_t chatPort = 0;                    // 0: no "ChatConfig" in the dispatcher's answer
};

// The context must outlive the router.
void AddServiceRoutes(platform::HttpRouter& router, const ServiceContext& context);

// The download address of a stored package or picture.
std::string StorageUrl(const std::string& baseUrl, const std::string& uid, const std::string& fileName);

}  // namespace Lumaro::DevStack

#pragma once
// The app-wide connection status, from retries exhausted to a game running in the web client.
#include <cstdint>
#include <string>

namespace Lumaro::Client::Networking {

enum class ConnectStatus : int32_t {
    Expired = -1,
    Disconnected = 0,
    RequestingStackInfo = 1,
    DownloadingTemplates = 2,
    JoiningRoom = 3,
    LoadingWebClient = 4,
    FetchingRoomData = 5,
    DownloadingPlaylist = 6,
    FetchingBus = 7,
    ConnectingToRMB = 8,
    ConnectedToRMB = 9,
    Playing = 10,
};

// The status's name ("ConnectedToRMB"); the number for an unknown value.
std::string ToString(ConnectStatus status);

}  // namespace Lumaro::Client::Networking

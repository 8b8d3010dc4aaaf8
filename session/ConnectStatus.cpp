/*
 * Turns a connection status into the text that the connection controller puts in its logs and
 * analytics events, with one case for each enumerator and a number as the fallback.
 */
#include "session/ConnectStatus.h"

namespace Lumaro::Client::Networking {

std::string ToString(ConnectStatus status) {
    // With no default label, a compiler that warns about unhandled enumerators can point out a
    // status added to the enum but not here.
    switch (status) {
        case ConnectStatus::Expired:
            return "Expired";
        case ConnectStatus::Disconnected:
            return "Disconnected";
        case ConnectStatus::RequestingStackInfo:
            return "RequestingStackInfo";
        case ConnectStatus::DownloadingTemplates:
            return "DownloadingTemplates";
        case ConnectStatus::JoiningRoom:
            return "JoiningRoom";
        case ConnectStatus::LoadingWebClient:
            return "LoadingWebClient";
        case ConnectStatus::FetchingRoomData:
            return "FetchingRoomData";
        case ConnectStatus::DownloadingPlaylist:
            return "DownloadingPlaylist";
        case ConnectStatus::FetchingBus:
            return "FetchingBus";
        case ConnectStatus::ConnectingToRMB:
            return "ConnectingToRMB";
        case ConnectStatus::ConnectedToRMB:
            return "ConnectedToRMB";
        case ConnectStatus::Playing:
            return "Playing";
    }
    // Expired is -1 but has its own case above, so it never ends up here as "-1".
    return std::to_string(static_cast<int32_t>(status));
}

}  // namespace Lumaro::Client::Networking

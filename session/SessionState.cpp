/*
 * Answers what the asset controller asks about the session, from the user context and the stored
 * dispatch data.
 */
#include "session/SessionState.h"

namespace Lumaro::Client::Networking {

std::string SessionState::Credential() const {
    const auto* credentials = mUsers.Credentials();
    return credentials ? credentials->AccessToken : std::string();
}

// Empty until SetDispatch has run; afterwards the four values are passed by position.
std::optional<AssetServiceAddresses> SessionState::StackInfo() const {
    if (!mStackInfo)
        return std::nullopt;
    return AssetServiceAddresses{mStackInfo->RoomId, mStackInfo->AppConfig.AssetManagerUrl,
                                 mStackInfo->AppConfig.GameRoomUrl, mStackInfo->AppConfig.PackageServiceUrl};
}

}  // namespace Lumaro::Client::Networking

#pragma once
// What the join has established so far: the dispatcher's data for the room (the connection
// controller's StackInfo) and the room joined. The dispatcher requests write the first, the
// connection controller the second; the asset controller reads both through IAssetSession.
// A component only so that it lives as long as the components that read it.
// Main thread.
#include <optional>
#include <string>

#include "accounts/IUserContext.h"
#include "assets/AssetSession.h"
#include "foundation/Component.h"
#include "session/RoomRecords.h"

namespace Lumaro::Client::Networking {

class SessionState final : public Lumaro::Component, public IAssetSession {
public:
    // `users` must outlive the state.
    explicit SessionState(Users::IUserContext& users) : mUsers(users) {}
    static constexpr bool SINGLE_INSTANCE = true;

    const std::optional<DispatchData>& Dispatch() const { return mStackInfo; }
    void SetDispatch(DispatchData data) { mStackInfo = std::move(data); }
    void SetCurrentRoomId(std::string roomId) { mCurrentRoomId = std::move(roomId); }

    // The current user's stored access credential ("Bearer " and the token), empty without one.
    std::string Credential() const;
    Users::IUserContext& UserContext() const { return mUsers; }

    // IAssetSession
    std::optional<AssetServiceAddresses> StackInfo() const override;
    std::string CurrentRoomId() const override { return mCurrentRoomId; }
    std::string CurrentUserId() const override { return mUsers.Uid(); }
    std::string AccessCredential() const override { return Credential(); }

private:
    Users::IUserContext& mUsers;
    std::optional<DispatchData> mStackInfo;
    std::string mCurrentRoomId;
};

}  // namespace Lumaro::Client::Networking

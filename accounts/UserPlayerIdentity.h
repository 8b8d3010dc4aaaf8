#pragma once
// The user model as the session sees the player: the current user's avatar and gender, and the
// model's nickname and avatar events.
#include <cstdint>
#include <string>

#include "accounts/UserManager.h"
#include "session/IPlayerIdentity.h"

namespace Lumaro::Client::Users {

class UserPlayerIdentity final : public IPlayerIdentity {
public:
    // `users` must outlive the adapter.
    explicit UserPlayerIdentity(UserManager& users) : mUsers(users) {}

    int32_t AvatarId() const override { return mUsers.CurrentUser().AvatarId(); }
    std::string Gender() const override { return mUsers.CurrentUser().Gender(); }
    Lumaro::Event<const std::string&>& NicknameChanged() override { return mUsers.Events().NicknameChanged; }
    Lumaro::Event<int32_t>& AvatarChanged() override { return mUsers.Events().AvatarChanged; }

private:
    UserManager& mUsers;
};

}  // namespace Lumaro::Client::Users

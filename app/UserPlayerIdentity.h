#pragma once
// The user model as the session sees the player: the current user's avatar and gender, and the
// model's nickname and avatar events. The composition root adapts one to the other, so neither
// the session nor the accounts know of each other.
#include <cstdint>
#include <string>

#include "accounts/UserManager.h"
#include "session/IPlayerIdentity.h"

namespace Lumaro::App {

class UserPlayerIdentity final : public Client::Users::IPlayerIdentity {
public:
    // `users` must outlive the adapter.
    explicit UserPlayerIdentity(Client::Users::UserManager& users) : mUsers(users) {}

    int32_t AvatarId() const override { return mUsers.CurrentUser().AvatarId(); }
    std::string Gender() const override { return mUsers.CurrentUser().Gender(); }
    Lumaro::Event<const std::string&>& NicknameChanged() override { return mUsers.Events().NicknameChanged; }
    Lumaro::Event<int32_t>& AvatarChanged() override { return mUsers.Events().AvatarChanged; }

private:
    Client::Users::UserManager& mUsers;
};

}  // namespace Lumaro::App

#pragma once
// What the session needs of the player's profile beyond the user context: the avatar and the
// gender, and the events that make the room learn of a new nickname or avatar. The app adapts the
// user manager to it; LocalPlayerIdentity serves players without a profile (headless runs, bots).
#include <cstdint>
#include <string>

#include "foundation/Event.h"

namespace Lumaro::Client::Users {

class IPlayerIdentity {
public:
    virtual ~IPlayerIdentity() = default;
    virtual int32_t AvatarId() const = 0;  // 0 when none was chosen
    virtual std::string Gender() const = 0;
    // Raised with the new display nickname.
    virtual Lumaro::Event<const std::string&>& NicknameChanged() = 0;
    // Raised with the new avatar id.
    virtual Lumaro::Event<int32_t>& AvatarChanged() = 0;
};

// A profile held in memory: setting a value raises its event.
class LocalPlayerIdentity final : public IPlayerIdentity {
public:
    int32_t AvatarId() const override { return mAvatarId; }
    std::string Gender() const override { return mGender; }
    Lumaro::Event<const std::string&>& NicknameChanged() override { return mNicknameChanged; }
    Lumaro::Event<int32_t>& AvatarChanged() override { return mAvatarChanged; }

    void SetAvatarId(int32_t avatarId) {
        mAvatarId = avatarId;
        mAvatarChanged.Raise(avatarId);
    }
    void SetGender(std::string gender) { mGender = std::move(gender); }
    // The nickname itself lives in the user context; this announces a change of it.
    void AnnounceNickname(const std::string& nickname) { mNicknameChanged.Raise(nickname); }

private:
    int32_t mAvatarId = 0;
    std::string mGender;
    Lumaro::Event<const std::string&> mNicknameChanged;
    Lumaro::Event<int32_t> mAvatarChanged;
};

}  // namespace Lumaro::Client::Users

#pragma once
// The user context until the full user model exists: the device's default user (uid = device id)
// or the user an e-mail sign-in names, each with its token record in protected storage. The
// device id and the active uid live in the preference store under the user model's keys.
#include <optional>
#include <string>

#include "accounts/IUserContext.h"

namespace Lumaro::Client::Users {

class DeviceUserContext final : public IUserContext {
public:
    static constexpr const char* KEY_DEVICE_ID = "users:deviceId";
    static constexpr const char* KEY_ACTIVE_UID = "users:activeUserId";
    static constexpr const char* KEY_LEGACY_DEVICE_ID = "deviceId";

    // Loads the active user (or the default one). The stores must outlive the context.
    explicit DeviceUserContext(const Authentication::CredentialStorage& storage);

    std::string DeviceId() override;
    std::string Uid() const override { return mUid; }
    std::string Nickname() override { return mNickname; }
    int NicknameId() const override { return -1; }
    std::string CustomNickname() const override { return {}; }
    std::string VerificationCode() const override { return {}; }
    const Authentication::OAuthCredentials* Credentials() const override {
        return mCredentials ? &*mCredentials : nullptr;
    }
    void StoreCredentials(const std::string& uid, Authentication::OAuthCredentials credentials) override;
    void LoadUser(const std::string& uid) override;
    void LoadDefaultUser() override;
    void SetRandomNickname() override {}
    void OnLogout() override {}
    Event<bool>& SyncWithPortalComplete() override { return mSyncComplete; }

    void SetNickname(std::string nickname) { mNickname = std::move(nickname); }

private:
    Authentication::CredentialStorage mStorage;
    std::string mDeviceId;
    std::string mUid;
    std::string mNickname;
    std::optional<Authentication::OAuthCredentials> mCredentials;
    Event<bool> mSyncComplete;
};

}  // namespace Lumaro::Client::Users

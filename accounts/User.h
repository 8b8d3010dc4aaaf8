#pragma once
// One player as this device knows it: the token record, the profile (kept in step with the
// portal), the device description, the external sign-in records and a cached player summary.
// Users are made and owned by the UserManager. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/Device.h"
#include "accounts/LumaroUserData.h"
#include "accounts/OAuthCredentials.h"
#include "accounts/PlayerSummary.h"
#include "accounts/SignInRecords.h"
#include "foundation/Event.h"

namespace Lumaro::Client::Users {

class UserManager;

enum class UserAccountType { Unauthenticated = 0, EmailPassword = 1, Facebook = 2, WeChat = 3 };

// The events every user of one manager raises (the model's process-wide events).
struct UserEvents {
    // (field, value as text): every profile field change of any user.
    Event<const std::string&, const std::string&> DataFieldChanged;
    Event<int32_t> AvatarChanged;               // the avatar id
    Event<const std::string&> NicknameChanged;  // the display nickname
    Event<bool> SyncWithPortalComplete;         // the sync's success
};

class User : public std::enable_shared_from_this<User> {
public:
    using SyncCallback = std::function<void(bool success)>;
    // The summary, or null when none could be had.
    using PlayerSummaryCallback = std::function<void(const Data::PlayerSummary* summary)>;

    static constexpr const char* FACEBOOK_LABEL = "Facebook";
    static constexpr const char* APPLE_LABEL = "Apple";

    // Loads (or creates) the user's records. Use UserManager::LoadUser rather than this.
    User(UserManager& manager, std::string uid);
    User(const User&) = delete;
    User& operator=(const User&) = delete;

    // --- The profile ---
    const std::string& Uid() const { return mData->Uid; }
    std::string Email() const { return mData->Email.value_or(""); }
    std::string Firstname() const { return mData->Firstname.value_or(""); }
    std::string Lastname() const { return mData->Lastname.value_or(""); }
    std::string Gender() const { return mData->Gender.value_or(""); }
    std::string BirthDate() const { return mData->BirthDate.value_or(""); }
    std::string PostalCode() const { return mData->PostalCode.value_or(""); }
    bool ReceiveEmails() const { return mData->ReceiveEmails; }
    bool HasExtendedProfile() const { return mData->HasExtendedProfile; }
    const Data::LumaroUserData& UserData() const { return *mData; }

    // The custom nickname as stored, and in upper case.
    std::string CustomName() const { return mData->Nickname.value_or(""); }
    std::string CustomNickname() const;
    std::string VerificationCode() const { return mData->NicknameVerification.value_or(""); }
    int NicknameId() const { return mData->NicknameId.value_or(-1); }
    int32_t AvatarId() const { return mData->AvatarId.value_or(0); }

    // A token record exists and its scope contains "user".
    bool IsLoggedIn() const;
    // No custom nickname, or one the content filter verified.
    bool IsNicknameVerified() const;
    bool HasNickname() const;
    // Any extended-profile field is set (an empty text counts), or the extended form was completed.
    bool IsRegistered() const;
    UserAccountType AccountType() const;

    // The nickname to show: the verified custom nickname in upper case, else the list name of the
    // nickname id (a random list name replaces an id the list does not have), else "".
    std::string Nickname();
    // Made on first use.
    const Data::Device& Device();

    const Authentication::OAuthCredentials* Credentials() const {
        return mCredentials ? &*mCredentials : nullptr;
    }
    const Data::PlayerSummary* PlayerSummary() const { return mPlayerSummary ? &*mPlayerSummary : nullptr; }

    // --- Editing: each change is saved at once and pushed to the portal after the quiet period ---
    void SetNickname(int nicknameId, bool updateTimeStamp);
    void SetNickname(const std::string& nickname, const std::string& verification, bool raiseEvent,
                     bool updateTimeStamp);
    void SetNicknameVerificationCode(const std::string& verification, bool updateTimeStamp);
    void ClearNickname();
    void SetRandomNickname();
    void SetAvatarId(int32_t avatarId);
    void SetGender(const std::string& gender);
    void SetDataField(const std::string& id, const std::string& value);
    void SetDataField(const std::string& id, int value);
    void SetReceiveEmails(bool isEnabled);
    void SetHasExtendedProfile(bool isEnabled);

    // --- The portal ---
    // Signed-in users only (otherwise false at once). The callback may be empty.
    void SyncWithPortal(SyncCallback callback, bool isLogin);
    // One request serves every caller waiting for it.
    void GetPlayerSummaryAsync(PlayerSummaryCallback callback);

    // --- Records ---
    // Keeps the token record and saves it under the uid.
    void StoreCredentials(Authentication::OAuthCredentials credentials);
    void SetLoginCredentials(Authentication::OAuthCredentials credentials) {
        StoreCredentials(std::move(credentials));
    }
    void StoreData(Data::FacebookData data);
    void StoreData(Data::AppleData data);
    std::optional<Data::FacebookData> FacebookData() const;
    std::optional<Data::AppleData> AppleData() const;
    // Removes the Facebook record and the web view's cookies.
    void OnLogout();

private:
    void Save();
    // Clears the cached list name when the id may have changed, logs, and announces.
    void RefreshNickname(bool idGiven, bool raiseEvent);

    UserManager& mManager;
    std::optional<Authentication::OAuthCredentials> mCredentials;
    std::optional<Data::PlayerSummary> mPlayerSummary;
    // Shared so a sync in flight can tell that the user was unloaded meanwhile.
    std::shared_ptr<Data::LumaroUserData> mData;
    std::optional<Data::Device> mDevice;
    std::string mNicknameFromId;
    std::vector<PlayerSummaryCallback> mPlayerSummaryCallbacks;
    bool mPlayerSummaryPending = false;
    Subscription mFieldChangedRelay;
};

}  // namespace Lumaro::Client::Users

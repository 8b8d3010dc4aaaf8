#pragma once
// Owns the device's identity and the current user. A device always has a current user: before any
// sign-in the default user, whose uid is the device id; after an e-mail sign-in the user the token
// names. Users live side by side in the stores, keyed by uid; the active uid survives restarts.
//
// Every profile change starts (or restarts) a quiet period of 5 s, after which the current user, if
// signed in, is synchronised with the portal. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "accounts/INamesDataSource.h"
#include "accounts/IPLocation.h"
#include "accounts/IUserContext.h"
#include "accounts/User.h"
#include "accounts/UserData.h"
#include "analytics/AnalyticsManager.h"
#include "foundation/Component.h"
#include "platform/Clock.h"
#include "platform/DeviceInfo.h"
#include "platform/Preferences.h"
#include "platform/SecretStore.h"
#include "platform/Task.h"
#include "platform/WebView.h"

namespace Lumaro::Client::Networking {
class Portal;
}

namespace Lumaro::Client::Users {

class UserManager final : public Lumaro::Component, public IUserContext {
public:
    static constexpr const char* KEY_DEVICE_ID = "users:deviceId";
    static constexpr const char* KEY_ACTIVE_UID = "users:activeUserId";
    static constexpr const char* KEY_LEGACY_DEVICE_ID = "deviceId";
    static constexpr const char* KEY_LEGACY_NICK_ID = "NickNameId";
    static constexpr const char* CACHE_FOLDER = "data";
    static constexpr float mSyncWaitTime = 5.0f;  // seconds of quiet before a push

    struct Collaborators {
        platform::IPreferences& preferences;
        platform::ISecretStore& secrets;
        const platform::IClock& clock;
        platform::Scheduler& scheduler;
        const platform::IDeviceInfoProvider& deviceInfo;
        IAnalyticsManager& analytics;
        std::string persistentDataPath;
    };

    // The carrier's name for the device record ("" when unknown).
    using CarrierNameSource = std::function<std::string()>;

    // Moves the legacy device id, creates the "data" folder and loads the active user (or the
    // default one). The collaborators must outlive the manager. A second instance only warns and
    // stays inert (the registry removes it).
    explicit UserManager(Collaborators collaborators);
    ~UserManager() override;
    UserManager(const UserManager&) = delete;
    UserManager& operator=(const UserManager&) = delete;

    static constexpr bool SINGLE_INSTANCE = true;
    // Reports the device to analytics and starts the first quiet period, so a signed-in user is
    // synchronised about 5 s after launch.
    void Start() override;
    void OnDestroy() override;

    static UserManager* Instance();

    // The device id, moved from the legacy key or created and stored when there is none yet; the
    // log header needs it before any user is loaded.
    static std::string EnsureDeviceId(platform::IPreferences& preferences);

    // --- Collaborators that come later (all optional) ---
    void SetPortal(Networking::Portal* portal) { mPortal = portal; }
    void SetNamesDataSource(INamesDataSource* names) { mNames = names; }
    void SetCookieStore(platform::IWebViewCookieStore* cookies) { mCookies = cookies; }
    void SetCarrierNameSource(CarrierNameSource source) { mCarrierName = std::move(source); }

    User& CurrentUser() { return *mCurrentUser; }
    const User& CurrentUser() const { return *mCurrentUser; }
    const std::optional<Data::IPLocation>& Location() const { return mLocation; }
    void SetLocation(std::optional<Data::IPLocation> location) { mLocation = std::move(location); }
    // persistent data directory/"data"
    std::string CacheFolder() const;
    UserEvents& Events() { return *mEvents; }
    // The quiet period's remaining seconds, -1 when idle.
    float SyncCountdown() const { return mSyncCountdown; }

    // --- IUserContext ---
    std::string DeviceId() override;
    std::string Uid() const override { return mCurrentUser->Uid(); }
    std::string Nickname() override { return mCurrentUser->Nickname(); }
    int NicknameId() const override { return mCurrentUser->NicknameId(); }
    std::string CustomNickname() const override { return mCurrentUser->CustomNickname(); }
    std::string VerificationCode() const override { return mCurrentUser->VerificationCode(); }
    const Authentication::OAuthCredentials* Credentials() const override {
        return mCurrentUser->Credentials();
    }
    bool IsLoggedIn() const override { return mCurrentUser->IsLoggedIn(); }
    void StoreCredentials(const std::string& uid, Authentication::OAuthCredentials credentials) override;
    // Makes `uid` current (e-mail sign-in) and remembers it as the active user.
    void LoadUser(const std::string& uid) override;
    // Makes the device's default user current (sign-out).
    void LoadDefaultUser() override;
    void SetRandomNickname() override { mCurrentUser->SetRandomNickname(); }
    void OnLogout() override { mCurrentUser->OnLogout(); }
    Event<bool>& SyncWithPortalComplete() override { return mEvents->SyncWithPortalComplete; }

private:
    friend class User;

    void OnDataFieldChanged();
    platform::Task SyncUserCountdown();
    Networking::Portal* PortalClient() const;
    Data::Device CreateDevice();

    platform::IPreferences& mPreferences;
    platform::ISecretStore& mSecrets;
    const platform::IClock& mClock;
    const platform::IDeviceInfoProvider& mDeviceInfo;
    IAnalyticsManager& mAnalytics;
    std::string mPersistentDataPath;
    Data::UserDataStorage mStorage;
    Authentication::CredentialStorage mCredentialStorage;

    Networking::Portal* mPortal = nullptr;
    INamesDataSource* mNames = nullptr;
    platform::IWebViewCookieStore* mCookies = nullptr;
    CarrierNameSource mCarrierName;

    // Shared so completions that outlive the manager can tell.
    std::shared_ptr<UserEvents> mEvents = std::make_shared<UserEvents>();
    std::shared_ptr<User> mCurrentUser;
    std::optional<Data::IPLocation> mLocation;
    std::string mDeviceId;
    float mSyncCountdown = -1.0f;
    bool mRegistered = false;
    Subscription mDataFieldSubscription;
    platform::TaskScope mTasks;
};

}  // namespace Lumaro::Client::Users

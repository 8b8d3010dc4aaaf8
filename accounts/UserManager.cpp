/*
 * Keeps one current user object over the stored records and gathers bursts of profile changes into
 * a single portal sync. Construction settles the device id, loads a user and only then listens for
 * changes; Start begins the first countdown. Switching users goes through LoadUser, which
 * announces the new user's nickname and avatar before recording the uid as active.
 * DataFieldChanged starts or refills the countdown held in mSyncCountdown, and when that runs out,
 * whoever is current at that moment is synced if signed in.
 */
#include "accounts/UserManager.h"

#include <fmt/format.h>

#include <charconv>
#include <filesystem>
#include <system_error>

#include "accounts/Portal.h"
#include "foundation/Config.h"
#include "platform/Crypto.h"
#include "platform/Debug.h"

namespace Lumaro::Client::Users {

namespace {

UserManager* gInstance = nullptr;

// The legacy nickname id: written as an integer, read also from a numeric text.
std::optional<int> ReadLegacyNicknameId(const platform::IPreferences& prefs, const std::string& key) {
    // The lowest int stands for "no integer here", so a stored 0 or negative id still counts. It
    // is written as a subtraction because 2147483648 does not fit an int.
    constexpr int kUnset = -2147483647 - 1;
    int value = prefs.GetInt(key, kUnset);
    if (value != kUnset)
        return value;
    const std::string text = prefs.GetString(key);
    int parsed = 0;
    // The whole text must be a number: "12" gives 12, while "12a" stops early at the letter and "
    // 12" fails at the space, so both give none.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return parsed;
}

}  // namespace

UserManager* UserManager::Instance() {
    return gInstance;
}

UserManager::UserManager(Collaborators c)
    : mPreferences(c.preferences),
      mSecrets(c.secrets),
      mClock(c.clock),
      mDeviceInfo(c.deviceInfo),
      mAnalytics(c.analytics),
      mPersistentDataPath(std::move(c.persistentDataPath)),
      mStorage{c.preferences, c.secrets},
      mCredentialStorage{c.secrets, c.preferences, c.clock},
      mTasks(c.scheduler) {
    // A duplicate returns with mRegistered false and no user loaded, so accessors that dereference
    // mCurrentUser must not be called on it.
    if (gInstance) {
        platform::Debug::LogWarning("UserManager: destroying duplicate: UserManager");
        return;
    }
    gInstance = this;
    mRegistered = true;

    mDeviceId = EnsureDeviceId(mPreferences);

    std::error_code ec;
    std::filesystem::create_directories(CacheFolder(), ec);
    if (ec)
        platform::Debug::LogError("UserManager: cannot create " + CacheFolder() + ": " + ec.message());

    if (mPreferences.HasKey(KEY_ACTIVE_UID)) {
        LoadUser(mPreferences.GetString(KEY_ACTIVE_UID));
    } else {
        // This also stores the device id as the active uid, so later launches take the branch
        // above and the legacy nickname is not read again.
        LoadDefaultUser();
        if (mPreferences.HasKey(KEY_LEGACY_NICK_ID)) {
            if (auto id = ReadLegacyNicknameId(mPreferences, KEY_LEGACY_NICK_ID))
                mCurrentUser->SetNickname(*id, false);
        }
    }

    // Subscribed last, so field changes raised while the user loads or takes the legacy nickname
    // start no countdown.
    mDataFieldSubscription = mEvents->DataFieldChanged.Subscribe(
        [this](const std::string&, const std::string&) { OnDataFieldChanged(); });
}

UserManager::~UserManager() {
    OnDestroy();
    // A duplicate going away must leave the registered manager's pointer in place.
    if (mRegistered && gInstance == this)
        gInstance = nullptr;
}

void UserManager::OnDestroy() {
    mTasks.StopAll();
    mDataFieldSubscription.Reset();
}

void UserManager::Start() {
    if (!mRegistered)
        return;
    const platform::DeviceInfo info = mDeviceInfo.Get();
    mAnalytics.LogEvent("device_info", {{"DeviceModel", info.model},
                                        {"DeviceName", info.name},
                                        {"GraphicsDeviceName", info.graphicsDeviceName},
                                        {"GraphicsDeviceVendor", info.graphicsDeviceVendor},
                                        {"GraphicsDeviceVersion", info.graphicsDeviceVersion},
                                        {"OS", info.operatingSystem}});
    if (mSyncCountdown <= 0)
        mTasks.Start(SyncUserCountdown());
}

std::string UserManager::CacheFolder() const {
    return (std::filesystem::path(mPersistentDataPath) / CACHE_FOLDER).string();
}

std::string UserManager::EnsureDeviceId(platform::IPreferences& preferences) {
    // A legacy id replaces one already under the new key. If it is empty, a fresh id is created
    // below.
    if (preferences.HasKey(KEY_LEGACY_DEVICE_ID)) {
        preferences.SetString(KEY_DEVICE_ID, preferences.GetString(KEY_LEGACY_DEVICE_ID));
        preferences.DeleteKey(KEY_LEGACY_DEVICE_ID);
        preferences.Save();
        platform::Debug::Log("UserManager: transferred legacy device ID");
    }
    std::string id = preferences.GetString(KEY_DEVICE_ID);
    if (id.empty()) {
        id = platform::NewGuid();
        preferences.SetString(KEY_DEVICE_ID, id);
        preferences.Save();
        platform::Debug::Log("UserManager: created new device ID");
    }
    return id;
}

std::string UserManager::DeviceId() {
    if (mDeviceId.empty())
        mDeviceId = EnsureDeviceId(mPreferences);
    return mDeviceId;
}

void UserManager::LoadUser(const std::string& uid) {
    platform::Debug::Log("UserManager: loading user: " + uid);
    mCurrentUser = std::make_shared<User>(*this, uid);
    // Raised after the swap, so a handler that asks for the current user gets the new one.
    if (mCurrentUser->HasNickname())
        mEvents->NicknameChanged.Raise(mCurrentUser->Nickname());
    mEvents->AvatarChanged.Raise(mCurrentUser->AvatarId());
    mPreferences.SetString(KEY_ACTIVE_UID, uid);
    mPreferences.Save();
}

void UserManager::LoadDefaultUser() {
    LoadUser(DeviceId());
}

void UserManager::StoreCredentials(const std::string& uid, Authentication::OAuthCredentials credentials) {
    // Credentials can arrive for a uid that is not current; those go straight to storage and leave
    // the current user untouched.
    if (mCurrentUser && uid == mCurrentUser->Uid()) {
        mCurrentUser->StoreCredentials(std::move(credentials));
        return;
    }
    Authentication::OAuthCredentials::Save(mCredentialStorage, credentials, uid);
}

void UserManager::OnDataFieldChanged() {
    // Zero or less means no countdown is running. During one, a change with 2 s left puts it back
    // to 5 instead of starting a second task.
    if (mSyncCountdown <= 0)
        mTasks.Start(SyncUserCountdown());
    else
        mSyncCountdown = mSyncWaitTime;
}

platform::Task UserManager::SyncUserCountdown() {
    mSyncCountdown = mSyncWaitTime;
    // Undisturbed, five one-second waits take 5 down to 0; a refill in between simply lengthens
    // the loop.
    do {
        co_await platform::WaitForSeconds(1.0);
        mSyncCountdown -= 1.0f;
    } while (mSyncCountdown > 0);
    mSyncCountdown = -1.0f;
    // Looked up only after the wait, since another user may have been loaded meanwhile.
    User& user = CurrentUser();
    const bool loggedIn = user.IsLoggedIn();
    platform::Debug::Log(fmt::format("UserManager: SyncUserCountdown UID - {0} logged in - {1}", user.Uid(),
                                     loggedIn ? "True" : "False"));
    if (loggedIn) {
        platform::Debug::Log("UserManager.autoSyncUser: " + user.Uid());
        user.SyncWithPortal(nullptr, false);
    }
}

Networking::Portal* UserManager::PortalClient() const {
    return mPortal ? mPortal : Networking::Portal::Instance();
}

Data::Device UserManager::CreateDevice() {
    Data::Device device;
    device.DeviceId = DeviceId();
    device.DeviceOSType = "Browser";
    device.DeviceOSVersion = mDeviceInfo.Get().operatingSystem;
    device.AppVersion = Config::appVersion();
    // Calling an empty std::function throws, so an unset source gives an empty name instead.
    device.Carrier = mCarrierName ? mCarrierName() : std::string{};
    if (device.Carrier.empty())
        platform::Debug::Log("UserManager.createDevice: carrier name is not available");
    else
        platform::Debug::Log(fmt::format("UserManager.createDevice: carrier is '{0}'", device.Carrier));
    return device;
}

}  // namespace Lumaro::Client::Users

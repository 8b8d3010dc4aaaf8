/*
 * Keeps one active user in memory, with a uid and perhaps credentials, and mirrors the choice in
 * the preferences so the next start loads the same user. Construction first settles the device
 * id's key, then loads the stored uid or falls back to the device id as uid. Switching users goes
 * through LoadUser, which replaces uid and credentials together.
 */
#include "accounts/DeviceUserContext.h"

#include "platform/Crypto.h"
#include "platform/Debug.h"

namespace Lumaro::Client::Users {

using Authentication::OAuthCredentials;

DeviceUserContext::DeviceUserContext(const Authentication::CredentialStorage& storage) : mStorage(storage) {
    platform::IPreferences& prefs = mStorage.preferences;
    // Runs before any user is loaded, since the default user's uid is the device id: a device
    // known under the old key keeps its identity instead of getting a new one.
    if (prefs.HasKey(KEY_LEGACY_DEVICE_ID)) {
        prefs.SetString(KEY_DEVICE_ID, prefs.GetString(KEY_LEGACY_DEVICE_ID));
        prefs.DeleteKey(KEY_LEGACY_DEVICE_ID);
        prefs.Save();
        platform::Debug::Log("UserManager: transferred legacy device ID");
    }
    if (prefs.HasKey(KEY_ACTIVE_UID))
        LoadUser(prefs.GetString(KEY_ACTIVE_UID));
    else
        LoadDefaultUser();
}

std::string DeviceUserContext::DeviceId() {
    if (!mDeviceId.empty())
        return mDeviceId;
    platform::IPreferences& prefs = mStorage.preferences;
    mDeviceId = prefs.GetString(KEY_DEVICE_ID, prefs.GetString(KEY_LEGACY_DEVICE_ID));
    if (mDeviceId.empty()) {
        mDeviceId = platform::NewGuid();
        prefs.SetString(KEY_DEVICE_ID, mDeviceId);
        prefs.Save();
        platform::Debug::Log("UserManager: created new device ID");
    }
    return mDeviceId;
}

void DeviceUserContext::StoreCredentials(const std::string& uid, OAuthCredentials credentials) {
    OAuthCredentials::Save(mStorage, credentials, uid);
    // Credentials of another user are only saved; the ones in memory must belong to mUid. The move
    // comes last because Save still needs the value.
    if (uid == mUid)
        mCredentials = std::move(credentials);
}

void DeviceUserContext::LoadUser(const std::string& uid) {
    platform::Debug::Log("UserManager: loading user: " + uid);
    mUid = uid;
    if (OAuthCredentials::Exists(mStorage, uid)) {
        mCredentials = OAuthCredentials::Load(mStorage, uid);
    } else {
        // Without this the previous user's credentials would stay in memory under the new uid.
        mCredentials.reset();
        platform::Debug::LogWarning("User: no existing credentials for: " + uid);
    }
    mStorage.preferences.SetString(KEY_ACTIVE_UID, uid);
    mStorage.preferences.Save();
}

void DeviceUserContext::LoadDefaultUser() {
    LoadUser(DeviceId());
}

}  // namespace Lumaro::Client::Users

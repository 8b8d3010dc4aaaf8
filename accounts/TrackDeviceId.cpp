/*
 * Carries an advertising identifier from the platform to the portal and remembers that it arrived.
 * Start, Send and the portal's answer follow each other through callbacks bound to mLifetime,
 * which OnDestroy closes. The stored key is the only state kept between starts, so it is written
 * at the very end.
 */
#include "accounts/TrackDeviceId.h"

#include "platform/Debug.h"

namespace Lumaro::Client {

TrackDeviceId::TrackDeviceId(Networking::Portal& portal, Users::IUserContext& users,
                             platform::IPreferences& preferences, AdvertisingIdSource advertisingId,
                             std::string appVersion, std::string osVersion)
    : mPortal(portal),
      mUsers(users),
      mPreferences(preferences),
      mAdvertisingId(std::move(advertisingId)),
      mAppVersion(std::move(appVersion)),
      mOsVersion(std::move(osVersion)) {}

void TrackDeviceId::Start() {
    // Without a source nothing is stored either, so a later start that has one can still report.
    if (mPreferences.HasKey(KEY_AD_ID) || !mAdvertisingId)
        return;
    mAdvertisingId(mLifetime.Bind([this](const std::string& id) { Send(id); }));
}

Networking::FormFields TrackDeviceId::ConversionFields(const std::string& advertisingId) const {
    return {{"install_conversion[lat]", advertisingId == "0" ? "0" : "1"},
            {"install_conversion[appversion]", mAppVersion},
            {"install_conversion[sdkversion]", mAppVersion},
            {"install_conversion[bundleid]", BUNDLE_ID},
            {"install_conversion[idtype]", "advertisingid"},
            {"install_conversion[osversion]", mOsVersion}};
}

void TrackDeviceId::Send(const std::string& advertisingId) {
    platform::Debug::Log("TrackDeviceId: sending device ID: " + advertisingId + ", type: " + ID_TYPE);
    // The answer comes after the id parameter may be gone, so the callback keeps its own copy.
    mPortal.SendDeviceIdInfoAsync(
        mUsers.DeviceId(), mUsers.Uid(), advertisingId, ID_TYPE, ConversionFields(advertisingId),
        mLifetime.Bind([this, advertisingId](const platform::HttpResponse* response, bool isSuccess) {
            if (!isSuccess) {
                platform::Debug::LogWarning("TrackDeviceId: failed to send device ID");
                return;
            }
            platform::Debug::Log("TrackDeviceId: sent device ID, response: " +
                                 (response ? response->body : std::string()));
            // An id of "0" is stored like any other. HasKey tests presence and not the value, so
            // such a device also reports once.
            mPreferences.SetString(KEY_AD_ID, advertisingId);
            mPreferences.Save();
        }));
}

}  // namespace Lumaro::Client

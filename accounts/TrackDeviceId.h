#pragma once
// Reports the device's advertising identifier to the player portal once per installation: when
// the component starts and the preference "ad_id" is not set yet, it asks the platform for the
// identifier and sends it with the install conversion fields; a success stores it under "ad_id",
// a failure is tried again at the next start. Main thread.
#include <functional>
#include <string>

#include "accounts/IUserContext.h"
#include "accounts/Portal.h"
#include "foundation/Component.h"
#include "platform/Lifetime.h"
#include "platform/Preferences.h"

namespace Lumaro::Client {

class TrackDeviceId final : public Lumaro::Component {
public:
    static constexpr const char* KEY_AD_ID = "ad_id";
    static constexpr const char* ID_TYPE = "ADID";
    static constexpr const char* BUNDLE_ID = "com.lumaro";

    // Answers the advertising identifier ("0" when the platform has none or tracking is limited).
    using AdvertisingIdSource = std::function<void(std::function<void(const std::string& id)> answer)>;

    TrackDeviceId(Networking::Portal& portal, Users::IUserContext& users, platform::IPreferences& preferences,
                  AdvertisingIdSource advertisingId, std::string appVersion, std::string osVersion);

    void Start() override;
    void OnDestroy() override { mLifetime.Close(); }

    // The conversion fields sent with an identifier.
    Networking::FormFields ConversionFields(const std::string& advertisingId) const;

private:
    void Send(const std::string& advertisingId);

    Networking::Portal& mPortal;
    Users::IUserContext& mUsers;
    platform::IPreferences& mPreferences;
    AdvertisingIdSource mAdvertisingId;
    std::string mAppVersion, mOsVersion;
    platform::LifetimeGuard mLifetime;
};

}  // namespace Lumaro::Client

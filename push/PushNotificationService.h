#pragma once
// The device's push registration: subscribes to the live-show topic, registers the push token
// with the notification server for the signed-in player (and removes the registration at
// sign-out), logs and relays every push message, and counts opened notifications. The token is
// masked in the log, which is mailed to support.
#include <functional>
#include <memory>
#include <string>

#include "accounts/AuthController.h"
#include "accounts/IUserContext.h"
#include "analytics/AnalyticsManager.h"
#include "foundation/Component.h"
#include "foundation/Event.h"
#include "platform/HttpClient.h"
#include "platform/Lifetime.h"
#include "platform/PushMessaging.h"

namespace Lumaro::Notifications {

class PushNotificationService final : public Lumaro::Component {
public:
    static constexpr const char* mLmLiveTopic = "/topics/lmlive";
    static constexpr const char* mNotificationEvent = "notification_open_event";
    static constexpr const char* PLATFORM = "Android";

    struct Collaborators {
        platform::IHttpClient& http;
        platform::IPushMessaging& messaging;
        Client::Users::IUserContext& users;
        Client::Authentication::AuthController* auth;  // may be null
        Client::IAnalyticsManager& analytics;
        std::function<std::string()> locale;
        std::function<std::string()> registerUrl;  // the environment's NotificationRegisterUrl
    };

    explicit PushNotificationService(Collaborators c);
    ~PushNotificationService() override;
    static constexpr bool SINGLE_INSTANCE = true;
    static PushNotificationService* Instance();

    void SendDeviceToken(const std::string& token);
    void DeleteDeviceToken();
    void ResetToken();
    int GetBadgeCount() const { return 0; }
    void SetBadgeCount(int) {}

    // (sender, message) for every push that arrives.
    static Event<const std::string&, const platform::PushMessage&>& OnPushNotificationReceived();

    const std::string& LastReceivedToken() const { return mLastReceivedToken; }
    const std::string& LastSentToken() const { return mLastSentToken; }
    const std::string& DeleteId() const { return mDeleteId; }

    // The token as the log shows it: its first and last four characters.
    static std::string MaskToken(const std::string& token);

private:
    void OnTokenReceived(const std::string& token);
    void OnMessageReceived(const std::string& sender, const platform::PushMessage& message);
    void ResendToken();

    Collaborators mC;
    std::string mLastReceivedToken;
    std::string mLastSentToken;
    std::string mDeleteId;
    Subscription mLoggedIn, mLoggedOut;
    platform::LifetimeGuard mLifetime;
};

}  // namespace Lumaro::Notifications

#pragma once
// Pushes about offers and rewards: a marker on the offers tab while the offers are not on screen,
// or the offers opened (refreshed) when they are or the player tapped the notification.
#include <functional>
#include <map>
#include <string>

#include "foundation/Event.h"
#include "platform/Preferences.h"
#include "platform/PushMessaging.h"

namespace Lumaro::Notifications {

class MyStuffNotifications {
public:
    static constexpr const char* mEventKey = "event_type";
    static constexpr const char* mMyStuffNewKey = "NewOffer";
    static constexpr const char* mMyStuffExpiryKey = "ExpiringRewards";
    static constexpr const char* mBadgeKey = "num_offers";
    static constexpr const char* mMyStuffPrefs = "didOpenMyStuffNotification";

    struct Collaborators {
        platform::IPreferences& preferences;
        Event<const std::string&, const platform::PushMessage&>& onPush;
        Event<>* onLoggedOut = nullptr;
        std::function<bool()> myStuffOnTop;
        std::function<bool()> isLoggedIn;
        std::function<void()> refreshMyStuff;
        std::function<void()> selectMyStuff;
        std::function<void(bool)> setMarkerVisible;  // the offers tab's marker
    };

    explicit MyStuffNotifications(Collaborators c);

    void OnMyStuffOpen();
    void ToggleMyStuffIcon(bool on);
    // The app came back to the foreground.
    void OnResume();
    bool MarkerShown() const { return mMarker; }

private:
    void OnPush(const platform::PushMessage& message);
    Collaborators mC;
    bool mMarker = false;
    Subscription mPush, mLoggedOut;
};

// The notification data and the permission answer the phone's native side passes up as text.
class RemoteNotificationDictionary {
public:
    static Event<const std::map<std::string, std::string>&>& onRemoteNotificationDictionaryReceived();
    static Event<bool>& onNotificationPermissionDecisionResultReceived();

    // "key;value;key;value": empty pieces dropped, a trailing key without value dropped; a repeated
    // key keeps its later value (with a warning).
    static std::map<std::string, std::string> Parse(const std::string& text);
    void OnRemoteNotificationDictSync(const std::string& text);
    void OnNotificationPermissionDecisionResult(const std::string& text);
};

}  // namespace Lumaro::Notifications

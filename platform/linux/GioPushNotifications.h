#pragma once
// Push messages shown on the desktop: the notification part of a message goes to the desktop's
// notification service (GIO's GNotification on the default GApplication), and the player clicking
// it reaches the opened handler with the message's id, through the application action
// "app.push-opened". Main thread (the GTK main loop drives the app's frame loop).
#include <functional>
#include <string>

#include "platform/PushMessaging.h"

namespace platform::linux_impl {

class GioPushNotifications {
public:
    static constexpr const char* ACTION = "push-opened";
    using Sender = std::function<void(const std::string& id, const PushMessage& message)>;

    // `sender` replaces the GNotification (tests); the action is added to the default
    // GApplication when there is one.
    explicit GioPushNotifications(std::function<void(const std::string& messageId)> opened,
                                  Sender sender = {});
    ~GioPushNotifications();
    GioPushNotifications(const GioPushNotifications&) = delete;
    GioPushNotifications& operator=(const GioPushNotifications&) = delete;

    // False when the message has no notification part (nothing to show) or there is no application.
    bool Show(const PushMessage& message);

private:
    std::function<void(const std::string&)> mOpened;
    Sender mSender;
    void* mAction = nullptr;  // the GSimpleAction, while added
};

}  // namespace platform::linux_impl

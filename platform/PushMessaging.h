#pragma once
// The platform's push messaging service: a device token, messages for this device or its topics.
//
// Main thread only: every callback runs on the frame loop's thread.
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace platform {

struct PushNotificationPart {
    std::string title;
    std::string body;
    std::string badge;
};

struct PushMessage {
    std::string messageId;
    std::string messageType;
    std::string from;
    std::string to;
    std::string priority;
    std::string rawData;
    std::map<std::string, std::string> data;
    std::optional<PushNotificationPart> notification;
    // Set when the player opened the app from this message's notification.
    bool notificationOpened = false;
    std::string error;
    std::string errorDescription;
};

class IPushMessaging {
public:
    virtual ~IPushMessaging() = default;
    // (token) whenever the service hands out a token; (sender, message) for each message.
    virtual void OnTokenReceived(std::function<void(const std::string&)> handler) = 0;
    virtual void OnMessageReceived(std::function<void(const std::string&, const PushMessage&)> handler) = 0;
    virtual void Subscribe(const std::string& topic) = 0;
};

}  // namespace platform

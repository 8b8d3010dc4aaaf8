/*
 * Keeps the server's record of this device in step with the sign-in state and passes incoming
 * messages on. A token is stored in mLastReceivedToken and posted at once or at the next sign-in;
 * the answer supplies mDeleteId, which sign-out and ResetToken need for the DELETE request.
 * Messages take a separate path: they are logged, checked for an error, relayed through a static
 * event and then counted in analytics.
 */
#include "push/PushNotificationService.h"

#include <nlohmann/json.hpp>

#include "platform/Debug.h"

namespace Lumaro::Notifications {

namespace {
// Not an owning pointer. The first service constructed takes it, and that service's destructor
// clears it; a second one built meanwhile does not take it over.
PushNotificationService* gInstance = nullptr;
}

// Null before a service exists and after the registered one is destroyed, so callers must check.
PushNotificationService* PushNotificationService::Instance() {
    return gInstance;
}

Event<const std::string&, const platform::PushMessage&>&
PushNotificationService::OnPushNotificationReceived() {
    static Event<const std::string&, const platform::PushMessage&> event;
    return event;
}

std::string PushNotificationService::MaskToken(const std::string& token) {
    // Up to 12 characters are starred out entirely, since showing eight of them would reveal most
    // of the token. A longer one such as "fcm-token-0123456789abcdefghijklmnop" becomes
    // "fcm-...mnop".
    if (token.size() <= 12)
        return std::string(token.size(), '*');
    return token.substr(0, 4) + "..." + token.substr(token.size() - 4);
}

PushNotificationService::PushNotificationService(Collaborators c) : mC(std::move(c)) {
    if (!gInstance)
        gInstance = this;
    platform::Debug::Log("PNS: Registering events...");
    mC.messaging.OnTokenReceived(
        mLifetime.Bind([this](const std::string& token) { OnTokenReceived(token); }));
    mC.messaging.OnMessageReceived(mLifetime.Bind(
        [this](const std::string& sender, const platform::PushMessage& m) { OnMessageReceived(sender, m); }));
    mC.messaging.Subscribe(mLmLiveTopic);
    // Without an AuthController there are no sign-in or sign-out hooks; a token is then sent from
    // OnTokenReceived, ResetToken or a direct SendDeviceToken call.
    if (mC.auth) {
        mLoggedIn = mC.auth->OnLoggedIn.Subscribe([this] { ResendToken(); });
        mLoggedOut = mC.auth->OnLoggedOut.Subscribe([this] {
            if (!mDeleteId.empty())
                DeleteDeviceToken();
        });
    }
}

PushNotificationService::~PushNotificationService() {
    // The messaging object is only referenced here and the handlers call into this service, so
    // both are taken off before the members go away.
    mC.messaging.OnTokenReceived(nullptr);
    mC.messaging.OnMessageReceived(nullptr);
    if (gInstance == this)
        gInstance = nullptr;
}

void PushNotificationService::OnTokenReceived(const std::string& token) {
    // Stored before the sign-in check, so a token that arrives early is kept for ResendToken.
    mLastReceivedToken = token;
    platform::Debug::Log("PNS: Push Notification Token Received");
    if (mC.users.IsLoggedIn())
        SendDeviceToken(token);
}

void PushNotificationService::ResendToken() {
    // The stored token may still be empty at this point; SendDeviceToken returns without a request
    // in that case.
    if (mC.users.IsLoggedIn())
        SendDeviceToken(mLastReceivedToken);
}

void PushNotificationService::SendDeviceToken(const std::string& token) {
    if (token.empty())
        return;
    const std::string url = mC.registerUrl ? mC.registerUrl() : std::string();
    // ordered_json writes the members in the order given here, so the body text is predictable.
    nlohmann::ordered_json device = {{"locale", mC.locale ? mC.locale() : std::string()},
                                     {"platform", PLATFORM},
                                     {"portal_uid", mC.users.Uid()},
                                     {"token", token}};
    nlohmann::ordered_json body = {{"device", device}};
    // The token is masked in a separate copy; body keeps the real one for the request.
    nlohmann::ordered_json logged = body;
    logged["device"]["token"] = MaskToken(token);
    platform::Debug::Log("PNS: Registering notifications - " + url + " : " + logged.dump());
    // Captured by value, so a token that arrives while the request is under way does not change
    // what the answer records as sent.
    const std::string sent = mLastReceivedToken;
    mC.http.Send(platform::HttpRequest::Post(url, body.dump(), "application/json"),
                 mLifetime.Bind([this, sent, token](const platform::HttpResponse& response) {
                     // A failed request leaves mLastSentToken and mDeleteId as they were.
                     if (!response.Ok()) {
                         platform::Debug::LogError("PNS - SendDeviceToken Error: " + response.error);
                         return;
                     }
                     mLastSentToken = sent;
                     std::string shown = response.body;
                     // The answer may echo the token, so each occurrence is masked before logging.
                     // The search needs a non-empty token, which the check at the top ensures: an
                     // empty one would match at the same place forever.
                     for (auto at = shown.find(token); at != std::string::npos; at = shown.find(token, at))
                         shown.replace(at, token.size(), MaskToken(token));
                     platform::Debug::Log("PNS SendDeviceToken response: " + shown);
                     try {
                         const auto answer = nlohmann::json::parse(response.body);
                         const auto& id = answer.at("data").at("id");
                         // Both "77" and 77 end up as the text 77. If the id is missing, at()
                         // throws and the earlier mDeleteId stays, though the token already counts
                         // as sent.
                         mDeleteId = id.is_string() ? id.get<std::string>() : id.dump();
                     } catch (const std::exception& e) {
                         platform::Debug::LogWarning(std::string("PNS: the registration answer has no id: ") +
                                                     e.what());
                     }
                 }));
}

void PushNotificationService::DeleteDeviceToken() {
    if (mDeleteId.empty())
        return;
    // With the id 77 the address is the registration URL followed by "/77".
    const std::string url = (mC.registerUrl ? mC.registerUrl() : std::string()) + "/" + mDeleteId;
    mC.http.Send(platform::HttpRequest::Delete(url),
                 mLifetime.Bind([](const platform::HttpResponse& response) {
                     if (!response.Ok())
                         platform::Debug::LogError("PNS - DeleteDeviceToken Error: " + response.error);
                     else
                         platform::Debug::Log("PNS DeleteDeviceToken success");
                 }));
}

void PushNotificationService::ResetToken() {
    // The DELETE takes its id before the new registration can replace mDeleteId. Neither request
    // waits for the other's answer, so the server may see them in either order.
    if (!mDeleteId.empty())
        DeleteDeviceToken();
    if (mC.users.IsLoggedIn())
        SendDeviceToken(mLastReceivedToken);
}

void PushNotificationService::OnMessageReceived(const std::string& sender,
                                                const platform::PushMessage& message) {
    std::string log = "PNS: DebugNotification ID: " + message.messageId +
                      "\nMessage Type: " + message.messageType + "\nFrom: " + sender + "\nTo: " + message.to +
                      "\nPriority: " + message.priority + "\nRaw Data: " + message.rawData +
                      "\nData Dictionary: (" + std::to_string(message.data.size()) + ")";
    for (const auto& [key, value] : message.data)
        log += "\n" + key + " - " + value;
    if (message.notification)
        log += "\nTitle: " + message.notification->title + "\nBody: " + message.notification->body +
               "\nBadge: " + message.notification->badge;
    platform::Debug::Log(log);
    // A message that reports an error is logged in full but neither relayed nor counted.
    if (!message.error.empty()) {
        platform::Debug::LogError("PushNotificationService::OnMessageReceived - Error: " + message.error +
                                  " - " + message.errorDescription);
        return;
    }
    OnPushNotificationReceived().Raise(sender, message);
    // The value under this key is itself the name of the analytics event; a missing or empty value
    // logs no event.
    if (auto it = message.data.find(mNotificationEvent); it != message.data.end() && !it->second.empty())
        mC.analytics.LogEvent(it->second);
}

}  // namespace Lumaro::Notifications

#pragma once
// Push messaging on the desktop, which has no phone push service: a push gateway hands out the
// device's token and keeps one long-lived server-sent event stream per device open, on which it
// sends the device's own messages and those of its topics.
//
//   POST {gateway}/token                       -> {"token": T}
//   POST {gateway}/subscriptions {"topic": N}  (Authorization: Bearer T)
//   GET  {gateway}/stream                      (Authorization: Bearer T, Last-Event-ID)
//        -> "event: message" / "data: {message JSON}" events and ": keep-alive" comments
//
// A stream that ends, fails or stays silent longer than the idle limit is opened again after a
// back-off that doubles up to its limit (at once after ReconnectNow); a refused token (401, 403)
// is dropped and a new one asked for, which reaches the token handler. The stream goes only to the
// configured gateway; the token goes in a header, never in an address, and is never logged. A
// message that does not parse is logged and dropped.
//
// Main thread only: every handler runs on the frame loop's thread.
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/HttpClient.h"
#include "platform/Lifetime.h"
#include "platform/PushMessaging.h"
#include "platform/ServerSentEvents.h"
#include "platform/Task.h"

namespace platform::linux_impl {

class GatewayPushMessaging final : public IPushMessaging {
public:
    struct Options {
        std::string gatewayUrl;  // http or https; a trailing "/" is dropped
        double initialBackoffSeconds = 1;
        double maxBackoffSeconds = 60;
        // No byte on the stream (the gateway sends a keep-alive well within it): opened again.
        double idleTimeoutSeconds = 45;
        double requestTimeoutSeconds = 20;  // the token and subscription requests
    };

    // The client and scheduler must outlive it. Nothing is sent before Start.
    GatewayPushMessaging(IHttpClient& http, Scheduler& scheduler, Options options);
    ~GatewayPushMessaging() override;
    GatewayPushMessaging(const GatewayPushMessaging&) = delete;
    GatewayPushMessaging& operator=(const GatewayPushMessaging&) = delete;

    // A handler set after the token arrived gets it at once.
    void OnTokenReceived(std::function<void(const std::string&)> handler) override;
    void OnMessageReceived(std::function<void(const std::string&, const PushMessage&)> handler) override;
    void Subscribe(const std::string& topic) override;

    // Asks for a token (unless it has one), subscribes its topics and opens the stream. False when
    // the gateway address is not an http or https address (nothing is sent then).
    bool Start();
    // The network is back or the machine woke: a stream waiting out its back-off opens now.
    void ReconnectNow(const std::string& reason);
    // The player opened the notification of this message: it is handed over again, marked opened.
    bool Open(const std::string& messageId);

    bool Streaming() const { return mStreaming; }
    size_t MessagesReceived() const { return mReceived; }
    size_t MessagesDropped() const { return mDropped; }
    int Connects() const { return mConnects; }

    // One message as the gateway sends it; none (with the reason) when it does not parse.
    static std::optional<PushMessage> ParseMessage(const std::string& json, std::string* error = nullptr);

private:
    void RequestToken();
    void SendSubscription(const std::string& topic);
    void OpenStream();
    void OnPiece(const std::string& piece);
    void OnStreamEnded(const HttpResponse& response);
    void RetryLater(const std::string& why);
    Task RetryAfter(double seconds);
    Task IdleWatch();
    void Deliver(const PushMessage& message);

    IHttpClient& mHttp;
    Options mOptions;
    bool mStarted = false;
    std::string mToken;  // never logged
    std::set<std::string> mTopics;
    std::function<void(const std::string&)> mOnToken;
    std::function<void(const std::string&, const PushMessage&)> mOnMessage;
    HttpRequestHandle mStream, mTokenRequest;
    bool mTokenPending = false;
    bool mStreamOpen = false;  // a stream request is in flight
    bool mStreaming = false;   // ... and its answer started
    bool mWaiting = false;     // a back-off is running
    double mBackoff;
    ServerSentEventParser mParser;
    TaskScope mRetry, mWatchdog;
    std::deque<PushMessage> mRecent;  // for Open, the last few
    size_t mReceived = 0, mDropped = 0;
    int mConnects = 0;
    LifetimeGuard mLifetime;
    LifetimeGuard mStreamLifetime;  // renewed for each stream: an earlier one's pieces are dropped
};

}  // namespace platform::linux_impl

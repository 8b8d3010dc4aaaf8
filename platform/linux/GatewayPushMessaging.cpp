/*
 * Holds a push connection to a gateway: Start asks for a token, its arrival sends the known topics
 * and opens an event stream, and the stream's pieces are parsed into messages for the handler. A
 * failed token request and an ended stream both go to RetryLater, and the one timed retry picks
 * its step from mToken: empty asks for a token, otherwise the stream is opened. mTokenPending,
 * mStreamOpen and mWaiting each block a second run of their step, so they must be cleared before
 * that step is tried again.
 */
#include "platform/linux/GatewayPushMessaging.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/Debug.h"

namespace platform::linux_impl {

namespace {

// Limits what Open can find: the 33rd message pushes out the first.
constexpr size_t kRecentMessages = 32;
constexpr const char* kLog = "PushGateway: ";

std::string Describe(const HttpResponse& response) {
    if (!response.error.empty())
        return response.error;
    return response.statusLine.empty() ? "the stream ended"
                                       : "the stream ended (" + response.statusLine + ")";
}

bool Refused(const HttpResponse& response) {
    return response.statusCode == 401 || response.statusCode == 403;
}

// A missing or null field becomes an empty string and any other non-string its JSON text, so a
// token sent as 42 reads "42" and callers need only test for empty.
std::string Text(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

GatewayPushMessaging::GatewayPushMessaging(IHttpClient& http, Scheduler& scheduler, Options options)
    : mHttp(http),
      mOptions(std::move(options)),
      mBackoff(mOptions.initialBackoffSeconds),
      mRetry(scheduler),
      mWatchdog(scheduler) {
    // The request paths bring their own slash. A bare scheme loses its slashes here too, and Start
    // then turns it down.
    while (!mOptions.gatewayUrl.empty() && mOptions.gatewayUrl.back() == '/')
        mOptions.gatewayUrl.pop_back();
}

GatewayPushMessaging::~GatewayPushMessaging() {
    // Both guards close before the aborts, so a completion set off by an abort does not run on an
    // object being destroyed.
    mLifetime.Close();
    mStreamLifetime.Close();
    mStream.Abort();
    mTokenRequest.Abort();
}

void GatewayPushMessaging::OnTokenReceived(std::function<void(const std::string&)> handler) {
    mOnToken = std::move(handler);
    if (mOnToken && !mToken.empty())
        mOnToken(mToken);
}

void GatewayPushMessaging::OnMessageReceived(
    std::function<void(const std::string&, const PushMessage&)> handler) {
    mOnMessage = std::move(handler);
}

void GatewayPushMessaging::Subscribe(const std::string& topic) {
    if (!mTopics.insert(topic).second)
        return;
    // Without a token the topic is only remembered; the token's answer sends the whole set, and
    // does so again for a replacement token.
    if (!mToken.empty())
        SendSubscription(topic);
}

bool GatewayPushMessaging::Start() {
    const std::string& url = mOptions.gatewayUrl;
    if (!url.starts_with("http://") && !url.starts_with("https://")) {
        Debug::LogError(std::string(kLog) +
                        "the gateway address is not an http or https address; no push messages");
        return false;
    }
    if (mStarted)
        return true;
    mStarted = true;
    Debug::Log(std::string(kLog) + "connecting to " + url);
    if (mToken.empty())
        RequestToken();
    else
        OpenStream();
    return true;
}

void GatewayPushMessaging::RequestToken() {
    if (mTokenPending)
        return;
    mTokenPending = true;
    HttpRequest request = HttpRequest::Post(mOptions.gatewayUrl + "/token", "{}", "application/json");
    request.timeoutSeconds = mOptions.requestTimeoutSeconds;
    mTokenRequest = mHttp.Send(std::move(request), mLifetime.Bind([this](const HttpResponse& response) {
        mTokenPending = false;
        mTokenRequest = {};
        std::string token;
        if (response.Ok()) {
            // Bad JSON gives a discarded value instead of an exception, so it ends like a missing
            // field: an empty token and a retry.
            const auto answer = nlohmann::json::parse(response.body, nullptr, false);
            if (answer.is_object())
                token = Text(answer, "token");
        }
        if (token.empty()) {
            RetryLater(response.Ok() ? "the token answer holds no token" : "no token: " + response.error);
            return;
        }
        mToken = token;
        mBackoff = mOptions.initialBackoffSeconds;
        Debug::Log(std::string(kLog) + "token issued");
        for (const auto& topic : mTopics)
            SendSubscription(topic);
        OpenStream();
        // Called last, with the token set and the loop over mTopics done, so the handler may call
        // Subscribe and have it sent at once.
        if (mOnToken)
            mOnToken(mToken);
    }));
}

void GatewayPushMessaging::SendSubscription(const std::string& topic) {
    const nlohmann::json body = {{"topic", topic}};
    HttpRequest request =
        HttpRequest::Post(mOptions.gatewayUrl + "/subscriptions", body.dump(), "application/json");
    request.headers.emplace_back("Authorization", "Bearer " + mToken);
    request.timeoutSeconds = mOptions.requestTimeoutSeconds;
    // The topic is captured by copy, since the caller's string may be gone by the time of the
    // answer. A failure is logged and not retried by itself; the topic stays in mTopics for the
    // next token.
    mHttp.Send(std::move(request), mLifetime.Bind([topic](const HttpResponse& response) {
        if (response.Ok())
            Debug::Log(std::string(kLog) + "subscribed to " + topic);
        else
            Debug::LogWarning(std::string(kLog) + "subscribing to " + topic + " failed: " + response.error);
    }));
}

void GatewayPushMessaging::OpenStream() {
    if (mStreamOpen || mToken.empty())
        return;
    mStreamOpen = true;
    mStreaming = false;
    mParser.Reset();
    HttpRequest request = HttpRequest::Get(mOptions.gatewayUrl + "/stream");
    request.headers.emplace_back("Authorization", "Bearer " + mToken);
    request.headers.emplace_back("Accept", "text/event-stream");
    request.headers.emplace_back("Cache-Control", "no-cache");
    // Read after Reset, so resuming relies on Reset keeping the last id.
    if (!mParser.LastEventId().empty())
        request.headers.emplace_back("Last-Event-ID", mParser.LastEventId());
    // A new stream: pieces and the end of an earlier one no longer count.
    mStreamLifetime.Renew();
    request.onBodyData = mStreamLifetime.Bind([this](const std::string& piece) { OnPiece(piece); });
    mStream =
        mHttp.Send(std::move(request),
                   mStreamLifetime.Bind([this](const HttpResponse& response) { OnStreamEnded(response); }));
    // The idle time runs from the request, not from the first piece, so a gateway that never
    // answers is cut off as well.
    mWatchdog.StopAll();
    mWatchdog.Start(IdleWatch());
}

void GatewayPushMessaging::OnPiece(const std::string& piece) {
    // The first piece counts as the connection, not the request: a stream that ends without a byte
    // leaves the back-off growing.
    if (!mStreaming) {
        mStreaming = true;
        ++mConnects;
        mBackoff = mOptions.initialBackoffSeconds;
        Debug::Log(std::string(kLog) + "stream open");
    }
    // Any piece restarts the idle time, keep-alive comments included. With 45 seconds, pieces at 0
    // and 44 move the cut-off to 89.
    mWatchdog.StopAll();
    mWatchdog.Start(IdleWatch());
    for (const ServerSentEvent& event : mParser.Feed(piece)) {
        if (event.type != "message")
            continue;
        std::string error;
        auto message = ParseMessage(event.data, &error);
        if (!message) {
            ++mDropped;
            Debug::LogWarning(std::string(kLog) + "a message that does not parse was dropped (" + error +
                              ")");
            continue;
        }
        ++mReceived;
        mRecent.push_back(*message);
        if (mRecent.size() > kRecentMessages)
            mRecent.pop_front();
        Deliver(*message);
    }
}

void GatewayPushMessaging::Deliver(const PushMessage& message) {
    if (mOnMessage)
        mOnMessage(message.from, message);
}

bool GatewayPushMessaging::Open(const std::string& messageId) {
    const auto it = std::find_if(mRecent.begin(), mRecent.end(),
                                 [&](const PushMessage& m) { return m.messageId == messageId; });
    if (it == mRecent.end())
        return false;
    // Marking a copy leaves the kept message unopened, and the handler's object stays valid
    // whatever happens to mRecent.
    PushMessage opened = *it;
    opened.notificationOpened = true;
    Deliver(opened);
    return true;
}

void GatewayPushMessaging::OnStreamEnded(const HttpResponse& response) {
    mStreamOpen = false;
    mStreaming = false;
    mStream = {};
    mWatchdog.StopAll();
    if (Refused(response)) {
        // The gateway no longer knows the token (it restarted, or dropped the device).
        Debug::LogWarning(std::string(kLog) + "the token was refused; asking for a new one");
        mToken.clear();
        // A fresh parser forgets the last event id, so the stream under the next token does not
        // ask to resume the old one.
        mParser = ServerSentEventParser();
    }
    RetryLater(Describe(response));
}

// With the defaults of 1 and 60 seconds the waits are 1, 2, 4, 8, 16, 32 and then 60, the doubled
// 64 being capped. During a wait further calls change nothing, so one wait means one doubling.
void GatewayPushMessaging::RetryLater(const std::string& why) {
    if (mWaiting)
        return;
    const double wait = mBackoff;
    mBackoff = std::min(mBackoff * 2, mOptions.maxBackoffSeconds);
    Debug::LogWarning(std::string(kLog) + why + "; next try in " +
                      std::to_string(static_cast<int>(wait * 1000)) + " ms");
    mWaiting = true;
    mRetry.Start(RetryAfter(wait));
}

Task GatewayPushMessaging::RetryAfter(double seconds) {
    co_await WaitForSeconds(seconds);
    // Cleared before the new attempt, whose failure calls RetryLater, which ignores calls while
    // this is set.
    mWaiting = false;
    if (mToken.empty())
        RequestToken();
    else
        OpenStream();
}

void GatewayPushMessaging::ReconnectNow(const std::string& reason) {
    if (!mStarted || !mWaiting)
        return;
    Debug::Log(std::string(kLog) + reason + ": trying again now");
    // The sleeping retry is stopped first, or it would wake later and make a second attempt.
    mRetry.StopAll();
    mWaiting = false;
    mBackoff = mOptions.initialBackoffSeconds;
    if (mToken.empty())
        RequestToken();
    else
        OpenStream();
}

// Waits once instead of looping: each piece replaces this task with a new one, so getting past the
// wait means a full idle time without a byte.
Task GatewayPushMessaging::IdleWatch() {
    co_await WaitForSeconds(mOptions.idleTimeoutSeconds);
    if (mStreamOpen) {
        Debug::LogWarning(std::string(kLog) + "the stream was silent too long; opening it again");
        mStream.Abort();  // its completion schedules the next try
    }
}

// No field is required: an empty object parses to a message of empty strings. Null data or
// notification counts as absent, while any other non-object there rejects the whole message.
std::optional<PushMessage> GatewayPushMessaging::ParseMessage(const std::string& json, std::string* error) {
    const auto root = nlohmann::json::parse(json, nullptr, false);
    if (!root.is_object()) {
        if (error)
            *error = root.is_discarded() ? "not JSON" : "not a JSON object";
        return std::nullopt;
    }
    PushMessage m;
    m.messageId = Text(root, "message_id");
    m.messageType = Text(root, "message_type");
    m.from = Text(root, "from");
    m.to = Text(root, "to");
    m.priority = Text(root, "priority");
    m.error = Text(root, "error");
    m.errorDescription = Text(root, "error_description");
    if (const auto data = root.find("data"); data != root.end() && !data->is_null()) {
        if (!data->is_object()) {
            if (error)
                *error = "its data is not an object";
            return std::nullopt;
        }
        m.rawData = data->dump();
        // Values are flattened to strings, a 5 to "5"; rawData keeps their JSON types.
        for (const auto& [key, value] : data->items())
            m.data[key] = value.is_string() ? value.get<std::string>() : value.dump();
    }
    if (const auto n = root.find("notification"); n != root.end() && !n->is_null()) {
        if (!n->is_object()) {
            if (error)
                *error = "its notification is not an object";
            return std::nullopt;
        }
        m.notification = PushNotificationPart{Text(*n, "title"), Text(*n, "body"), Text(*n, "badge")};
    }
    return m;
}

}  // namespace platform::linux_impl

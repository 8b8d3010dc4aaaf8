#pragma once
// The push services of the desktop: the push gateway (token issue, topic subscriptions and one
// server-sent event stream per device, on a port of its own with a thread per connection, since a
// stream holds its connection open) and the notification server's device registration endpoint
// the app registers its token with (mounted on the devstack's port under Routes::Notify).
//
// Gateway, at BaseUrl():
//   POST /token                       -> 201 {"token": T}
//   POST /subscriptions {"topic"}     (Authorization: Bearer T) topics start with "/topics/"
//   GET  /stream                      (Authorization: Bearer T; Last-Event-ID resumes after it)
//        -> ": connected", then "id: N" / "event: message" / "data: {message}" events and a
//           ": keep-alive" comment whenever the stream has been quiet for the keep-alive time
// Messages are kept per device (the last QueueLimit) until the device's stream takes them, so one
// sent while the device was offline arrives when it comes back. An unknown token is 401.
//
// Notification server, under Routes::Notify:
//   POST   /api/devices {"device": {"locale", "platform", "portal_uid", "token"}}
//          -> 201 {"data": {"id", "portal_uid", "token"}}
//   DELETE /api/devices/ID  -> 204 (404 when unknown);  GET /api/devices the registrations
//
// Control, under Routes::Control + "/push" (JSON bodies):
//   GET  /control/push         devices (token, topics, streams open, messages queued and taken)
//                              and registrations
//   POST /control/push/send    {"topic": "/topics/lmlive" | "token": T, "data": {...},
//                               "notification": {"title", "body", "badge"}, "priority"}
//                              -> {"message_id", "devices"}
//   POST /control/push/raw     {"token": T, "data": text}: one event with this text as its data
//   POST /control/push/drop    ends every open stream (the devices reconnect)
//   POST /control/push/forget  forgets every device (their tokens are refused from now)
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "devstack/Records.h"
#include "platform/HttpServer.h"

namespace Lumaro::DevStack {

namespace Routes {
inline constexpr const char* Notify = "/notify";  // the notification server: api/devices
inline constexpr const char* PushControl = "/control/push";
}  // namespace Routes

namespace RecordKind {
inline constexpr const char* PushRegister = "pushRegister";  // method, id, device (token masked)
}  // namespace RecordKind

struct PushGatewayOptions {
    uint16_t port = 0;  // 0: any free port
    double keepAliveSeconds = 10;
    size_t queueLimit = 100;
};

class PushGatewayStandIn {
public:
    PushGatewayStandIn(Records& records, PushGatewayOptions options = {});
    ~PushGatewayStandIn();
    PushGatewayStandIn(const PushGatewayStandIn&) = delete;
    PushGatewayStandIn& operator=(const PushGatewayStandIn&) = delete;

    bool Start(std::string* error = nullptr);
    // Ends the open streams and stops the gateway's server.
    void Stop();
    std::string BaseUrl() const;  // "http://127.0.0.1:PORT", empty when stopped
    uint16_t Port() const;

    // The registration endpoint and the control routes, on the devstack's router.
    void AddRoutes(platform::HttpRouter& router);

    struct Message {
        std::string topic;  // or
        std::string token;
        nlohmann::json data = nlohmann::json::object();
        std::optional<nlohmann::json> notification;
        std::string priority = "high";
    };
    // The message's id and how many devices it was queued for; none for an unknown token.
    std::optional<std::pair<std::string, size_t>> Send(const Message& message);
    bool SendRaw(const std::string& token, const std::string& data);
    size_t DropStreams();
    void ForgetDevices();
    // Devices whose stream is open now.
    size_t OpenStreams() const;
    nlohmann::ordered_json Snapshot() const;

    platform::HttpServerResponse HandleGateway(const platform::HttpServerRequest& request);
    platform::HttpServerResponse HandleRegistration(const platform::HttpServerRequest& request);
    platform::HttpServerResponse HandleControl(const platform::HttpServerRequest& request);

    struct Shared;

private:
    Records& mRecords;
    PushGatewayOptions mOptions;
    std::shared_ptr<Shared> mShared;
    std::unique_ptr<platform::IHttpServer> mServer;
};

}  // namespace Lumaro::DevStack

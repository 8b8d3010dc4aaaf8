#pragma once
// The devstack's control API for tests and developers, under Routes::Control:
//   GET    /control                    ports, addresses, room id and join code
//   GET    /control/faults             scripted HTTP faults;  POST adds one (or an array), DELETE clears
//   DELETE /control/faults/ID          removes one
//   GET    /control/records[?kind=K]   what the services were asked;  DELETE clears
//   GET    /control/bus/peers          the bus peers
//   POST   /control/bus/stall|refuse   {"on": bool}
//   POST   /control/bus/redirect-on-init  {"target": "host:port" or null}
//   POST   /control/bus/disconnect     {"peer": id}
//   POST   /control/bus/reject         {"peer": id, "reason": 0..2}
//   POST   /control/bus/drop-mid-frame {"peer": id, "data": text}
//   GET    /control/show               the show runner's state
//   GET    /control/show/inputs        players' inputs and their arrival latency;  DELETE resets
//   POST   /control/show/start         starts the show now
//   POST   /control/show/playlist      {"name": playlist}: pushes it to the room (103)
//   GET    /control/push, POST /control/push/send|raw|drop|forget: the push gateway
//          (PushGatewayStandIn.h)
// It is not authenticated: like every stand-in it listens on the loopback address only. A POST
// (or PUT) must carry "Content-Type: application/json" (else 415), so a web page
// cannot change the state with a cross-origin form post.
#include <functional>

#include <nlohmann/json.hpp>

#include "devstack/BusServer.h"
#include "devstack/DemoShow.h"
#include "devstack/Faults.h"
#include "devstack/Records.h"
#include "devstack/ShowRunner.h"
#include "platform/HttpServer.h"

namespace Lumaro::DevStack {

struct ControlContext {
    Faults& faults;
    Records& records;
    BusServer& bus;
    ShowRunner* show;  // null when the show does not run
    const DemoShow& content;
    std::function<nlohmann::ordered_json()> status;
};

// The context must outlive the router.
void AddControlRoutes(platform::HttpRouter& router, const ControlContext& context);

}  // namespace Lumaro::DevStack

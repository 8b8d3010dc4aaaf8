/*
 * Turns HTTP requests under the control prefix into calls on the objects a ControlContext refers
 * to, and their results into JSON. Control checks the content type, splits the path and hands the
 * request to the route function that the first segment selects; status and records it answers
 * itself. The route functions share one signature and return a finished answer, so a bad body or
 * unknown name becomes a 4xx close to where it is found. Nothing is stored here: what a request
 * changes lives in the faults, records, bus or show, which must exist for as long as requests can
 * arrive.
 */
#include "devstack/ControlApi.h"

#include <algorithm>
#include <iterator>

#include "devstack/ServiceSupport.h"
#include "devstack/Services.h"
#include "platform/Text.h"

namespace Lumaro::DevStack {

namespace {

using platform::HttpServerRequest;
using platform::HttpServerResponse;
using Json = nlohmann::ordered_json;

// Without an argument the body is the plain success object; callers with something to report pass
// their own JSON, which replaces it entirely.
HttpServerResponse Ok(Json body = {{"type", "success"}}) {
    return JsonAnswer(200, body);
}

HttpServerResponse FaultsRoute(const ControlContext& context, const HttpServerRequest& request,
                               const std::vector<std::string>& segments) {
    // Two segments address a single fault, as in faults/7. The method is checked before the
    // number, so a GET on such a path gets 405 whether or not the fault exists.
    if (segments.size() == 2) {
        if (request.method != "DELETE")
            return MethodNotAllowed("DELETE");
        int id = 0;
        try {
            // std::stoi throws for text that does not begin with a number and for one too large
            // for an int. Both mean that no such fault can exist, so they share the 404 of an
            // unknown number.
            id = std::stoi(segments[1]);
        } catch (const std::exception&) {
            return ErrorAnswer(404, "No such fault");
        }
        return context.faults.Remove(id) ? Ok() : ErrorAnswer(404, "No such fault");
    }
    if (request.method == "GET") {
        Json list = Json::array();
        for (const auto& entry : context.faults.List()) {
            // The fault is converted through the sorted nlohmann::json first and then into the
            // ordered type, so an id added afterwards follows the fault's own keys.
            Json item = nlohmann::json(entry.fault);
            item["id"] = entry.id;
            list.push_back(item);
        }
        return Ok(list);
    }
    if (request.method == "DELETE") {
        context.faults.Clear();
        return Ok();
    }
    if (request.method != "POST")
        return MethodNotAllowed("GET, POST, DELETE");
    // With exceptions turned off, a syntax error or an empty body gives a discarded value, which
    // the next check turns into a 400.
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded())
        return ErrorAnswer(400, "The body must be a fault or an array of faults");
    // The whole body is converted before the first Add, so a request is taken completely or not at
    // all: if the second of three faults is malformed, the answer is 400 and the first is not left
    // behind.
    try {
        std::vector<Fault> faults;
        if (body.is_array()) {
            for (const auto& item : body)
                faults.push_back(item.get<Fault>());
        } else {
            faults.push_back(body.get<Fault>());
        }
        // The ids keep the order of the faults in the body, and stay an array even when a single
        // fault was posted.
        Json ids = Json::array();
        for (Fault& fault : faults)
            ids.push_back(context.faults.Add(std::move(fault)));
        return Ok({{"type", "success"}, {"ids", ids}});
    } catch (const nlohmann::json::exception& e) {
        return ErrorAnswer(400, std::string("Malformed fault: ") + e.what());
    }
}

HttpServerResponse BusRoute(const ControlContext& context, const HttpServerRequest& request,
                            const std::vector<std::string>& segments) {
    if (segments.size() != 2)
        return ErrorAnswer(404, "Not found");
    const std::string& action = segments[1];
    if (action == "peers") {
        Json peers = Json::array();
        for (const auto& peer : context.bus.Peers()) {
            peers.push_back({{"id", peer.id},
                             {"type", BusClient::ToString(peer.type)},
                             {"handshaken", peer.handshaken},
                             {"playerId", peer.playerId},
                             {"connected", peer.connected}});
        }
        return Ok(peers);
    }
    // Checked before the method, so an unknown action gets 404 rather than 405. A new action needs
    // an entry here as well as a branch below; listed without a branch it would end as "No such
    // peer".
    static const char* const actions[] = {"stall",      "refuse", "redirect-on-init",
                                          "disconnect", "reject", "drop-mid-frame"};
    if (std::find(std::begin(actions), std::end(actions), action) == std::end(actions))
        return ErrorAnswer(404, "Not found");
    if (request.method != "POST")
        return MethodNotAllowed("POST");
    // An empty body counts as an empty object, so the defaults below apply: a POST to bus/stall
    // with no body turns stalling on. Broken JSON is not an object and gets 400.
    const auto body = nlohmann::json::parse(request.body.empty() ? "{}" : request.body, nullptr, false);
    if (!body.is_object())
        return ErrorAnswer(400, "The body must be a JSON object");
    try {
        if (action == "stall" || action == "refuse") {
            const bool on = body.value("on", true);
            if (action == "stall")
                context.bus.SetStalled(on);
            else
                context.bus.SetRefuseConnections(on);
            return Ok();
        }
        if (action == "redirect-on-init") {
            const auto target = body.find("target");
            // A missing target and a null one both pass nullopt, which takes the redirect away. A
            // target of another type, such as a number, throws in get and ends as a 400.
            context.bus.SetRedirectOnInit(target == body.end() || target->is_null()
                                              ? std::nullopt
                                              : std::optional<std::string>(target->get<std::string>()));
            return Ok();
        }
        // The remaining actions all need a peer. A missing or non-numeric one throws and gives
        // 400, while a well-formed id that the bus does not accept leaves done false and gives
        // 404.
        const int32_t peer = body.at("peer").get<int32_t>();
        bool done = false;
        if (action == "disconnect") {
            done = context.bus.Disconnect(peer);
        } else if (action == "reject") {
            done = context.bus.Reject(peer, static_cast<BusClient::RejectReason>(body.value("reason", 0)));
        } else if (action == "drop-mid-frame") {
            const std::string data = body.value("data", std::string("{}"));
            // The message is the Data command byte followed by the text's bytes, so the default
            // text "{}" makes a message of three bytes.
            std::vector<uint8_t> message = {static_cast<uint8_t>(BusClient::RoutingCommand::Data)};
            message.insert(message.end(), data.begin(), data.end());
            done = context.bus.DropMidFrame(peer, message);
        }
        return done ? Ok() : ErrorAnswer(404, "No such peer");
    } catch (const nlohmann::json::exception& e) {
        return ErrorAnswer(400, std::string("Malformed request: ") + e.what());
    }
}

HttpServerResponse ShowRoute(const ControlContext& context, const HttpServerRequest& request,
                             const std::vector<std::string>& segments) {
    if (!context.show)
        return ErrorAnswer(404, "The show is not running");
    if (segments.size() == 1)
        return Ok(context.show->Snapshot());
    if (segments.size() != 2)
        return ErrorAnswer(404, "Not found");
    // Handled ahead of the POST check below because inputs are read and reset with other methods;
    // anything but DELETE reads them.
    if (segments[1] == "inputs") {
        if (request.method == "DELETE") {
            context.show->ResetInputStats();
            return Ok();
        }
        return Ok(context.show->InputStats());
    }
    if (request.method != "POST")
        return MethodNotAllowed("POST");
    if (segments[1] == "start") {
        context.show->StartShow();
        return Ok();
    }
    if (segments[1] == "playlist") {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        // A body that is not an object is not refused separately: the name stays empty and the
        // lookup decides the answer.
        const std::string name = body.is_object() ? body.value("name", "") : "";
        const Playlist* playlist = context.content.FindPlaylist(name);
        if (!playlist)
            return ErrorAnswer(404, "No such playlist");
        context.show->PushPlaylist(*playlist);
        return Ok();
    }
    return ErrorAnswer(404, "Not found");
}

HttpServerResponse Control(const ControlContext& context, const HttpServerRequest& request) {
    // A page in a browser may post a form here without asking (a simple cross-origin request); a
    // JSON body, like DELETE, needs the browser to ask first, which this API never allows.
    if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
        // Lowercasing lets "Application/JSON; charset=utf-8" through, and the semicolon in the
        // second test keeps out longer types that merely begin with the same letters.
        const std::string type = platform::ToLowerAscii(request.Header("Content-Type"));
        if (type != "application/json" && !type.starts_with("application/json;"))
            return ErrorAnswer(415, "State-changing requests must have the content type application/json");
    }
    // For /control/faults/7 the segments are "faults" and "7"; the bare prefix leaves none and
    // answers with the status.
    const auto segments = PathSegments(platform::HttpRouter::Below(request.path, Routes::Control));
    if (segments.empty())
        return Ok(context.status());
    if (segments[0] == "faults")
        return FaultsRoute(context, request, segments);
    if (segments[0] == "bus")
        return BusRoute(context, request, segments);
    if (segments[0] == "show")
        return ShowRoute(context, request, segments);
    if (segments[0] == "records" && segments.size() == 1) {
        if (request.method == "DELETE") {
            context.records.Clear();
            return Ok();
        }
        const std::string kind = request.QueryValue("kind");
        if (kind.empty())
            return Ok(context.records.All());
        return Ok(Json(context.records.Get(kind)));
    }
    return ErrorAnswer(404, "Not found");
}

}  // namespace

void AddControlRoutes(platform::HttpRouter& router, const ControlContext& context) {
    // The handler keeps a reference and not a copy, which is why the caller has to keep the
    // context alive.
    router.Add(Routes::Control, [&context](const HttpServerRequest& r) { return Control(context, r); });
}

}  // namespace Lumaro::DevStack

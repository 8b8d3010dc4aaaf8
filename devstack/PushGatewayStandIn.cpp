/*
 * Runs a push gateway on an HTTP server of its own and handles device registration and control
 * requests through a router it is given. Both sides meet in one mutex-guarded Shared state:
 * sending puts numbered events into per-device queues and signals a condition variable, which
 * wakes the stream callbacks that write those events out. A client first gets a token, then
 * subscribes to topics or opens a stream with it. Streams end when the gateway stops, when their
 * device is forgotten or when the device's generation moves on. Registrations are a separate list,
 * so a registered token need not belong to a gateway device.
 */
#include "devstack/PushGatewayStandIn.h"

#include <algorithm>
#include <chrono>
#include <deque>

#include "devstack/ServiceSupport.h"
#include "platform/Crypto.h"
#include "platform/Text.h"
#include "platform/linux/MhdHttpServer.h"

namespace Lumaro::DevStack {

using platform::HttpServerRequest;
using platform::HttpServerResponse;
using Json = nlohmann::ordered_json;

namespace {

struct Event {
    // Numbered per device from 1, so a cursor of 0 means that nothing has been sent yet.
    uint64_t seq;
    std::string data;
};

struct Device {
    std::set<std::string> topics;
    // Sending an event does not remove it. It stays until newer ones push it out, so a stream
    // opened without Last-Event-ID gets the held events again.
    std::deque<Event> queue;  // the last QueueLimit messages
    uint64_t nextSeq = 1;
    // Only moves up: a stream that resumes from an older id does not lower it.
    uint64_t taken = 0;  // the highest id a stream has sent
    int streams = 0;
    // A stream remembers the value from when it was opened and ends once the two differ, so
    // streams opened after a bump are not affected.
    uint64_t generation = 0;  // bumped to end the device's streams
};

// The scheme is matched in any letter case, but the token is returned exactly as sent. A missing
// header, another scheme or "Bearer " with nothing after it gives an empty string, which
// HandleGateway refuses.
std::string Bearer(const HttpServerRequest& request) {
    const std::string header = request.Header("Authorization");
    constexpr std::string_view prefix = "Bearer ";
    if (header.size() <= prefix.size() ||
        platform::ToLowerAscii(header.substr(0, prefix.size())) != "bearer ")
        return {};
    return header.substr(prefix.size());
}

// Up to 12 characters become all stars, since showing eight of them would reveal most of a short
// token. With 13, the first and last four show and five are hidden.
std::string Mask(const std::string& token) {
    return token.size() <= 12 ? std::string(token.size(), '*')
                              : token.substr(0, 4) + "..." + token.substr(token.size() - 4);
}

// The semicolon in the second test lets parameters through, as in "application/json;
// charset=utf-8", but not a longer type name such as "application/jsonx".
bool IsJson(const HttpServerRequest& request) {
    const std::string type = platform::ToLowerAscii(request.Header("Content-Type"));
    return type == "application/json" || type.starts_with("application/json;");
}

}  // namespace

// Held by shared_ptr because each open stream keeps a reference too: the mutex and the device map
// must still exist when a stream is released, whichever goes last.
struct PushGatewayStandIn::Shared {
    std::mutex lock;  // guards everything below
    std::condition_variable changed;
    bool stopping = false;
    std::map<std::string, Device> devices;  // by token
    struct Registration {
        std::string id, token, uid, locale, platform;
    };
    std::vector<Registration> registrations;
    uint64_t nextMessage = 1;
    uint64_t nextRegistration = 1;
    size_t queueLimit = 100;

    // The caller must hold the lock and notify `changed` afterwards. Numbers are not reused when
    // old events drop out: with a limit of 100, the 101st event gets seq 101 and pushes out seq 1.
    void Queue(Device& device, std::string data) {
        device.queue.push_back({device.nextSeq++, std::move(data)});
        while (device.queue.size() > queueLimit)
            device.queue.pop_front();
    }
};

PushGatewayStandIn::PushGatewayStandIn(Records& records, PushGatewayOptions options)
    : mRecords(records), mOptions(options), mShared(std::make_shared<Shared>()) {
    // At least 1, because with a limit of 0 Queue would remove each event right after adding it
    // and no stream would ever see one.
    mShared->queueLimit = std::max<size_t>(1, options.queueLimit);
}

PushGatewayStandIn::~PushGatewayStandIn() {
    Stop();
}

// Does nothing when already running. mServer is set only once the server has started, so after a
// failure BaseUrl stays empty and Start can be called again.
bool PushGatewayStandIn::Start(std::string* error) {
    if (mServer)
        return true;
    {
        // Stop leaves the flag set. Without this reset, streams of a restarted gateway would end
        // right after their first comment.
        std::lock_guard guard(mShared->lock);
        mShared->stopping = false;
    }
    auto server = std::make_unique<platform::linux_impl::MhdHttpServer>();
    platform::HttpServerOptions options;
    options.port = mOptions.port;
    options.threadPerConnection = true;
    // Streams stay quiet up to the keep-alive time; the library must not close them before.
    options.idleTimeoutSeconds = static_cast<unsigned>(mOptions.keepAliveSeconds * 3 + 10);
    options.maxBodyBytes = 64 * 1024;
    std::string reason;
    if (!server->Start(
            options, [this](const HttpServerRequest& r) { return HandleGateway(r); }, &reason)) {
        if (error)
            *error = "push gateway: " + reason;
        return false;
    }
    mServer = std::move(server);
    return true;
}

void PushGatewayStandIn::Stop() {
    {
        // The flag is set and the waiters are woken before the server stops, so that stream
        // callbacks return at once instead of sitting out their keep-alive wait.
        std::lock_guard guard(mShared->lock);
        mShared->stopping = true;
    }
    mShared->changed.notify_all();
    if (mServer)
        mServer->Stop();
    mServer.reset();
}

std::string PushGatewayStandIn::BaseUrl() const {
    return mServer ? "http://127.0.0.1:" + std::to_string(mServer->Port()) : std::string();
}

uint16_t PushGatewayStandIn::Port() const {
    return mServer ? mServer->Port() : 0;
}

// The handlers capture `this`, so the router must not call them after this object is gone. They
// work on the shared state and do not need Start to have run.
void PushGatewayStandIn::AddRoutes(platform::HttpRouter& router) {
    router.Add(Routes::Notify, [this](const HttpServerRequest& r) { return HandleRegistration(r); });
    router.Add(Routes::PushControl, [this](const HttpServerRequest& r) { return HandleControl(r); });
}

// Only "token" works without authorization. The token is checked before the remaining route names,
// so an unknown route answers 401 without a known token and 404 with one.
HttpServerResponse PushGatewayStandIn::HandleGateway(const HttpServerRequest& request) {
    const auto segments = PathSegments(request.path);
    if (segments.size() != 1)
        return ErrorAnswer(404, "Not found");
    const std::string& route = segments[0];
    if (route == "token") {
        if (request.method != "POST")
            return MethodNotAllowed("POST");
        // The shape of a phone push token: long and opaque.
        std::string token = platform::NewGuid() + ":" + platform::NewGuid() + platform::NewGuid();
        token.erase(std::remove(token.begin(), token.end(), '-'), token.end());
        {
            std::lock_guard guard(mShared->lock);
            // Indexing the map creates the device with no topics and an empty queue; from here on
            // the token is accepted.
            mShared->devices[token];
        }
        return JsonAnswer(201, {{"token", token}});
    }
    const std::string token = Bearer(request);
    // Held from the lookup on, because ForgetDevices could otherwise erase the device while
    // `device` still points to it.
    std::unique_lock guard(mShared->lock);
    const auto device = mShared->devices.find(token);
    if (token.empty() || device == mShared->devices.end()) {
        HttpServerResponse refused = ErrorAnswer(401, "Unknown push token");
        refused.headers.emplace_back("WWW-Authenticate", "Bearer");
        return refused;
    }
    if (route == "subscriptions") {
        if (request.method != "POST")
            return MethodNotAllowed("POST");
        // With exceptions off, malformed JSON gives a discarded value that is not an object. The
        // topic then stays empty and the request ends in the 400 below.
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        const std::string topic = body.is_object() ? body.value("topic", std::string()) : std::string();
        // "/topics/" alone is 8 characters, so a size of 8 means that the name is missing.
        if (!topic.starts_with("/topics/") || topic.size() == 8)
            return ErrorAnswer(400, "The body must be {\"topic\": \"/topics/NAME\"}");
        // A set, so subscribing twice still queues one copy of a message. Messages sent to the
        // topic earlier are not added.
        device->second.topics.insert(topic);
        return JsonAnswer(200, {{"type", "success"}, {"topic", topic}});
    }
    if (route != "stream")
        return ErrorAnswer(404, "Not found");
    if (request.method != "GET")
        return MethodNotAllowed("GET");
    // Last-Event-ID "7" continues with seq 8. A missing header, or one that stoull rejects as not
    // a number or too large, starts from the oldest event still held.
    uint64_t cursor = 0;
    const std::string last = request.Header("Last-Event-ID");
    try {
        cursor = last.empty() ? 0 : std::stoull(last);
    } catch (const std::exception&) {
        cursor = 0;
    }
    Device& d = device->second;
    // Paired with the decrement in ~Open; the constructor of Open does not count.
    ++d.streams;
    // Counts the stream as closed once the server lets go of it.
    struct Open {
        Open(std::shared_ptr<Shared> s, std::string t) : shared(std::move(s)), token(std::move(t)) {}
        // A copy would run the destructor once more and count the same stream down twice.
        Open(const Open&) = delete;
        Open& operator=(const Open&) = delete;
        std::shared_ptr<Shared> shared;
        std::string token;
        // Takes the lock, so the last reference must not be released by a thread that already
        // holds it. The device is looked up again by token because ForgetDevices may have erased
        // it in the meantime.
        ~Open() {
            {
                std::lock_guard guard(shared->lock);
                if (auto it = shared->devices.find(token); it != shared->devices.end())
                    --it->second.streams;
            }
            shared->changed.notify_all();
        }
    };
    // Copies of the callback share this one object, so the stream is counted as closed once, when
    // the last copy goes.
    auto open = std::make_shared<Open>(mShared, token);
    guard.unlock();
    mShared->changed.notify_all();

    HttpServerResponse response;
    response.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-store"}};
    const auto keepAlive = std::chrono::duration<double>(mOptions.keepAliveSeconds);
    // Each call fills `out` with one piece of the stream and returns true, or returns false to end
    // it. The cursor and `first` live in the closure and carry over from call to call.
    response.stream = [open, cursor, keepAlive, generation = d.generation,
                       first = true](std::string& out) mutable {
        // Answers without waiting, so the client gets data as soon as the stream opens. A line
        // that begins with a colon is a comment in the event stream format and raises no event.
        if (first) {
            first = false;
            out = ": connected\n\n";
            return true;
        }
        Shared& s = *open->shared;
        std::unique_lock lock(s.lock);
        // The queue is in rising seq order, so the first match is the oldest unsent event. With
        // cursor 2 and a queue of 5, 6, 7 it gives 5, passing over what has dropped out. The
        // pointer holds only while the lock is held.
        const auto next = [&]() -> const Event* {
            const auto it = s.devices.find(open->token);
            if (it == s.devices.end())
                return nullptr;
            for (const Event& e : it->second.queue) {
                if (e.seq > cursor)
                    return &e;
            }
            return nullptr;
        };
        const auto ended = [&] {
            const auto it = s.devices.find(open->token);
            return s.stopping || it == s.devices.end() || it->second.generation != generation;
        };
        // The condition is tested before waiting, so a backlog goes out one event per call without
        // delay. False means that the keep-alive time passed with nothing to send.
        const bool woken = s.changed.wait_for(lock, keepAlive, [&] { return ended() || next() != nullptr; });
        // Tested before the events, so a dropped stream ends even with some left to send; they
        // stay queued for the next stream.
        if (ended())
            return false;
        if (!woken) {
            out = ": keep-alive\n\n";
            return true;
        }
        // Cannot be null here: the wait reported an event or an end, the end is ruled out, and the
        // lock has been held since.
        const Event* e = next();
        cursor = e->seq;
        Device& device = s.devices.at(open->token);
        device.taken = std::max(device.taken, e->seq);
        out = "id: " + std::to_string(e->seq) + "\nevent: message\n";
        // A data line may not hold a line break: each line of the text is a data line of its own.
        size_t start = 0;
        // "a\nb" becomes "data: a" and "data: b", which the client joins again with a line break.
        // Empty text still gives one empty data line.
        while (true) {
            const size_t end = e->data.find('\n', start);
            out +=
                "data: " + e->data.substr(start, end == std::string::npos ? std::string::npos : end - start) +
                "\n";
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        // The blank line ends the event; without it the client would go on collecting fields and
        // not deliver it.
        out += "\n";
        return true;
    };
    return response;
}

// A token takes precedence over a topic. A topic without subscribers is still a success, with a
// count of 0. The message number is used up even when the token is unknown, and it is separate
// from the seq each device gives the event.
std::optional<std::pair<std::string, size_t>> PushGatewayStandIn::Send(const Message& message) {
    std::lock_guard guard(mShared->lock);
    const std::string id = "0:" + std::to_string(mShared->nextMessage++) + "%devstack";
    Json body = {{"message_id", id},
                 {"message_type", "notification"},
                 {"from", message.topic.empty() ? std::string("devstack-push") : message.topic},
                 {"to", message.topic.empty() ? std::string("device") : message.topic},
                 {"priority", message.priority},
                 {"data", message.data}};
    if (message.notification)
        body["notification"] = *message.notification;
    const std::string text = body.dump();
    size_t queued = 0;
    if (!message.token.empty()) {
        const auto it = mShared->devices.find(message.token);
        if (it == mShared->devices.end())
            return std::nullopt;
        mShared->Queue(it->second, text);
        queued = 1;
    } else {
        for (auto& [token, device] : mShared->devices) {
            if (device.topics.contains(message.topic)) {
                mShared->Queue(device, text);
                ++queued;
            }
        }
    }
    mShared->changed.notify_all();
    return std::pair{id, queued};
}

// The text goes out as given, with no JSON check, message id or envelope, so a client can be sent
// data that Send would not produce.
bool PushGatewayStandIn::SendRaw(const std::string& token, const std::string& data) {
    std::lock_guard guard(mShared->lock);
    const auto it = mShared->devices.find(token);
    if (it == mShared->devices.end())
        return false;
    mShared->Queue(it->second, data);
    mShared->changed.notify_all();
    return true;
}

// Returns the number of streams told to end, not yet closed: each device's count falls later, as
// the server releases them. Topics and queues are kept.
size_t PushGatewayStandIn::DropStreams() {
    size_t dropped = 0;
    {
        std::lock_guard guard(mShared->lock);
        for (auto& [token, device] : mShared->devices) {
            dropped += static_cast<size_t>(device.streams);
            ++device.generation;
        }
    }
    mShared->changed.notify_all();
    return dropped;
}

// Open streams end because they no longer find their device. Registrations are left as they are.
void PushGatewayStandIn::ForgetDevices() {
    {
        std::lock_guard guard(mShared->lock);
        mShared->devices.clear();
    }
    mShared->changed.notify_all();
}

// A device with two open streams counts once here but twice in DropStreams.
size_t PushGatewayStandIn::OpenStreams() const {
    std::lock_guard guard(mShared->lock);
    size_t open = 0;
    for (const auto& [token, device] : mShared->devices)
        open += device.streams > 0 ? 1 : 0;
    return open;
}

Json PushGatewayStandIn::Snapshot() const {
    std::lock_guard guard(mShared->lock);
    Json devices = Json::array();
    for (const auto& [token, device] : mShared->devices) {
        devices.push_back({{"token", token},
                           {"topics", device.topics},
                           {"streams", device.streams},
                           {"queued", device.queue.size()},
                           {"taken", device.taken}});
    }
    Json registrations = Json::array();
    for (const auto& r : mShared->registrations)
        registrations.push_back({{"id", r.id},
                                 {"portal_uid", r.uid},
                                 {"token", r.token},
                                 {"locale", r.locale},
                                 {"platform", r.platform}});
    // BaseUrl takes no lock, which matters because the mutex is already held here and is not
    // recursive.
    return {{"gateway", BaseUrl()}, {"devices", devices}, {"registrations", registrations}};
}

HttpServerResponse PushGatewayStandIn::HandleRegistration(const HttpServerRequest& request) {
    const auto segments = PathSegments(platform::HttpRouter::Below(request.path, Routes::Notify));
    if (segments.size() < 2 || segments[0] != "api" || segments[1] != "devices" || segments.size() > 3)
        return ErrorAnswer(404, "Not found");
    // Records::Add takes its own mutex while this one is held. That cannot deadlock, as Records
    // never calls back into this class.
    std::lock_guard guard(mShared->lock);
    auto& list = mShared->registrations;
    if (segments.size() == 3) {
        if (request.method != "DELETE")
            return MethodNotAllowed("DELETE");
        const auto it =
            std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.id == segments[2]; });
        // Recorded before the erase, while `it` can still be compared with the end of the list;
        // failed deletions are recorded too.
        mRecords.Add(RecordKind::PushRegister,
                     {{"method", "DELETE"}, {"id", segments[2]}, {"status", it == list.end() ? 404 : 204}});
        if (it == list.end())
            return ErrorAnswer(404, "No such device registration");
        list.erase(it);
        return HttpServerResponse::Status(204);
    }
    if (request.method == "GET") {
        Json all = Json::array();
        for (const auto& r : list)
            all.push_back({{"id", r.id}, {"portal_uid", r.uid}, {"token", r.token}});
        return JsonAnswer(200, {{"data", all}});
    }
    if (request.method != "POST")
        return MethodNotAllowed("GET, POST");
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    const auto* device =
        body.is_object() && body.contains("device") && body["device"].is_object() ? &body["device"] : nullptr;
    // A field that is missing or not a string reads as empty, so a numeric token is refused just
    // like an absent one.
    const auto field = [&](const char* key) {
        const auto it = device ? device->find(key) : nlohmann::json::const_iterator();
        return device && it != device->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // The id is only tentative: the counter moves after the checks, so a refused request uses up
    // no id.
    Shared::Registration r{std::to_string(mShared->nextRegistration), field("token"), field("portal_uid"),
                           field("locale"), field("platform")};
    if (!device || r.token.empty() || r.platform.empty()) {
        mRecords.Add(RecordKind::PushRegister, {{"method", "POST"}, {"status", 400}});
        return ErrorAnswer(
            400, "The body must be {\"device\": {\"locale\", \"platform\", \"portal_uid\", \"token\"}}");
    }
    ++mShared->nextRegistration;
    // One registration per token: a second one for the same token replaces the first.
    std::erase_if(list, [&](const auto& old) { return old.token == r.token; });
    // The replacement has a new id: registering one token twice gives ids 1 and 2, and a later
    // DELETE of 1 answers 404.
    list.push_back(r);
    mRecords.Add(RecordKind::PushRegister, {{"method", "POST"},
                                            {"id", r.id},
                                            {"status", 201},
                                            {"device",
                                             {{"locale", r.locale},
                                              {"platform", r.platform},
                                              {"portal_uid", r.uid},
                                              {"token", Mask(r.token)}}}});
    return JsonAnswer(201, {{"data", {{"id", r.id}, {"portal_uid", r.uid}, {"token", r.token}}}});
}

// Must not hold the shared lock itself, since Snapshot, Send and the other methods it calls each
// take it.
HttpServerResponse PushGatewayStandIn::HandleControl(const HttpServerRequest& request) {
    const auto segments = PathSegments(platform::HttpRouter::Below(request.path, Routes::PushControl));
    if (segments.empty()) {
        if (request.method != "GET")
            return MethodNotAllowed("GET");
        return JsonAnswer(200, Snapshot());
    }
    if (segments.size() != 1)
        return ErrorAnswer(404, "Not found");
    if (request.method != "POST")
        return MethodNotAllowed("POST");
    // As the rest of the control API: a cross-origin form post cannot reach it.
    if (!IsJson(request))
        return ErrorAnswer(415, "State-changing requests must have the content type application/json");
    // An empty body counts as {}, so "drop" and "forget" can be posted without one, though the
    // content type is still required.
    const auto body = nlohmann::json::parse(request.body.empty() ? "{}" : request.body, nullptr, false);
    if (!body.is_object())
        return ErrorAnswer(400, "The body must be a JSON object");
    const std::string& action = segments[0];
    if (action == "drop")
        return JsonAnswer(200, {{"type", "success"}, {"streams", DropStreams()}});
    if (action == "forget") {
        ForgetDevices();
        return JsonAnswer(200, {{"type", "success"}});
    }
    if (action == "raw") {
        const auto token = body.find("token");
        const auto data = body.find("data");
        if (token == body.end() || !token->is_string() || data == body.end() || !data->is_string())
            return ErrorAnswer(400, "The body must be {\"token\": T, \"data\": text}");
        return SendRaw(token->get<std::string>(), data->get<std::string>())
                   ? JsonAnswer(200, {{"type", "success"}})
                   : ErrorAnswer(404, "No such device");
    }
    if (action != "send")
        return ErrorAnswer(404, "Not found");
    Message message;
    message.topic = body.value("topic", std::string());
    message.token = body.value("token", std::string());
    // The two being equally empty means that both or neither were given; exactly one is allowed.
    if (message.topic.empty() == message.token.empty() ||
        (!message.topic.empty() && !message.topic.starts_with("/topics/")))
        return ErrorAnswer(400, "Name either a \"topic\" (\"/topics/NAME\") or a device \"token\"");
    // When left out, the message keeps its default, an empty object, so "data" is present in what
    // the device receives.
    if (const auto data = body.find("data"); data != body.end()) {
        if (!data->is_object())
            return ErrorAnswer(400, "\"data\" must be an object");
        message.data = *data;
    }
    if (const auto n = body.find("notification"); n != body.end()) {
        if (!n->is_object())
            return ErrorAnswer(400, "\"notification\" must be an object");
        message.notification = *n;
    }
    message.priority = body.value("priority", message.priority);
    // Empty only for an unknown token; a topic nobody subscribed to answers 200 with "devices" 0.
    const auto sent = Send(message);
    if (!sent)
        return ErrorAnswer(404, "No such device");
    return JsonAnswer(200, {{"type", "success"}, {"message_id", sent->first}, {"devices", sent->second}});
}

}  // namespace Lumaro::DevStack

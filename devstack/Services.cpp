/*
 * Answers the devstack's HTTP calls from the data in ServiceContext. AddServiceRoutes ties path
 * prefixes to handlers; a handler checks path and method and, except in Storage, the bearer token,
 * then reads the room or the demo show and adds an entry to context.records. The dispatcher's
 * answer gives a client the base addresses of the other services, and the asset and package
 * manifests carry StorageUrl addresses that lead back to Storage. Token and logout calls go
 * straight to context.tokens.
 */
#include "devstack/Services.h"

#include <optional>

#include "devstack/ServiceSupport.h"
#include "platform/Text.h"

namespace Lumaro::DevStack {

namespace {

using platform::HttpRouter;
using platform::HttpServerRequest;
using platform::HttpServerResponse;
using Json = nlohmann::ordered_json;

// Every service but the token service and the storage wants a valid bearer token.
std::optional<HttpServerResponse> CheckToken(const ServiceContext& context, const HttpServerRequest& request,
                                             TokenService::Caller& caller) {
    caller = context.tokens.Authenticate(request.Header("Authorization"));
    if (caller.result != TokenService::AuthResult::Ok)
        return TokenService::Unauthorized(caller.result);
    return std::nullopt;
}

// Parsing runs with exceptions off, so broken or empty text gives a discarded value rather than a
// throw. Arrays and plain values are turned down too, because the handlers go on to look up keys.
std::optional<Json> ParseJsonObject(const std::string& body) {
    Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

// The first field of that name wins when a form repeats it; a missing field gives an empty string.
std::string FormValue(const std::vector<std::pair<std::string, std::string>>& form, std::string_view name) {
    for (const auto& [key, value] : form)
        if (key == name)
            return value;
    return {};
}

// PUT app/join/CODE with {"id", "nickname", "avatarId"}.
HttpServerResponse Dispatch(const ServiceContext& context, const HttpServerRequest& request) {
    const auto segments = PathSegments(HttpRouter::Below(request.path, Routes::Dispatch));
    if (segments.size() != 3 || segments[0] != "app" || segments[1] != "join")
        return ErrorAnswer(404, "Not found");
    if (request.method != "PUT")
        return MethodNotAllowed("PUT");
    TokenService::Caller caller;
    if (auto refused = CheckToken(context, request, caller))
        return *refused;

    // Decoded only after the path was split, so an encoded slash stays inside the code:
    // "app/join/AB%2F1" still has three segments and gives "AB/1".
    const std::string code = platform::PercentDecode(segments[2]);
    const auto body = ParseJsonObject(request.body);
    Json record = {{"joinCode", code}, {"sub", caller.sub}};
    if (body) {
        record["id"] = body->value("id", "");
        record["nickname"] = body->value("nickname", "");
        // The avatar id is recorded with whatever JSON type it came in, or null when absent. The
        // contains check has to come first, since operator[] on a const object requires the key to
        // exist.
        record["avatarId"] = body->contains("avatarId") ? (*body)["avatarId"] : Json();
    }
    // Captures the record by reference and completes it with the status, so it must be called once
    // per request, as the last step. For a body that is not an object, the record holds just
    // joinCode, sub and status.
    auto answer = [&](int status, HttpServerResponse response) {
        record["status"] = status;
        context.records.Add(RecordKind::Dispatch, record);
        return response;
    };
    if (!body)
        return answer(400, ErrorAnswer(400, "The join body must be a JSON object"));
    // Codes are read off a screen and typed, so letter case does not matter.
    if (!platform::EqualsIgnoreCase(code, context.room.JoinCode()))
        return answer(404, ErrorAnswer(404, "Invalid join code"));

    // The base address is asked for on each request, not when the routes are added, so it may
    // become known after that.
    const std::string base = context.baseUrl();
    Json data = {{"roomId", context.room.Id()},
                 {"appConfig",
                  {{"assetManagerUrl", base + Routes::AssetManager},
                   {"gameRoomUrl", base + Routes::RoomService},
                   {"packageServiceUrl", base + Routes::PackageService}}}};
    if (context.chatPort != 0)
        data["ChatConfig"] = {{"ChatURL", context.chatServer}, {"ChatPort", context.chatPort}};
    return answer(200, JsonAnswer(200, {{"type", "success"}, {"message", ""}, {"data", data}}));
}

// room/ID/join, room/ID, room/ID/users/rmb, room/ID/asset-complete and bus/ID.
HttpServerResponse RoomService(const ServiceContext& context, const HttpServerRequest& request) {
    const auto segments = PathSegments(HttpRouter::Below(request.path, Routes::RoomService));
    if (segments.size() < 2 || segments.size() > 4 || (segments[0] != "room" && segments[0] != "bus"))
        return ErrorAnswer(404, "Not found");
    TokenService::Caller caller;
    if (auto refused = CheckToken(context, request, caller))
        return *refused;
    const std::string roomId = platform::PercentDecode(segments[1]);
    if (roomId != context.room.Id())
        return ErrorAnswer(404, "Unknown room");
    // Joins what follows the room id into one string to compare: "room/ID" gives "",
    // "room/ID/join" gives "join" and "room/ID/users/rmb" gives "users/rmb".
    const std::string action = segments.size() == 2   ? ""
                               : segments.size() == 3 ? segments[2]
                                                      : segments[2] + "/" + segments[3];

    // Must come before the test for an empty action, because "bus/ID" has an empty action as well
    // and would otherwise be answered with the room data.
    if (segments[0] == "bus") {
        if (segments.size() != 2)
            return ErrorAnswer(404, "Not found");
        if (request.method != "GET")
            return MethodNotAllowed("GET");
        context.records.Add(RecordKind::Bus, {{"roomId", roomId}, {"sub", caller.sub}});
        return JsonAnswer(200,
                          {{"type", "success"},
                           {"message", ""},
                           {"data", {{"name", "devstack-bus"}, {"data", {{"TCP", context.busAddress()}}}}}});
    }
    if (action.empty()) {
        if (request.method != "GET")
            return MethodNotAllowed("GET");
        context.records.Add(RecordKind::RoomData, {{"roomId", roomId}, {"sub", caller.sub}});
        return JsonAnswer(200, {{"type", "success"},
                                {"message", ""},
                                {"data", {{"id", roomId}, {"data", context.room.RoomData()}}}});
    }
    // Unknown actions get 404 before the method is looked at, so a 405 from here means that the
    // path itself exists.
    if (action != "join" && action != "users/rmb" && action != "asset-complete")
        return ErrorAnswer(404, "Not found");
    if (request.method != "POST")
        return MethodNotAllowed("POST");
    if (action == "join") {
        // The join body is form-encoded, unlike the two reports below, which are JSON.
        const auto form = platform::ParseQuery(request.body);
        context.records.Add(RecordKind::RoomJoin, {{"roomId", roomId},
                                                   {"sub", caller.sub},
                                                   {"deviceId", FormValue(form, "deviceId")},
                                                   {"nickname", FormValue(form, "nickname")},
                                                   {"version", FormValue(form, "version")}});
        return JsonAnswer(200, {{"type", "success"}, {"message", "Joined room"}});
    }
    const auto body = ParseJsonObject(request.body);
    if (!body)
        return ErrorAnswer(400, "The report must be a JSON object");
    Json record = {{"roomId", roomId}, {"sub", caller.sub}};
    if (action == "users/rmb") {
        // The Json() default keeps the value's own type in the record and stores null for a
        // missing key, so an incomplete report is still recorded and answered with success.
        record["userId"] = body->value("userId", Json());
        record["connected"] = body->value("connected", Json());
        context.records.Add(RecordKind::StatusReport, record);
    } else {
        record["playerId"] = body->value("playerId", Json());
        record["gameInstanceId"] = body->value("gameInstanceId", Json());
        context.records.Add(RecordKind::AssetComplete, record);
    }
    return JsonAnswer(200, {{"type", "success"}, {"message", ""}});
}

// POST assets/ with {"uid": [...]}: the manifest of the known UIDs, in the order asked.
HttpServerResponse AssetManager(const ServiceContext& context, const HttpServerRequest& request) {
    const auto segments = PathSegments(HttpRouter::Below(request.path, Routes::AssetManager));
    if (segments.size() != 1 || segments[0] != "assets")
        return ErrorAnswer(404, "Not found");
    if (request.method != "POST")
        return MethodNotAllowed("POST");
    TokenService::Caller caller;
    if (auto refused = CheckToken(context, request, caller))
        return *refused;
    const auto body = ParseJsonObject(request.body);
    // The order of the tests matters: the key must be known to exist before operator[] reads it
    // from a const object.
    if (!body || !body->contains("uid") || !(*body)["uid"].is_array())
        return ErrorAnswer(400, "The body must be {\"uid\": [...]}");

    const std::string base = context.baseUrl();
    Json data = Json::array();
    Json asked = Json::array();
    size_t unknown = 0;
    for (const auto& uid : (*body)["uid"]) {
        // Recorded before the lookup, so the record shows what was asked for, including unknown
        // UIDs and entries that are not strings.
        asked.push_back(uid);
        // Only strings are looked up, because get<std::string>() throws on other types; anything
        // else counts as unknown.
        const AssetInfo* asset = uid.is_string() ? context.show.FindAsset(uid.get<std::string>()) : nullptr;
        if (!asset) {
            ++unknown;
            continue;
        }
        data.push_back({{"uid", asset->uid},
                        {"assetMD5", asset->md5},
                        {"storageUrl", StorageUrl(base, asset->uid, asset->fileName)},
                        {"etag", asset->etag},
                        {"fileName", asset->fileName}});
    }
    context.records.Add(RecordKind::AssetManifest, {{"uids", asked}, {"sub", caller.sub}});
    // The envelope keys are capitalised here, unlike in the room service's answers. JSON keys are
    // case-sensitive, so the two forms cannot be swapped.
    return JsonAnswer(200,
                      {{"Type", "success"},
                       {"Message", unknown ? std::to_string(unknown) + " unknown asset(s) left out" : ""},
                       {"Data", data}});
}

// GET games/html: the web client, the shared web assets and each game template.
HttpServerResponse PackageService(const ServiceContext& context, const HttpServerRequest& request) {
    const auto segments = PathSegments(HttpRouter::Below(request.path, Routes::PackageService));
    if (segments.size() != 2 || segments[0] != "games" || segments[1] != "html")
        return ErrorAnswer(404, "Not found");
    if (request.method != "GET")
        return MethodNotAllowed("GET");
    TokenService::Caller caller;
    if (auto refused = CheckToken(context, request, caller))
        return *refused;
    const std::string base = context.baseUrl();
    Json manifest = Json::array();
    for (const PackageInfo& package : context.show.packages) {
        manifest.push_back({{"Uid", package.uid},
                            {"DisplayName", package.displayName},
                            {"Name", package.name},
                            {"Url", StorageUrl(base, package.uid, package.name)},
                            {"Md5", package.md5},
                            {"Version", package.version}});
    }
    context.records.Add(RecordKind::TemplateManifest, {{"sub", caller.sub}});
    return JsonAnswer(200, manifest);
}

// GET UID/FILE. Open like a signed storage address: the downloader sends no credential.
HttpServerResponse Storage(const ServiceContext& context, const HttpServerRequest& request) {
    const auto segments = PathSegments(HttpRouter::Below(request.path, Routes::Storage));
    if (request.method != "GET" && request.method != "HEAD")
        return MethodNotAllowed("GET, HEAD");
    if (segments.size() != 2)
        return ErrorAnswer(404, "Not found");
    const std::string uid = platform::PercentDecode(segments[0]);
    const std::string fileName = platform::PercentDecode(segments[1]);
    // Files are looked up in the catalogue, never by joining the request path to a folder.
    if (const PackageInfo* package = context.show.FindPackage(uid); package && package->name == fileName) {
        context.records.Add(RecordKind::Download, {{"uid", uid}, {"fileName", fileName}});
        return HttpServerResponse::File(package->path, "application/zip");
    }
    if (const AssetInfo* asset = context.show.FindAsset(uid); asset && asset->fileName == fileName) {
        context.records.Add(RecordKind::Download, {{"uid", uid}, {"fileName", fileName}});
        HttpServerResponse response = HttpServerResponse::File(asset->path, "image/png");
        // The same value as "etag" in the asset manifest, so a client can compare the download
        // with the manifest entry.
        response.headers.emplace_back("ETag", asset->etag);
        return response;
    }
    return ErrorAnswer(404, "No such file");
}

}  // namespace

// Encodes uid and file name separately and joins them with a plain slash. Storage does the
// reverse: it splits first and then decodes each segment, so "my show.zip" travels as
// "my%20show.zip".
std::string StorageUrl(const std::string& baseUrl, const std::string& uid, const std::string& fileName) {
    return baseUrl + Routes::Storage + "/" + platform::PercentEncode(uid) + "/" +
           platform::PercentEncode(fileName);
}

// The handlers hold a reference to the context, not a copy, so a request sees the context as it is
// at that moment. The Leaderboard, Control and ContentFilter prefixes get no handler here.
void AddServiceRoutes(platform::HttpRouter& router, const ServiceContext& context) {
    const std::string auth = Routes::Auth;
    router.Add(auth + "/token", [&context](const HttpServerRequest& r) { return context.tokens.Token(r); });
    router.Add(auth + "/logout", [&context](const HttpServerRequest& r) { return context.tokens.Logout(r); });
    router.Add(Routes::Dispatch, [&context](const HttpServerRequest& r) { return Dispatch(context, r); });
    router.Add(Routes::RoomService,
               [&context](const HttpServerRequest& r) { return RoomService(context, r); });
    router.Add(Routes::AssetManager,
               [&context](const HttpServerRequest& r) { return AssetManager(context, r); });
    router.Add(Routes::PackageService,
               [&context](const HttpServerRequest& r) { return PackageService(context, r); });
    router.Add(Routes::Storage, [&context](const HttpServerRequest& r) { return Storage(context, r); });
}

}  // namespace Lumaro::DevStack

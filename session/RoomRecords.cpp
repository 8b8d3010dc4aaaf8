/*
 * Reads the JSON answers of the dispatcher, the room service and the message bus into records, and
 * builds two request bodies by hand. The Parse functions are the entry points: converting the
 * outermost record runs its from_json, which reaches the nested records through ReadIgnoreCase and
 * ReadRecord. They then check that the parts the caller needs are there and return nothing if one
 * is missing.
 */
#include "session/RoomRecords.h"

#include "foundation/Config.h"
#include "platform/Json.h"
#include "session/JsonText.h"

namespace Lumaro::Client::Networking {

using platform::Json::FindMember;
using platform::Json::ReadIgnoreCase;

namespace {

// A member holding a record: read when present and not null.
template <class T>
void ReadRecord(const nlohmann::json& j, std::string_view key, std::optional<T>& field) {
    platform::Json::detail::RequireObject(j);
    const nlohmann::json* member = FindMember(j, key, true);
    // An absent or null member leaves the optional as it was, which is empty in a fresh record.
    // The Parse functions below rely on that to tell "not sent" from "sent".
    if (!member || member->is_null())
        return;
    // The record is read into a local first, so an exception halfway through leaves the field
    // without a half-filled record.
    T record;
    platform::Json::GetTo(*member, record);
    field = std::move(record);
}

}  // namespace

// The default is set before any JSON is read, so it survives an answer without "ChatURL" and one
// without "ChatConfig" altogether.
ChatConfig::ChatConfig() : ChatURL(Lumaro::Config::DefaultChatServer()) {}

void from_json(const nlohmann::json& j, AppConfig& r) {
    ReadIgnoreCase(j, "assetManagerUrl", r.AssetManagerUrl);
    ReadIgnoreCase(j, "gameRoomUrl", r.GameRoomUrl);
    ReadIgnoreCase(j, "packageServiceUrl", r.PackageServiceUrl);
}

void from_json(const nlohmann::json& j, ChatConfig& r) {
    ReadIgnoreCase(j, "ChatURL", r.ChatURL);
    ReadIgnoreCase(j, "ChatPort", r.ChatPort);
}

void from_json(const nlohmann::json& j, DispatchData& r) {
    ReadIgnoreCase(j, "roomId", r.RoomId);
    ReadIgnoreCase(j, "appConfig", r.AppConfig);
    ReadIgnoreCase(j, "ChatConfig", r.ChatConfig);
}

void from_json(const nlohmann::json& j, DispatchResponse& r) {
    ReadIgnoreCase(j, "type", r.Type);
    ReadIgnoreCase(j, "message", r.Message);
    ReadRecord(j, "data", r.Data);
}

void from_json(const nlohmann::json& j, RoomData& r) {
    ReadIgnoreCase(j, "name", r.Name);
    ReadIgnoreCase(j, "joincode", r.JoinCode);
    ReadIgnoreCase(j, "resources", r.ResourceData);
}

void from_json(const nlohmann::json& j, RoomListData& r) {
    ReadIgnoreCase(j, "id", r.Id);
    ReadRecord(j, "data", r.Data);
}

void from_json(const nlohmann::json& j, MessageBusData& r) {
    platform::Json::detail::RequireObject(j);
    // Text is stored as it is, and an object is stored as its compact dump, so {"TCP": {"TCP":
    // "h:1"}} gives the string {"TCP":"h:1"}. Any other type, such as the number 5, makes get
    // throw, and ParseBusAnswer then returns nothing.
    const nlohmann::json* tcp = FindMember(j, "TCP", true);
    if (!tcp || tcp->is_null())
        return;
    // A connection string keyed by protocol may come as an object instead of its text.
    r.TCP = tcp->is_object() ? tcp->dump() : tcp->get<std::string>();
}

void from_json(const nlohmann::json& j, MessageBusInfo& r) {
    ReadIgnoreCase(j, "name", r.Name);
    ReadRecord(j, "data", r.Data);
}

void from_json(const nlohmann::json& j, MessageBusResponse& r) {
    ReadIgnoreCase(j, "type", r.Type);
    ReadIgnoreCase(j, "message", r.Message);
    ReadRecord(j, "data", r.Data);
}

std::optional<DispatchData> ParseDispatchAnswer(std::string_view body, std::string* error) {
    std::string reason;
    auto response = platform::Json::Parse<DispatchResponse>(body, &reason);
    if (!response) {
        if (error)
            *error = "the dispatcher answer is not a dispatch response: " + reason;
        return std::nullopt;
    }
    // Data is tested first because the room id is read through it.
    if (!response->Data || response->Data->RoomId.empty()) {
        if (error)
            *error = "the dispatcher answer names no room";
        return std::nullopt;
    }
    // The addresses decide where every later request goes.
    const nlohmann::json parsed = platform::Json::ParseText(body);
    // The record can't show whether "appConfig" was sent, since absent and empty both leave empty
    // strings. The raw JSON is therefore searched for the key; an empty object there is enough to
    // pass.
    const nlohmann::json* data = FindMember(parsed, "data", true);
    if (!data || !FindMember(*data, "appConfig", true)) {
        if (error)
            *error = "the dispatcher answer has no service addresses";
        return std::nullopt;
    }
    return std::move(response->Data);
}

std::optional<RoomData> ParseRoomAnswer(std::string_view body, std::string* error) {
    nlohmann::json parsed = platform::Json::ParseOrDiscarded(body);
    // Unparsable text comes back as a discarded value, and valid JSON such as [] is no object;
    // both end here, before any member is looked up.
    if (parsed.is_discarded() || !parsed.is_object()) {
        if (error)
            *error = "the room answer is not a JSON object";
        return std::nullopt;
    }
    const nlohmann::json* data = FindMember(parsed, "data", true);
    if (!data || !data->is_object()) {
        if (error)
            *error = "the room answer has no room record";
        return std::nullopt;
    }
    // A member of the wrong type throws while the record is read. Catching it here turns it into
    // an absent result with the reason in `error`.
    try {
        RoomListData list;
        platform::Json::GetTo(*data, list);
        // The outer record may be present without the inner one, as in {"data":{"id":"r"}}.
        if (!list.Data) {
            if (error)
                *error = "the room answer has no room data";
            return std::nullopt;
        }
        return std::move(list.Data);
    } catch (const std::exception& e) {
        if (error)
            *error = std::string("the room record does not read: ") + e.what();
        return std::nullopt;
    }
}

std::optional<std::string> ParseBusAnswer(std::string_view body) {
    auto response = platform::Json::Parse<MessageBusResponse>(body);
    // The optionals are tested from the outside in, because each one is reached through the one
    // before it.
    if (!response || !response->Data || !response->Data->Data || !response->Data->Data->TCP)
        return std::nullopt;
    return response->Data->Data->TCP;
}

std::string AssetManifestRequestBody(const std::vector<Data::GameAssetData>& assets) {
    std::string body = "{\"uid\": [ ";
    for (const auto& asset : assets)
        body += JsonQuote(asset.Uid) + ",";
    // Drops the last character, whichever case applies: after assets it is the trailing comma, so
    // "a","b", becomes "a","b". Without assets it is the blank after the bracket, which gives
    // {"uid": [] }.
    body.pop_back();
    return body + "] }";
}

// The state goes out as the quoted words "True" or "False", not as a JSON boolean.
std::string ConnectionStatusBody(const std::string& userId, bool connected) {
    return "{\"userId\": " + JsonQuote(userId) + ", \"connected\": \"" + (connected ? "True" : "False") +
           "\"}";
}

}  // namespace Lumaro::Client::Networking

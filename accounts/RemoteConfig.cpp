/*
 * Loads the portal's configuration groups and keeps them for lookups. Start sends the request,
 * OnAnswer parses the whole body before it touches the stored groups, then marks the component
 * initialized and raises the event. Lookups before that point log an error and give nothing, so
 * users should wait for the event or check IsInitialized. The first living instance is also
 * reachable through a global pointer, which it clears when destroyed.
 */
#include "accounts/RemoteConfig.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "accounts/Portal.h"
#include "platform/Debug.h"
#include "platform/Json.h"

namespace Lumaro {

namespace {

// A plain pointer to the registered instance, which clears it in OnDestroy; it is null while none
// is registered.
RemoteConfig* gInstance = nullptr;

// Each member is a group: an object whose values are texts. Numbers and flags are kept as their
// JSON text, null as the empty text; anything else makes the whole answer unreadable.
std::map<std::string, RemoteConfig::Group> ParseGroups(const std::string& body) {
    const nlohmann::json document = platform::Json::ParseText(body);
    if (!document.is_object())
        throw std::invalid_argument("the configuration is not a JSON object");
    std::map<std::string, RemoteConfig::Group> groups;
    for (auto group = document.begin(); group != document.end(); ++group) {
        if (!group->is_object())
            throw std::invalid_argument("the group '" + group.key() + "' is not an object");
        RemoteConfig::Group values;
        for (auto value = group->begin(); value != group->end(); ++value) {
            // The order of the branches matters. dump would put quotes around a string, and null
            // also counts as primitive and would become the text "null". The number 5 becomes "5"
            // and true becomes "true".
            if (value->is_string())
                values[value.key()] = value->get<std::string>();
            else if (value->is_null())
                values[value.key()] = "";
            else if (value->is_primitive())
                values[value.key()] = value->dump();
            else
                throw std::invalid_argument("the value '" + group.key() + "." + value.key() +
                                            "' is not a text");
        }
        groups[group.key()] = std::move(values);
    }
    return groups;
}

}  // namespace

RemoteConfig* RemoteConfig::Instance() {
    return gInstance;
}

// A further instance leaves the pointer alone and still loads its own groups. It does not take
// over when the first one goes away.
RemoteConfig::RemoteConfig(Client::Networking::Portal& portal) : mPortal(portal) {
    if (!gInstance) {
        gInstance = this;
        mRegistered = true;
    }
}

RemoteConfig::~RemoteConfig() {
    OnDestroy();
}

// May run twice, once by call and once from the destructor: the second run finds mRegistered false
// and leaves the pointer to whoever holds it by then.
void RemoteConfig::OnDestroy() {
    mLifetime.Renew();
    if (mRegistered && gInstance == this)
        gInstance = nullptr;
    mRegistered = false;
}

void RemoteConfig::Start() {
    mPortal.GetRemoteConfiguration(
        "", mLifetime.Bind([this](const platform::HttpResponse* request, bool isSuccess) {
            OnAnswer(request, isSuccess);
        }));
}

// Every failure path logs and returns before mConfig changes, so groups from an earlier load stay
// usable and no event is raised.
void RemoteConfig::OnAnswer(const platform::HttpResponse* request, bool isSuccess) {
    if (!isSuccess || !request) {
        platform::Debug::LogError("RemoteConfig: " + (request ? request->error : std::string("no answer")));
        return;
    }
    std::map<std::string, Group> groups;
    try {
        groups = ParseGroups(request->body);
    } catch (const nlohmann::json::parse_error& e) {
        platform::Debug::LogError("RemoteConfig: the configuration is not JSON (byte " +
                                  std::to_string(e.byte) + ")");
        return;
    } catch (const std::exception& e) {
        platform::Debug::LogError(std::string("RemoteConfig: cannot read the configuration: ") + e.what());
        return;
    }
    // Groups are merged by name: a received group replaces the old one completely, and a group
    // missing from this answer keeps its earlier values.
    for (auto& [name, values] : groups)
        mConfig[name] = std::move(values);
    // Set before the event, so a listener can call GetRemoteConfig at once. The count logged next
    // is still right, because moving the values out leaves the entries in the map.
    mIsInitialized = true;
    platform::Debug::Log("RemoteConfig: received " + std::to_string(groups.size()) + " configuration groups");
    OnRemoteConfigReceived.Raise();
}

// Returns a copy, so a later load does not change a group the caller already holds.
std::optional<RemoteConfig::Group> RemoteConfig::GetRemoteConfig(const std::string& group) const {
    const std::string message = "RemoteConfig: GetRemoteConfig - Couldn't get config for " + group;
    if (!mIsInitialized) {
        platform::Debug::LogError(message + ". Not yet initialized from server.");
        return std::nullopt;
    }
    auto it = mConfig.find(group);
    if (it == mConfig.end()) {
        platform::Debug::LogError(message + ". Key not found in config data.");
        return std::nullopt;
    }
    return it->second;
}

}  // namespace Lumaro

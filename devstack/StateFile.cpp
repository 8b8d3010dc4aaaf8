/*
 * Carries a devstack's identity over a restart as one flat JSON object. LoadState fills the
 * options that are still open, so a value the caller set beforehand wins over the file, and
 * SaveState collects the same values from the running stack. The two share nothing but the key
 * names, so a key renamed in one must be renamed in the other.
 */
#include "devstack/StateFile.h"

#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Json.h"

namespace Lumaro::DevStack {

namespace {

// A field equal to its value-initialised state counts as open: a port of 0 takes a stored 8080,
// while a port already set to 9000 stays 9000.
template <class T>
void Fill(const nlohmann::json& state, const char* key, T& field) {
    if (field == T{})
        platform::Json::Read(state, key, field);
}

}  // namespace

bool LoadState(const std::string& path, DevstackOptions& options, std::string* error) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return true;
    std::string reason;
    const auto text = platform::Files::ReadAll(path, &reason);
    // Failures are thrown so that one handler can put the path before the reason. Fields filled
    // before a throw keep their new values.
    try {
        if (!text)
            throw std::runtime_error(reason);
        const nlohmann::json state = platform::Json::ParseText(*text);
        if (!state.is_object())
            throw std::runtime_error("not a JSON object");
        Fill(state, "httpPort", options.httpPort);
        Fill(state, "busPort", options.busPort);
        Fill(state, "joinCode", options.joinCode);
        Fill(state, "roomId", options.roomId);
        Fill(state, "guestPassword", options.tokens.guestPassword);
        Fill(state, "portalAuthorization", options.portalAuthorization);
        Fill(state, "contentFilterAuthorization", options.contentFilterAuthorization);
        std::string key;
        platform::Json::Read(state, "signingKey", key);
        // A key that is already configured wins, and the stored text is then not even decoded.
        if (options.tokens.signingKey.empty() && !key.empty()) {
            const auto bytes = platform::Base64Decode(key);
            if (!bytes)
                throw std::runtime_error("the signing key is not Base64");
            options.tokens.signingKey = *bytes;
        }
        return true;
    } catch (const std::exception& e) {
        if (error)
            *error = "cannot read the state file " + path + ": " + e.what();
        return false;
    }
}

bool SaveState(const std::string& path, const Devstack& stack, std::string* error) {
    const LocalSettings local = stack.Local();
    const nlohmann::ordered_json state = {
        {"httpPort", stack.HttpPort()},
        {"busPort", stack.BusPort()},
        {"joinCode", stack.JoinCode()},
        {"roomId", stack.RoomId()},
        {"guestPassword", local.guestPassword},
        {"portalAuthorization", local.portalAuthorization},
        {"contentFilterAuthorization", local.contentFilterAuthorization},
        {"signingKey", platform::Base64Encode(stack.SigningKey())},
    };
    std::string reason;
    if (!platform::Files::WriteAllAtomic(path, state.dump(2) + "\n", &reason) ||
        ::chmod(path.c_str(), 0600) != 0) {
        // The reason may be empty, since chmod does not fill it.
        if (error)
            *error = "cannot write the state file " + path + (reason.empty() ? "" : ": " + reason);
        return false;
    }
    return true;
}

}  // namespace Lumaro::DevStack

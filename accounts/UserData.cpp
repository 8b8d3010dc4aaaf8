/*
 * Stores small JSON records per player and label, choosing between two stores by the label.
 * Sign-in labels go to the protected store, all others to the preferences. Reading, checking and
 * deleting also look in the preferences for sign-in labels, since a record may still lie there
 * until loadText moves it.
 */
#include "accounts/UserData.h"

#include <fmt/format.h>

#include "platform/Debug.h"

namespace Lumaro::Client::Users::Data {

std::string UserData::Key(const std::string& label, const std::string& uid) {
    return fmt::format(mKeyFormat, mKeyBase, uid, label);
}

bool UserData::IsProtected(const std::string& label) {
    return label == "Facebook" || label == "Apple";
}

// False means that nothing was written. A refused protected write does not fall back to the
// preferences, which would put the token in the clear.
bool UserData::save(const UserDataStorage& storage, const nlohmann::ordered_json& record,
                    const std::string& label, const std::string& uid) {
    if (uid.empty()) {
        platform::Debug::LogError("UserData.Save: uid is required");
        return false;
    }
    const std::string key = Key(label, uid);
    // By default dump throws on invalid UTF-8; with replace, a bad byte becomes the replacement
    // character and the save goes on. The -1 gives compact text on one line.
    const std::string text = record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (IsProtected(label)) {
        if (!storage.secrets.Set(key, text)) {
            platform::Debug::LogError("UserData.Save: protected storage refused: " + key);
            return false;
        }
    } else {
        storage.preferences.SetString(key, text);
        storage.preferences.Save();
    }
    platform::Debug::Log("UserData.Save: saved data for: " + key);
    return true;
}

std::optional<std::string> UserData::loadText(const UserDataStorage& storage, const std::string& label,
                                              const std::string& uid) {
    const std::string key = Key(label, uid);
    std::optional<std::string> text;
    if (IsProtected(label)) {
        text = storage.secrets.Get(key);
        if (!text && storage.preferences.HasKey(key)) {
            // A sign-in record in the plain store holds a token in the clear: move it.
            text = storage.preferences.GetString(key);
            // The plain copy is deleted only after the protected write succeeded. If that is
            // refused, the text is still returned and the next load tries the move again.
            if (storage.secrets.Set(key, *text)) {
                storage.preferences.DeleteKey(key);
                storage.preferences.Save();
                platform::Debug::Log("UserData.Load: moved to protected storage: " + key);
            }
        }
    } else if (storage.preferences.HasKey(key)) {
        text = storage.preferences.GetString(key);
    }
    if (!text) {
        platform::Debug::Log("UserData.Load: data doesn't exist for: " + key);
        return std::nullopt;
    }
    platform::Debug::Log("UserData.Load: loading data for: " + key);
    return text;
}

// Moves nothing, unlike loadText; it only reports whether either store has the key.
bool UserData::exists(const UserDataStorage& storage, const std::string& label, const std::string& uid) {
    const std::string key = Key(label, uid);
    if (IsProtected(label) && storage.secrets.Get(key))
        return true;
    return storage.preferences.HasKey(key);
}

bool UserData::Delete(const UserDataStorage& storage, const std::string& label, const std::string& uid) {
    const std::string key = Key(label, uid);
    // Both stores are checked, because a plain copy left behind would be moved back into the
    // protected store by the next load.
    const bool inSecrets = IsProtected(label) && storage.secrets.Get(key).has_value();
    const bool inPreferences = storage.preferences.HasKey(key);
    if (!inSecrets && !inPreferences) {
        platform::Debug::LogError("UserData.Delete: data doesn't exist for: " + key);
        return false;
    }
    bool deleted = true;
    if (inSecrets)
        deleted = storage.secrets.Delete(key);
    // The plain copy goes even when the protected store refused, and the result is then still
    // false.
    if (inPreferences) {
        storage.preferences.DeleteKey(key);
        storage.preferences.Save();
    }
    if (!deleted) {
        platform::Debug::LogError("UserData.Delete: protected storage refused: " + key);
        return false;
    }
    platform::Debug::Log("UserData: deleted: " + key);
    return true;
}

void UserData::LogParseFailure(const std::string& key, const std::string& error) {
    // The parser's message may quote the text, which can hold a token: only its kind is logged.
    const bool syntax = error.find("parse_error") != std::string::npos;
    // The JSON library names the kind of exception in its message, as in
    // "[json.exception.parse_error.101]"; anything without that word is logged as a type problem.
    platform::Debug::LogError("UserData.Load: cannot parse the data for: " + key +
                              (syntax ? " (not JSON)" : " (unexpected member types)"));
}

}  // namespace Lumaro::Client::Users::Data

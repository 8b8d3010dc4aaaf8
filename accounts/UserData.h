#pragma once
// The generic store of a user's records: one JSON text per (label, uid) under
// "profile:Data:" + uid + ":" + label. The profile ("Lumaro") lives in the preference store; the
// external sign-in records ("Facebook", "Apple") hold tokens and live in protected storage.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/Json.h"
#include "platform/Preferences.h"
#include "platform/SecretStore.h"

namespace Lumaro::Client::Users::Data {

// The stores the user model keeps its records in; both must outlive every use.
struct UserDataStorage {
    platform::IPreferences& preferences;
    platform::ISecretStore& secrets;
};

class UserData {
public:
    UserData() = delete;

    static constexpr const char* mKeyBase = "profile:Data";
    static constexpr const char* mKeyFormat = "{0}:{1}:{2}";

    static std::string Key(const std::string& label, const std::string& uid);
    // The labels whose records hold secrets.
    static bool IsProtected(const std::string& label);

    // Stores the record's compact JSON under its key; false (logged) for an empty uid or when the
    // store refused it.
    static bool save(const UserDataStorage& storage, const nlohmann::ordered_json& record,
                     const std::string& label, const std::string& uid);
    // The stored JSON text, or none when there is none. A protected record that earlier versions
    // left in the preference store is moved to protected storage on the way.
    static std::optional<std::string> loadText(const UserDataStorage& storage, const std::string& label,
                                               const std::string& uid);
    static bool exists(const UserDataStorage& storage, const std::string& label, const std::string& uid);
    static bool Delete(const UserDataStorage& storage, const std::string& label, const std::string& uid);

    // The record parsed through its from_json; none when missing or when it does not parse (logged).
    template <class T>
    static std::optional<T> load(const UserDataStorage& storage, const std::string& label,
                                 const std::string& uid) {
        auto text = loadText(storage, label, uid);
        if (!text)
            return std::nullopt;
        std::string error;
        auto record = platform::Json::Parse<T>(*text, &error);
        if (!record)
            LogParseFailure(Key(label, uid), error);
        return record;
    }
    template <class T>
    static bool Save(const UserDataStorage& storage, const T& record, const std::string& label,
                     const std::string& uid) {
        nlohmann::ordered_json j;
        to_json(j, record);
        return save(storage, j, label, uid);
    }

private:
    static void LogParseFailure(const std::string& key, const std::string& error);
};

}  // namespace Lumaro::Client::Users::Data

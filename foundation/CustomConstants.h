/*
 * Gives one shared spelling for request field names, status code texts and a few limits, so that
 * the subsystems using them agree on the text. It holds no state and no logic: the constructor is
 * deleted and the members are compile-time constants.
 */
#pragma once
// Field and key names shared by the web requests of several subsystems.

namespace Lumaro {

struct CustomConstants {
    CustomConstants() = delete;

    // These are plain char pointers: put a std::string or std::string_view on one side of a
    // comparison, because == between two pointers compares addresses and not text.
    static constexpr const char* KEY_SCOPE = "scope";
    static constexpr const char* KEY_GRANT_TYPE = "grant_type";
    static constexpr const char* KEY_USERNAME = "username";
    static constexpr const char* KEY_PASSWORD = "password";
    static constexpr const char* KEY_ORIGIN = "origin";
    static constexpr const char* KEY_EXTERNAL_ID = "external_id";
    static constexpr const char* KEY_NICK_ID = "nickname_id";
    static constexpr const char* KEY_NICK_NAME = "nickname";
    static constexpr const char* KEY_NICK_NAME_VERIFICATION = "nickname_verification";
    static constexpr const char* KEY_GENDER = "gender";
    static constexpr const char* KEY_CONFIG = "config_key";
    static constexpr const char* KEY_ADVERTISING_ID = "ad_id";
    static constexpr const char* KEY_ADVERTISING_TYPE = "ad_type";
    static constexpr const char* KEY_DELETED = "deleted";
    static constexpr const char* KEY_PLATFORM = "platform";
    static constexpr const char* KEY_LOCALE = "locale";
    static constexpr const char* KEY_TOKEN = "token";
    static constexpr const char* KEY_AVATAR_ID = "avatar_id";
    static constexpr const char* KEY_DEVICE_ID = "device_id";
    static constexpr const char* KEY_USER_ID = "user_id";
    static constexpr const char* KEY_LOYALTY_SCHEME = "loyalty_scheme";
    // The square brackets belong to the key text, and the second key mixes cases; both must stay
    // as spelled to remain the same key.
    static constexpr const char* KEY_LOYALTY_DATA_NAME = "data[name]";
    static constexpr const char* KEY_LOYALTY_DATA_NUMBER = "data[CardNumber]";
    static constexpr const char* KEY_UNLIMITED_DOWNLOAD_THREADS = "connection:unlimited_threads";
    static constexpr int MAX_SIMULTANEOUS_DOWNLOADS = 3;
    static constexpr int historyToKeep = 3;
    static constexpr const char* SSID_LUMARO = "lumaro";

    // Compared with the status code text of web responses.
    static constexpr const char* RESPONSE_STATUS_SUCCESS_200 = "200";
    // The codes are text, so a numeric status has to be formatted first; "400" does not compare
    // with the integer 400.
    static constexpr const char* RESPONSE_STATUS_BAD_REQUEST_400 = "400";
    static constexpr const char* RESPONSE_STATUS_UNAUTHORIZED_401 = "401";
    static constexpr const char* RESPONSE_STATUS_FORBIDDEN_403 = "403";
    static constexpr const char* RESPONSE_STATUS_CONFLICT_409 = "409";
    static constexpr const char* RESPONSE_STATUS_ALTERNATE_ACTION_410 = "410";
    static constexpr const char* RESPONSE_STATUS_UNPROCESSED_ENTITY_422 = "422";
};

}  // namespace Lumaro

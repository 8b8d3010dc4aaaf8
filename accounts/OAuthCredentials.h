#pragma once
// The OAuth token record of one user, kept in protected storage under "credentials:oauth:" + uid.
#include <chrono>
#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "platform/SecretStore.h"

namespace Lumaro::Client::Authentication {

// Where records live: the protected store, plus the plain store that earlier versions wrote to
// (read only to move records out of it). The clock dates every record.
struct CredentialStorage {
    platform::ISecretStore& secrets;
    platform::IPreferences& preferences;
    const platform::IClock& clock;
};

class OAuthCredentials {
public:
    static constexpr const char* KEY_FORMAT = "{0}:{1}";
    static constexpr const char* KEY_CREDENTIALS = "credentials:oauth";
    static constexpr std::chrono::seconds mPadding{10};

    // The access token with its scheme word ("Bearer " and the token): the "Authorization" value.
    std::string AccessToken;
    std::string TokenType;
    std::string ExpiresIn;  // lifetime in seconds as sent
    std::string RefreshToken;
    std::string Scope;  // space-separated; "user" anywhere in it means a signed-in user

    explicit OAuthCredentials(const platform::IClock& clock = platform::SystemClock::Instance())
        : mClock(&clock) {}

    // Parses a token answer of the token service into a record with "Bearer " in front of the
    // access token and its dates counted from now. Absent (with the reason in `error`) when the
    // text is not a JSON object of the expected member types or carries no access token.
    static std::optional<OAuthCredentials> FromTokenAnswer(std::string_view json,
                                                           const platform::IClock& clock,
                                                           std::string* error = nullptr);

    // Parses ExpiresIn and restarts the age at now.
    void ParseDates();
    std::chrono::duration<double> Age() const;
    double TimeRemaining() const;  // seconds
    bool IsExpired() const;
    bool IsExpiringSoon() const;  // less than mPadding left

    bool HasScope(std::string_view scope) const { return Scope.find(scope) != std::string::npos; }

    // The record's JSON object of its five keys (it holds tokens: never log it).
    nlohmann::ordered_json ToJson() const;

    static std::string StorageKey(const std::string& uid);
    // Stores the record under the uid in protected storage and restarts its age. False when the
    // protected store refused it.
    static bool Save(const CredentialStorage& storage, OAuthCredentials& credentials, const std::string& uid);
    // The record of the uid, moving records of earlier versions into protected storage on the way.
    static std::optional<OAuthCredentials> Load(const CredentialStorage& storage, const std::string& uid);
    static bool Exists(const CredentialStorage& storage, const std::string& uid);

    // The single record of the oldest versions, under these plain keys.
    static constexpr const char* LEGACY_KEYS[] = {"access_token", "expires_in", "scope", "token_type",
                                                  "refresh_token"};

private:
    void EnsureDates() const;

    const platform::IClock* mClock;
    mutable int64_t mExpiresInSeconds = 0;
    mutable std::chrono::seconds mDuration{0};
    mutable std::chrono::system_clock::time_point mTimestamp = std::chrono::system_clock::time_point::min();
};

void from_json(const nlohmann::json& j, OAuthCredentials& c);

// The reason a JSON text did not parse, without quoting the text (it may hold tokens).
std::string DescribeJsonError(const std::exception& e);

}  // namespace Lumaro::Client::Authentication

/*
 * Reads, dates and stores one user's OAuth token record. A token answer enters through
 * FromTokenAnswer, and a stored one through Load, which also moves records out of two older
 * plain-text layouts. Both end in ParseDates, which turns the lifetime text into a duration and
 * starts the age at the clock's present time. Age, TimeRemaining, IsExpired and IsExpiringSoon all
 * measure from that moment.
 */
#include "accounts/OAuthCredentials.h"

#include <fmt/format.h>

#include <charconv>
#include <stdexcept>

#include "platform/Debug.h"
#include "platform/Json.h"

namespace Lumaro::Client::Authentication {

namespace {

// "expires_in" arrives as a JSON number or as a text of digits.
std::string ReadLifetime(const nlohmann::json& value) {
    // The lifetime stays text, as in the stored record: 3600 and "3600" both become "3600". A
    // fraction such as 3599.5 passes here and fails in ParseDates, while a boolean or an object
    // throws and rejects the record.
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number())
        return value.dump();  // a fraction is refused later by ParseDates
    throw std::invalid_argument("\"expires_in\" is neither a number nor a text");
}

// A missing or null member leaves the field as it was, so an answer without a refresh token still
// parses.
void ReadText(const nlohmann::json& j, const char* key, std::string& field) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return;
    field = it->get<std::string>();  // another type throws: the record does not parse
}

}  // namespace

// Other exceptions, such as a member of the wrong type, keep their own message.
std::string DescribeJsonError(const std::exception& e) {
    // A syntax error's text quotes the input around the fault, which may be part of a token.
    if (auto* syntax = dynamic_cast<const nlohmann::json::parse_error*>(&e))
        return "JSON syntax error at byte " + std::to_string(syntax->byte);
    return e.what();
}

// Takes the access token exactly as found. The scheme word is added in FromTokenAnswer, because
// stored records already contain it and would otherwise get it twice.
void from_json(const nlohmann::json& j, OAuthCredentials& c) {
    if (!j.is_object())
        throw std::invalid_argument("a token record must be a JSON object");
    ReadText(j, "access_token", c.AccessToken);
    ReadText(j, "token_type", c.TokenType);
    if (auto it = j.find("expires_in"); it != j.end() && !it->is_null())
        c.ExpiresIn = ReadLifetime(*it);
    ReadText(j, "refresh_token", c.RefreshToken);
    ReadText(j, "scope", c.Scope);
}

// Writes no date, so a stored record does not tell when its lifetime began. The keys must match
// those that from_json reads.
nlohmann::ordered_json OAuthCredentials::ToJson() const {
    return {{"access_token", AccessToken},
            {"token_type", TokenType},
            {"expires_in", ExpiresIn},
            {"refresh_token", RefreshToken},
            {"scope", Scope}};
}

std::optional<OAuthCredentials> OAuthCredentials::FromTokenAnswer(std::string_view json,
                                                                  const platform::IClock& clock,
                                                                  std::string* error) {
    // Parse errors, wrong types and a bad lifetime type all throw and end in the one handler
    // below, so callers see an absent record and no exception.
    try {
        OAuthCredentials record(clock);
        from_json(platform::Json::ParseText(json), record);
        // Must come before the scheme word is added, since the field is never empty after that.
        if (record.AccessToken.empty()) {
            if (error)
                *error = "the answer carries no access token";
            return std::nullopt;
        }
        record.AccessToken = "Bearer " + record.AccessToken;
        record.ParseDates();
        return record;
    } catch (const std::exception& e) {
        if (error)
            *error = DescribeJsonError(e);
        return std::nullopt;
    }
}

void OAuthCredentials::ParseDates() {
    int64_t seconds = 0;
    const char* begin = ExpiresIn.data();
    const char* end = begin + ExpiresIn.size();
    auto [ptr, ec] = std::from_chars(begin, end, seconds);
    // The whole text must be a number: "3600" passes, while "3600s" stops at the s and "3599.5" at
    // the point. A number too large for 64 bits is reported through ec.
    if (ExpiresIn.empty() || ec != std::errc() || ptr != end) {
        platform::Debug::LogError("OAuthCredentials: error parsing credentials expiry duration.");
        // A lifetime of zero makes the record count as expired at once, so an unreadable lifetime
        // leads to a renewal and not to a token used without end.
        seconds = 0;
    }
    mExpiresInSeconds = seconds;
    mDuration = std::chrono::seconds(seconds);
    mTimestamp = mClock->UtcNow();
}

// The minimum time point marks a record that was never dated, such as one filled field by field.
// Its age then starts at the first question about it. ParseDates writes only the mutable members,
// which is why a const record can be dated here.
void OAuthCredentials::EnsureDates() const {
    if (mTimestamp == std::chrono::system_clock::time_point::min())
        const_cast<OAuthCredentials*>(this)->ParseDates();
}

std::chrono::duration<double> OAuthCredentials::Age() const {
    EnsureDates();
    return mClock->UtcNow() - mTimestamp;
}

// Goes below zero after expiry: a lifetime of 3600 at age 3700 gives -100.
double OAuthCredentials::TimeRemaining() const {
    return static_cast<double>(mExpiresInSeconds) - Age().count();
}

bool OAuthCredentials::IsExpired() const {
    return Age() >= mDuration;
}

// With a lifetime of 3600 this is true from age 3590 on. A lifetime of 10 or less is expiring soon
// from the start, a case that Portal::Send has to allow for.
bool OAuthCredentials::IsExpiringSoon() const {
    return Age() + mPadding >= mDuration;
}

// For uid "42" the key is "credentials:oauth:42". Changing the format would leave records already
// stored out of reach.
std::string OAuthCredentials::StorageKey(const std::string& uid) {
    return fmt::format(KEY_FORMAT, KEY_CREDENTIALS, uid);
}

bool OAuthCredentials::Save(const CredentialStorage& storage, OAuthCredentials& credentials,
                            const std::string& uid) {
    bool stored = storage.secrets.Set(StorageKey(uid), credentials.ToJson().dump());
    if (stored) {
        platform::Debug::Log("OAuthCredentials: saved credentials: " + uid);
    } else {
        platform::Debug::LogError("OAuthCredentials: protected storage refused the credentials of: " + uid);
    }
    // Runs even when the store refused the record, so the caller can go on using it in memory.
    credentials.ParseDates();
    return stored;
}

std::optional<OAuthCredentials> OAuthCredentials::Load(const CredentialStorage& storage,
                                                       const std::string& uid) {
    platform::IPreferences& plain = storage.preferences;
    std::optional<OAuthCredentials> record;
    // The oldest layout holds one record without a uid, so it goes to whichever uid is loaded
    // first. It is looked at before the protected store, and saving it replaces a record already
    // there under that uid.
    if (plain.HasKey(LEGACY_KEYS[0])) {
        platform::Debug::Log("OAuthCredentials: loading old credentials scheme...");
        OAuthCredentials legacy(storage.clock);
        legacy.AccessToken = plain.GetString("access_token");
        legacy.ExpiresIn = plain.GetString("expires_in");
        legacy.Scope = plain.GetString("scope");
        legacy.TokenType = plain.GetString("token_type");
        legacy.RefreshToken = plain.GetString("refresh_token");
        // The plain copy goes only once the protected one is in place, so a refusing store
        // loses nothing.
        if (Save(storage, legacy, uid)) {
            for (const char* key : LEGACY_KEYS)
                plain.DeleteKey(key);
            plain.Save();
        }
        // The record is handed out even if the store refused it. The plain copy then remains, and
        // the next Load tries the move again.
        record = std::move(legacy);
    } else {
        platform::Debug::Log("OAuthCredentials: loading credentials...");
        const std::string key = StorageKey(uid);
        std::optional<std::string> text = storage.secrets.Get(key);
        bool fromPlainStore = false;
        // The plain store is asked only when the protected one has nothing, so a leftover plain
        // copy cannot replace a newer record.
        if (!text && plain.HasKey(key)) {
            text = plain.GetString(key);
            fromPlainStore = true;
        }
        if (text) {
            try {
                OAuthCredentials parsed(storage.clock);
                from_json(platform::Json::ParseText(*text), parsed);
                record = std::move(parsed);
            } catch (const std::exception& e) {
                platform::Debug::LogException("OAuthCredentials: stored credentials do not parse: " +
                                              DescribeJsonError(e));
            }
        }
        // Three outcomes: a parsed record that was stored loses its plain copy, a parsed one that
        // was refused keeps it for another try, and an unreadable one is deleted.
        if (fromPlainStore) {
            // Earlier versions kept the record in the plain store: it moves to protected storage.
            if (record && Save(storage, *record, uid)) {
                plain.DeleteKey(key);
                plain.Save();
            } else if (!record) {
                plain.DeleteKey(key);  // unreadable either way
                plain.Save();
            }
        }
        platform::Debug::Log("OAuthCredentials: loaded credentials");
        if (!record) {
            platform::Debug::Log("OAuthCredentials: failed to load credentials for uid: " + uid);
            return std::nullopt;
        }
    }
    // The lifetime counts from this load, since the stored text holds no date.
    record->ParseDates();
    return record;
}

// Looks in the same three places as Load but parses nothing, so it can be true for a record that
// Load then fails to read.
bool OAuthCredentials::Exists(const CredentialStorage& storage, const std::string& uid) {
    const std::string key = StorageKey(uid);
    return storage.secrets.Get(key).has_value() || storage.preferences.HasKey(key) ||
           storage.preferences.HasKey(LEGACY_KEYS[0]);
}

}  // namespace Lumaro::Client::Authentication

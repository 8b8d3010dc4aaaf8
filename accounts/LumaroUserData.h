#pragma once
// The player's profile as this device knows it, kept in step with the portal's copy: each side
// carries an "updated_at" time and the newer side wins, except at sign-in, where the portal's copy
// always wins. Stored as JSON under "profile:Data:" + uid + ":Lumaro".
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/ProfileDates.h"
#include "accounts/UserData.h"
#include "accounts/WebRequest.h"
#include "foundation/Event.h"
#include "platform/Clock.h"

namespace Lumaro::Client::Networking {
class Portal;
}

namespace Lumaro::Client::Users::Data {

// The profile's fields, in serialisation order. Texts the portal may leave unset are optional:
// for the registration test an empty text still counts as set.
struct LumaroUserFields {
    std::string Uid;
    std::string DeviceId;
    std::optional<std::string> Email;
    std::optional<int> AvatarId;
    std::optional<int> NicknameId;
    std::string CreatedAt = ProfileDates::MIN_DATE;
    std::string UpdatedAt = ProfileDates::MIN_DATE;
    std::optional<std::string> Nickname;
    std::optional<std::string> AvatarUrl;
    std::optional<std::string> Gender;
    std::optional<std::string> BirthDate;
    std::optional<std::string> PostalCode;
    std::optional<std::string> Firstname;
    std::optional<std::string> Lastname;
    bool ReceiveEmails = false;
    bool HasExtendedProfile = false;
    std::optional<std::string> NicknameVerification;
};

// Reading is forgiving where the portal's texts are: a date or birth date that does not read as
// one is treated as absent (the minimum date, no birth date). Other members of the wrong type make
// the record fail to parse.
void to_json(nlohmann::ordered_json& j, const LumaroUserFields& d);
void from_json(const nlohmann::json& j, LumaroUserFields& d);

class LumaroUserData : public LumaroUserFields, public std::enable_shared_from_this<LumaroUserData> {
public:
    static constexpr const char* mDataLabel = "Lumaro";

    // Field names, equal to their JSON keys.
    static constexpr const char* UID = "uid";
    static constexpr const char* DEVICE_ID = "device_id";
    static constexpr const char* EMAIL = "email";
    static constexpr const char* CREATED_AT = "created_at";
    static constexpr const char* UPDATED_AT = "updated_at";
    static constexpr const char* AVATAR_ID = "avatar_id";
    static constexpr const char* NICKNAME_ID = "nickname_id";
    static constexpr const char* NICKNAME = "nickname";
    static constexpr const char* AVATAR_URL = "avatar_url";
    static constexpr const char* GENDER = "gender";
    static constexpr const char* FIRSTNAME = "first_name";
    static constexpr const char* LASTNAME = "last_name";
    static constexpr const char* BIRTHDATE = "birthdate";
    static constexpr const char* POSTAL_CODE = "postal_code";
    static constexpr const char* RECEIVE_EMAILS = "receive_emails";
    static constexpr const char* HAS_EXTENDED_PROFILE = "has_extended_profile";
    static constexpr const char* NICKNAME_VERIFICATION = "nickname_verification";

    using SyncCallback = std::function<void(bool success)>;

    // `clock` dates every change; it must outlive the record.
    explicit LumaroUserData(const platform::IClock& clock = platform::SystemClock::Instance())
        : mClock(&clock) {}
    LumaroUserData(const LumaroUserFields& fields, const platform::IClock& clock)
        : LumaroUserFields(fields), mClock(&clock) {}
    // Copies take the fields only; subscribers stay with the original.
    LumaroUserData(const LumaroUserData& other)
        : LumaroUserFields(other), std::enable_shared_from_this<LumaroUserData>(), mClock(other.mClock) {}
    LumaroUserData& operator=(const LumaroUserData& other) {
        LumaroUserFields::operator=(other);
        mClock = other.mClock;
        return *this;
    }

    // (field, value as text): raised by every accepted Set.
    Event<const std::string&, const std::string&> FieldChanged;

    // Accepts "avatar_id" and "nickname_id".
    void Set(std::string_view field, int value, bool updateTimeStamp);
    // Accepts every key except "uid", "device_id", "email", "created_at" and "updated_at". The two
    // flags read "True"/"False" in any case; "nickname_id" takes none for an empty text; a number
    // field or flag whose text does not read as one is refused (logged) and left as it was.
    void Set(std::string_view field, const std::string& value, bool updateTimeStamp);

    // The fields the portal takes, in its order; with skipEmptyFields empty and unset values are
    // left out (the two flags always have one).
    Networking::FormFields GetPostData(bool skipEmptyFields) const;

    // Brings this record and the portal's copy in step (see the class comment). The record must be
    // owned by a shared_ptr; when it is gone before the answer arrives the callback gets false.
    void Sync(Networking::Portal& portal, const UserDataStorage& storage, SyncCallback callback,
              bool isLogin);

    bool Save(const UserDataStorage& storage) const;
    static std::optional<LumaroUserData> Load(const UserDataStorage& storage, const std::string& uid,
                                              const platform::IClock& clock);
    static bool Exists(const UserDataStorage& storage, const std::string& uid);

    // "updated_at" as an instant; the minimum date when it does not read as a date.
    Instant GetUpdatedAt() const;
    // Indented JSON.
    std::string ToString() const;

    // Takes the portal's copy of every field but the uid and the device id.
    void CopyFromPortal(const LumaroUserFields& portal);

private:
    void Touch(bool updateTimeStamp);
    void OnProfileAnswer(const platform::HttpResponse* request, bool isSuccess, Networking::Portal& portal,
                         const UserDataStorage& storage, const SyncCallback& callback, bool isLogin);

    const platform::IClock* mClock;
};

}  // namespace Lumaro::Client::Users::Data

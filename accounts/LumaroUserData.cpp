/*
 * Turns a user profile into JSON and back, edits it by field name, stores it under its uid and
 * reconciles it with the portal. Set changes a member, can move UpdatedAt through Touch and raises
 * FieldChanged. Sync fetches the portal's profile, and OnProfileAnswer compares the two UpdatedAt
 * times to decide which side replaces the other. A user must be owned by a shared_ptr before Sync,
 * which keeps only a weak reference while the request runs.
 */
#include "accounts/LumaroUserData.h"

#include <charconv>

#include "accounts/Portal.h"
#include "platform/Debug.h"
#include "platform/Text.h"

namespace Lumaro::Client::Users::Data {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

template <class T>
OrderedJson Optional(const std::optional<T>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// A missing key leaves the field as it was and null clears it. A value of the wrong JSON type
// makes get throw, unlike the date readers below, which fall back.
template <class T>
void ReadOptional(const Json& j, const char* key, std::optional<T>& field) {
    auto it = j.find(key);
    if (it == j.end())
        return;
    if (it->is_null()) {
        field.reset();
        return;
    }
    field = it->get<T>();
}

// A text member that has to read as a date; anything else is treated as absent.
std::string ReadDate(const Json& j, const char* key) {
    // A missing or null date gives MIN_DATE silently; text that does not parse, or another JSON
    // type, gives it with a warning. One bad date therefore does not cost the whole profile.
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return ProfileDates::MIN_DATE;
    if (it->is_string()) {
        std::string text = it->get<std::string>();
        if (ProfileDates::Parse(text))
            return text;
    }
    platform::Debug::LogWarning(std::string("LumaroUserData: '") + key +
                                "' is not a date, treated as absent");
    return ProfileDates::MIN_DATE;
}

std::optional<std::string> ReadBirthDate(const Json& j) {
    auto it = j.find(LumaroUserData::BIRTHDATE);
    if (it == j.end() || it->is_null())
        return std::nullopt;
    if (it->is_string()) {
        std::string text = it->get<std::string>();
        // The empty text is how the forms say "not given"; it stays as it is.
        if (text.empty() || ProfileDates::ParseCalendarDate(text))
            return text;
    }
    platform::Debug::LogWarning("LumaroUserData: 'birthdate' is not a date, treated as absent");
    return std::nullopt;
}

// from_chars has to consume the whole text: "12a" stops at the a and is refused, as are an empty
// text, a leading space or plus sign, and a number too large for int. "-1" is accepted.
std::optional<int> ParseInt(std::string_view text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Ignoring case lets it read back the "True" and "False" that BoolText writes; "1" or an empty
// text is neither, and Set refuses it.
std::optional<bool> ParseBool(std::string_view text) {
    if (platform::EqualsIgnoreCase(text, "true"))
        return true;
    if (platform::EqualsIgnoreCase(text, "false"))
        return false;
    return std::nullopt;
}

const char* BoolText(bool value) {
    return value ? "True" : "False";
}

void NoSuchField(std::string_view field) {
    platform::Debug::Log("LumaroUserData: no such field '" + std::string(field) + "'");
}

}  // namespace

void to_json(OrderedJson& j, const LumaroUserFields& d) {
    j = OrderedJson{{"uid", d.Uid},
                    {"device_id", d.DeviceId},
                    {"email", Optional(d.Email)},
                    {"avatar_id", Optional(d.AvatarId)},
                    {"nickname_id", Optional(d.NicknameId)},
                    {"created_at", d.CreatedAt},
                    {"updated_at", d.UpdatedAt},
                    {"nickname", Optional(d.Nickname)},
                    {"avatar_url", Optional(d.AvatarUrl)},
                    {"gender", Optional(d.Gender)},
                    {"birthdate", Optional(d.BirthDate)},
                    {"postal_code", Optional(d.PostalCode)},
                    {"first_name", Optional(d.Firstname)},
                    {"last_name", Optional(d.Lastname)},
                    {"receive_emails", d.ReceiveEmails},
                    {"has_extended_profile", d.HasExtendedProfile},
                    {"nickname_verification", Optional(d.NicknameVerification)}};
}

void from_json(const Json& j, LumaroUserFields& d) {
    // find on a non-object returns end(), so without this check an answer such as [] could read as
    // a profile whose optional fields are absent, and a login sync could copy that over the local
    // one.
    if (!j.is_object())
        throw std::invalid_argument("a profile must be a JSON object");
    platform::Json::Read(j, "uid", d.Uid);
    platform::Json::Read(j, "device_id", d.DeviceId);
    ReadOptional(j, "email", d.Email);
    ReadOptional(j, "avatar_id", d.AvatarId);
    ReadOptional(j, "nickname_id", d.NicknameId);
    d.CreatedAt = ReadDate(j, "created_at");
    d.UpdatedAt = ReadDate(j, "updated_at");
    ReadOptional(j, "nickname", d.Nickname);
    ReadOptional(j, "avatar_url", d.AvatarUrl);
    ReadOptional(j, "gender", d.Gender);
    d.BirthDate = ReadBirthDate(j);
    ReadOptional(j, "postal_code", d.PostalCode);
    ReadOptional(j, "first_name", d.Firstname);
    ReadOptional(j, "last_name", d.Lastname);
    platform::Json::Read(j, "receive_emails", d.ReceiveEmails);
    platform::Json::Read(j, "has_extended_profile", d.HasExtendedProfile);
    ReadOptional(j, "nickname_verification", d.NicknameVerification);
}

// UpdatedAt decides the direction of a later Sync, so an edit made with updateTimeStamp false does
// not by itself make the local profile count as newer.
void LumaroUserData::Touch(bool updateTimeStamp) {
    if (updateTimeStamp)
        UpdatedAt = ProfileDates::Format(mClock->UtcNow());
}

void LumaroUserData::Set(std::string_view field, int value, bool updateTimeStamp) {
    std::optional<int>* target = field == AVATAR_ID     ? &AvatarId
                                 : field == NICKNAME_ID ? &NicknameId
                                                        : nullptr;
    if (target)
        *target = value;
    else
        NoSuchField(field);
    Touch(updateTimeStamp);
    // Raised after the member and the time stamp are set, so a listener that reads the object sees
    // its new state.
    if (target)
        FieldChanged.Raise(std::string(field), std::to_string(value));
}

// Text fields take the value as given, while flags and ids have to parse first. Uid, DeviceId,
// Email and CreatedAt are in neither group and cannot be changed by name.
void LumaroUserData::Set(std::string_view field, const std::string& value, bool updateTimeStamp) {
    // Each refusal returns through this before Touch and FieldChanged, leaving the object
    // unchanged; "12a" for AVATAR_ID ends here.
    auto refuse = [&] {
        platform::Debug::LogWarning("LumaroUserData: refused '" + value + "' for '" + std::string(field) +
                                    "'");
    };
    std::optional<std::string>* text = field == NICKNAME                ? &Nickname
                                       : field == AVATAR_URL            ? &AvatarUrl
                                       : field == GENDER                ? &Gender
                                       : field == BIRTHDATE             ? &BirthDate
                                       : field == POSTAL_CODE           ? &PostalCode
                                       : field == FIRSTNAME             ? &Firstname
                                       : field == LASTNAME              ? &Lastname
                                       : field == NICKNAME_VERIFICATION ? &NicknameVerification
                                                                        : nullptr;
    bool listed = true;
    if (text) {
        *text = value;
    } else if (field == RECEIVE_EMAILS || field == HAS_EXTENDED_PROFILE) {
        auto flag = ParseBool(value);
        if (!flag)
            return refuse();
        (field == RECEIVE_EMAILS ? ReceiveEmails : HasExtendedProfile) = *flag;
    } else if (field == NICKNAME_ID) {
        // An empty text clears the nickname id. The avatar id has no such case, so there an empty
        // text fails in ParseInt and is refused.
        if (value.empty()) {
            NicknameId.reset();
        } else {
            auto id = ParseInt(value);
            if (!id)
                return refuse();
            NicknameId = *id;
        }
    } else if (field == AVATAR_ID) {
        auto id = ParseInt(value);
        if (!id)
            return refuse();
        AvatarId = *id;
    } else {
        listed = false;
        NoSuchField(field);
    }
    Touch(updateTimeStamp);
    if (listed)
        FieldChanged.Raise(std::string(field), value);
}

// Unset and empty values both become "", and skipEmptyFields drops them from the form. The two
// flags are "True" or "False", so they are sent either way.
Networking::FormFields LumaroUserData::GetPostData(bool skipEmptyFields) const {
    auto text = [](const std::optional<std::string>& v) { return v.value_or(std::string{}); };
    auto number = [](const std::optional<int>& v) { return v ? std::to_string(*v) : std::string{}; };
    Networking::FormFields fields{{AVATAR_ID, number(AvatarId)},
                                  {NICKNAME_ID, number(NicknameId)},
                                  {NICKNAME, text(Nickname)},
                                  {AVATAR_URL, text(AvatarUrl)},
                                  {GENDER, text(Gender)},
                                  {BIRTHDATE, text(BirthDate)},
                                  {POSTAL_CODE, text(PostalCode)},
                                  {FIRSTNAME, text(Firstname)},
                                  {LASTNAME, text(Lastname)},
                                  {RECEIVE_EMAILS, BoolText(ReceiveEmails)},
                                  {HAS_EXTENDED_PROFILE, BoolText(HasExtendedProfile)},
                                  {NICKNAME_VERIFICATION, text(NicknameVerification)}};
    if (skipEmptyFields)
        std::erase_if(fields, [](const auto& f) { return f.second.empty(); });
    return fields;
}

// Uid and DeviceId stay local; Uid is the key that Save uses. Members are assigned directly, so
// FieldChanged is not raised, and taking over the portal's UpdatedAt instead of calling Touch lets
// the next comparison come out equal until one side changes.
void LumaroUserData::CopyFromPortal(const LumaroUserFields& portal) {
    AvatarId = portal.AvatarId;
    // From the portal, -1 also means no nickname id and becomes unset. An optional that is already
    // unset does not equal -1 and is copied as it is.
    NicknameId = portal.NicknameId == -1 ? std::nullopt : portal.NicknameId;
    CreatedAt = portal.CreatedAt;
    UpdatedAt = portal.UpdatedAt;
    AvatarUrl = portal.AvatarUrl;
    Nickname = portal.Nickname;
    Gender = portal.Gender;
    BirthDate = portal.BirthDate;
    PostalCode = portal.PostalCode;
    Firstname = portal.Firstname;
    Lastname = portal.Lastname;
    ReceiveEmails = portal.ReceiveEmails;
    HasExtendedProfile = portal.HasExtendedProfile;
    NicknameVerification = portal.NicknameVerification;
    Email = portal.Email;
}

// The answer may arrive after this user was unloaded, so the lambda holds a weak reference and
// reports false once it has expired; without an owning shared_ptr it is expired from the start.
// The storage is copied for the wait, but the portal is kept as a plain pointer and must outlive
// the request.
void LumaroUserData::Sync(Networking::Portal& portal, const UserDataStorage& storage, SyncCallback callback,
                          bool isLogin) {
    platform::Debug::Log("LumaroUserData.Sync: " + ToString());
    platform::Debug::Log("LumaroUserData: getting data from Portal...");
    std::weak_ptr<LumaroUserData> weak = weak_from_this();
    Networking::Portal* portalPtr = &portal;
    UserDataStorage stores = storage;
    portal.GetProfileDataAsync([weak, portalPtr, stores, callback = std::move(callback), isLogin](
                                   const platform::HttpResponse* request, bool isSuccess) {
        auto self = weak.lock();
        if (!self) {
            platform::Debug::LogWarning("LumaroUserData: profile answer arrived for a user no longer loaded");
            if (callback)
                callback(false);
            return;
        }
        self->OnProfileAnswer(request, isSuccess, *portalPtr, stores, callback, isLogin);
    });
}

void LumaroUserData::OnProfileAnswer(const platform::HttpResponse* request, bool isSuccess,
                                     Networking::Portal& portal, const UserDataStorage& storage,
                                     const SyncCallback& callback, bool isLogin) {
    // Stays empty after a failed request, a missing answer or an unreadable body, so one check
    // covers these failures before anything local is changed.
    std::optional<LumaroUserFields> remote;
    std::string error = request ? request->error : std::string("no answer");
    if (isSuccess && request) {
        std::string parseError;
        remote = platform::Json::Parse<LumaroUserFields>(request->body, &parseError);
        if (!remote)
            error = "the profile does not parse: " + parseError;
    }
    if (!remote) {
        platform::Debug::LogWarning("LumaroUserData: get profile data failed with error: " + error);
        Networking::Portal::PrintWebRequestResponseHeaders(request);
        if (callback)
            callback(false);
        return;
    }

    platform::Debug::Log("LumaroUserData: debug info - updated_at LOCAL: " + UpdatedAt +
                         ", PORTAL: " + remote->UpdatedAt);
    const Instant local = GetUpdatedAt();
    // Wrapping the remote fields lets both sides use GetUpdatedAt, so instants are compared, not
    // texts, with the same fallback.
    const Instant fromPortal = LumaroUserData(*remote, *mClock).GetUpdatedAt();
    // With local at 10:00 and the portal at 09:00, a login still copies the portal's profile over
    // the local one, while an ordinary sync takes the next branch and uploads the local one. Equal
    // times change nothing outside a login.
    if (isLogin || fromPortal > local) {
        CopyFromPortal(*remote);
        Save(storage);
        platform::Debug::Log("LumaroUserData: successfully updated local data from Portal.");
    } else if (local > fromPortal) {
        platform::Debug::Log("LumaroUserData: local profile data is more recent... updating Portal.");
        portal.SetProfileDataAsync(GetPostData(true), [](const platform::HttpResponse* answer, bool ok) {
            if (ok) {
                platform::Debug::Log("LumaroUserData: successfully updated Portal data.");
            } else {
                platform::Debug::LogWarning("LumaroUserData: error updating Portal data: " +
                                            (answer ? answer->error : std::string("nothing to send")));
                Networking::Portal::PrintWebRequestResponseHeaders(answer);
            }
        });
    } else {
        platform::Debug::Log("LumaroUserData: in sync with Portal.");
    }
    // True means that the portal's profile was read. It does not wait for an upload started above,
    // whose failure is only logged.
    if (callback)
        callback(true);
}

// The label and the uid together name the record; Load and Exists must use the same pair to find
// it.
bool LumaroUserData::Save(const UserDataStorage& storage) const {
    return UserData::Save<LumaroUserFields>(storage, *this, mDataLabel, Uid);
}

// The result is empty when no profile could be loaded for the uid. A loaded profile goes on using
// the clock in Touch, so the clock must outlive it.
std::optional<LumaroUserData> LumaroUserData::Load(const UserDataStorage& storage, const std::string& uid,
                                                   const platform::IClock& clock) {
    auto fields = UserData::load<LumaroUserFields>(storage, mDataLabel, uid);
    if (!fields)
        return std::nullopt;
    return LumaroUserData(*fields, clock);
}

bool LumaroUserData::Exists(const UserDataStorage& storage, const std::string& uid) {
    return UserData::exists(storage, mDataLabel, uid);
}

// Text that does not parse counts as MIN_DATE. That constant must itself parse, because its result
// is dereferenced without a check.
Instant LumaroUserData::GetUpdatedAt() const {
    if (auto instant = ProfileDates::Parse(UpdatedAt))
        return *instant;
    return *ProfileDates::Parse(ProfileDates::MIN_DATE);
}

// The replace handler writes U+FFFD for invalid UTF-8, where the default would throw, so a damaged
// nickname cannot stop Sync at its first log line.
std::string LumaroUserData::ToString() const {
    OrderedJson j;
    to_json(j, static_cast<const LumaroUserFields&>(*this));
    return j.dump(4, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace Lumaro::Client::Users::Data

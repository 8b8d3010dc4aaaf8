/*
 * Keeps one player's profile, tokens and portal answers in memory and writes each edit through to
 * storage. An edit sets the field in mData, saves the record and, for nickname and avatar, raises
 * the manager's matching event. The name to show depends on the custom name, its verification code
 * and the list id together, with the list name cached in mNicknameFromId. Portal answers come back
 * through callbacks that hold the user weakly, since it may be unloaded meanwhile; this needs a
 * user owned by a shared_ptr.
 */
#include "accounts/User.h"

#include <locale.h>
#include <clocale>
#include <cwctype>

#include "accounts/Portal.h"
#include "accounts/UserManager.h"
#include "foundation/Config.h"
#include "platform/Debug.h"

namespace Lumaro::Client::Users {

using Authentication::OAuthCredentials;
using Data::LumaroUserData;

namespace {

// Upper case as the invariant culture writes it: every letter the character tables know, not
// only ASCII. Invalid UTF-8 bytes pass through unchanged.
std::string ToUpperInvariant(const std::string& text) {
    // Made once and kept for the life of the process. If the locale cannot be had, letters beyond
    // ASCII stay as they are and a to z are still raised.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte tells the length of the sequence: 110xxxxx starts two bytes, 1110xxxx
        // three, 11110xxx four. A stray continuation byte gives 0 and is copied as it is, as is a
        // lead byte whose sequence would run past the end.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) {
            out.push_back(text[i++]);
            continue;
        }
        // The mask keeps the payload bits of the lead byte, and each further byte adds six. For
        // "é", the bytes C3 A9, the mask is 1F: C3 gives 3, and 3 << 6 | 29 gives E9. Its upper
        // case C9 is written back as C3 89.
        char32_t code = length == 1 ? c : c & (0xFF >> (length + 1));
        bool valid = true;
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                valid = false;
            code = (code << 6) | (next & 0x3F);
        }
        // Only the lead byte is copied, so a good character right after it is still read: C3
        // followed by "a" becomes C3 "A".
        if (!valid) {
            out.push_back(text[i++]);
            continue;
        }
        if (length == 1) {
            code = (code >= 'a' && code <= 'z') ? code - 32 : code;
        } else if (utf8 != static_cast<locale_t>(0)) {
            code = static_cast<char32_t>(towupper_l(static_cast<wint_t>(code), utf8));
        }
        // The output length follows the new code, not the input, because an upper-case letter can
        // need a different number of bytes than its lower-case form. The input index still moves
        // on by the old length.
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
        i += length;
    }
    return out;
}

}  // namespace

// Needs the manager's storages, clock and events to be ready, as all of them are used here.
// Missing credentials are no error: the user simply counts as not logged in.
User::User(UserManager& manager, std::string uid) : mManager(manager) {
    if (OAuthCredentials::Exists(manager.mCredentialStorage, uid)) {
        mCredentials = OAuthCredentials::Load(manager.mCredentialStorage, uid);
    } else {
        platform::Debug::LogWarning("User: no existing credentials for: " + uid);
    }

    std::optional<LumaroUserData> loaded;
    if (LumaroUserData::Exists(manager.mStorage, uid)) {
        loaded = LumaroUserData::Load(manager.mStorage, uid, manager.mClock);
        if (!loaded)
            platform::Debug::LogWarning("User: failed to load data - will create new");
    }
    if (loaded) {
        mData = std::make_shared<LumaroUserData>(*loaded);
        // The record is the one kept under this uid, whatever it says inside.
        mData->Uid = uid;
    } else {
        // A new profile is saved at once, so the next load under this uid finds it together with
        // its device id.
        mData = std::make_shared<LumaroUserData>(manager.mClock);
        mData->Uid = uid;
        mData->DeviceId = manager.DeviceId();
        mData->Save(manager.mStorage);
    }

    // The relay captures the events weakly and not the user, because mData is shared and can
    // outlive it.
    std::weak_ptr<UserEvents> events = manager.mEvents;
    mFieldChangedRelay =
        mData->FieldChanged.Subscribe([events](const std::string& field, const std::string& value) {
            if (auto e = events.lock())
                e->DataFieldChanged.Raise(field, value);
        });
    platform::Debug::Log("User: created user: " + uid);
}

std::string User::CustomNickname() const {
    const std::string name = CustomName();
    return name.empty() ? std::string{} : ToUpperInvariant(name);
}

bool User::IsLoggedIn() const {
    return mCredentials && mCredentials->HasScope("user");
}

// An empty name counts as verified, so this being true does not mean there is a custom name. A
// name "Bob" with an empty code is the one unverified case.
bool User::IsNicknameVerified() const {
    return CustomName().empty() || !VerificationCode().empty();
}

bool User::HasNickname() const {
    return !CustomName().empty() || mData->NicknameId.has_value();
}

bool User::IsRegistered() const {
    const auto& d = *mData;
    return d.Gender || d.BirthDate || d.PostalCode || d.Firstname || d.Lastname || d.HasExtendedProfile;
}

UserAccountType User::AccountType() const {
    if (!IsLoggedIn())
        return UserAccountType::Unauthenticated;
    // The stored Facebook record decides, not the token. Any other logged-in user, one with an
    // Apple record included, is reported as EmailPassword.
    if (Data::UserData::exists(mManager.mStorage, FACEBOOK_LABEL, Uid()))
        return UserAccountType::Facebook;
    return UserAccountType::EmailPassword;
}

// Not a plain getter: it fills the cache, and for an id missing from the list it changes and saves
// the profile and raises NicknameChanged.
std::string User::Nickname() {
    if (!CustomName().empty() && IsNicknameVerified())
        return CustomNickname();
    // The cache is not compared with the current id, so whoever changes the id must clear it
    // through RefreshNickname(true, ...).
    if (!mNicknameFromId.empty())
        return mNicknameFromId;
    if (!mData->NicknameId)
        return {};
    INamesDataSource* names = mManager.mNames;
    // Without a name list the id is left alone, so the name can appear once a list is there.
    if (!names)
        return {};
    const int id = *mData->NicknameId;
    if (auto name = names->GetName(id)) {
        mNicknameFromId = *name;
        return mNicknameFromId;
    }
    // If the profile holds id 7, the list lacks 7 and the random pick is 12, then 12 is checked
    // first and replaces 7 only when it has a name. This check also keeps the nested call below
    // from coming back here.
    const int randomId = names->GetRandomNameId();
    auto name = names->GetName(randomId);
    if (!name) {
        // Neither is in the list: show nothing rather than a made-up name, and keep the id.
        platform::Debug::LogWarning("User: nickname ids " + std::to_string(id) + " and " +
                                    std::to_string(randomId) + " are not in the name list");
        return {};
    }
    // SetNickname calls this method again through RefreshNickname. By then the profile holds
    // randomId, which was just found in the list, so the inner call ends at the first lookup.
    SetNickname(randomId, true);
    mNicknameFromId = *name;
    return mNicknameFromId;
}

// The description is created once, and the reference stays good only as long as the user lives.
const Data::Device& User::Device() {
    if (!mDevice)
        mDevice = mManager.CreateDevice();
    return *mDevice;
}

void User::Save() {
    mData->Save(mManager.mStorage);
}

// With idGiven false the cached list name is kept, which is right when just the custom name
// changed.
void User::RefreshNickname(bool idGiven, bool raiseEvent) {
    if (idGiven)
        mNicknameFromId.clear();
    if (!CustomName().empty() && VerificationCode().empty())
        platform::Debug::Log("User.setNickname: custom name not verified.");
    else
        platform::Debug::Log("User.setNickname: " + Nickname());
    // Listeners get the name to show, not the one just entered: while a custom name awaits its
    // code, that is the list name or an empty text.
    if (raiseEvent)
        mManager.mEvents->NicknameChanged.Raise(Nickname());
}

void User::SetNickname(int nicknameId, bool updateTimeStamp) {
    platform::Debug::Log("User.SetNickname: id " + std::to_string(nicknameId));
    // The new id is stored even when an unverified custom name stays, so it supplies the name
    // shown in the meantime.
    mData->Set(LumaroUserData::NICKNAME_ID, nicknameId, updateTimeStamp);
    // A custom name still awaiting verification stays; a verified one gives way to the list name.
    if (IsNicknameVerified()) {
        mData->Set(LumaroUserData::NICKNAME, std::string{}, updateTimeStamp);
        mData->Set(LumaroUserData::NICKNAME_VERIFICATION, std::string{}, updateTimeStamp);
    }
    Save();
    RefreshNickname(true, true);
}

// The list id is left untouched. With an empty verification the name is stored but not shown until
// SetNicknameVerificationCode supplies a code.
void User::SetNickname(const std::string& nickname, const std::string& verification, bool raiseEvent,
                       bool updateTimeStamp) {
    platform::Debug::Log("User.SetNickname: " + nickname);
    // The code goes in before the name. The other way round, a new name would for a moment stand
    // beside the old code and count as verified.
    SetNicknameVerificationCode(verification, updateTimeStamp);
    mData->Set(LumaroUserData::NICKNAME, nickname, updateTimeStamp);
    Save();
    RefreshNickname(false, raiseEvent);
}

// Raises no NicknameChanged, although a code can change which name is shown; a caller that needs
// the event must see to it.
void User::SetNicknameVerificationCode(const std::string& verification, bool updateTimeStamp) {
    platform::Debug::Log("User.SetNicknameVerificationCode");
    mData->Set(LumaroUserData::NICKNAME_VERIFICATION, verification, updateTimeStamp);
    Save();
}

void User::ClearNickname() {
    platform::Debug::Log("User.ClearNickname");
    mData->Set(LumaroUserData::NICKNAME, std::string{}, true);
    mData->Set(LumaroUserData::NICKNAME_ID, std::string{}, true);
    Save();
    // The id is gone too, so the cached list name is.
    RefreshNickname(true, true);
}

void User::SetRandomNickname() {
    INamesDataSource* names = mManager.mNames;
    if (!names) {
        platform::Debug::LogWarning("User.SetRandomNickname: no name list");
        return;
    }
    // A verified custom name is dropped by this, while one awaiting verification stays. An id
    // without a name is dealt with later in Nickname().
    SetNickname(names->GetRandomNameId(), true);
}

void User::SetAvatarId(int32_t avatarId) {
    platform::Debug::Log("User.SetAvatarId: " + std::to_string(avatarId));
    mData->Set(LumaroUserData::AVATAR_ID, avatarId, true);
    Save();
    // The id is read back from the profile, so listeners get what was stored and not the argument.
    mManager.mEvents->AvatarChanged.Raise(AvatarId());
}

void User::SetGender(const std::string& gender) {
    platform::Debug::Log("User.SetGender: " + gender);
    mData->Set(LumaroUserData::GENDER, gender, true);
    Save();
}

// The id is a profile field name like the constants of LumaroUserData. Unlike the nickname and
// avatar setters, this raises no event of its own and leaves the nickname cache alone, so nickname
// fields belong in SetNickname.
void User::SetDataField(const std::string& id, const std::string& value) {
    platform::Debug::Log("User.SetDataField: " + id);
    mData->Set(id, value, true);
    Save();
}

void User::SetDataField(const std::string& id, int value) {
    platform::Debug::Log("User.SetDataField: " + id);
    mData->Set(id, value, true);
    Save();
}

void User::SetReceiveEmails(bool isEnabled) {
    platform::Debug::Log(std::string("User.SetReceiveEmails: ") + (isEnabled ? "True" : "False"));
    // The flag is handed over as the text "True" or "False", with a capital letter.
    mData->Set(LumaroUserData::RECEIVE_EMAILS, std::string(isEnabled ? "True" : "False"), true);
    Save();
}

void User::SetHasExtendedProfile(bool isEnabled) {
    platform::Debug::Log(std::string("User.SetHasExtendedProfile: ") + (isEnabled ? "True" : "False"));
    mData->Set(LumaroUserData::HAS_EXTENDED_PROFILE, std::string(isEnabled ? "True" : "False"), true);
    Save();
}

void User::SyncWithPortal(SyncCallback callback, bool isLogin) {
    // This early exit tells only the caller; SyncWithPortalComplete is not raised. A missing
    // portal client below goes through report and does raise it.
    if (!IsLoggedIn()) {
        platform::Debug::LogWarning("User: cannot sync when not logged in");
        if (callback)
            callback(false);
        return;
    }
    std::weak_ptr<User> weak = weak_from_this();
    std::weak_ptr<UserEvents> events = mManager.mEvents;
    // The nickname is refreshed first, because the sync may have brought another id or name, and
    // the callback and listeners should find it current. If the user was unloaded meanwhile, just
    // the refresh is skipped.
    auto report = [weak, events, callback = std::move(callback)](bool success) {
        if (success) {
            if (auto self = weak.lock())
                self->RefreshNickname(true, true);
        }
        if (callback)
            callback(success);
        if (auto e = events.lock())
            e->SyncWithPortalComplete.Raise(success);
    };
    Networking::Portal* portal = mManager.PortalClient();
    if (!portal) {
        platform::Debug::LogWarning("User: cannot sync without a portal client");
        report(false);
        return;
    }
    mData->Sync(*portal, mManager.mStorage, std::move(report), isLogin);
}

void User::GetPlayerSummaryAsync(PlayerSummaryCallback callback) {
    if (!callback) {
        platform::Debug::LogError("User: GetPlayerSummaryAsync needs a callback");
        return;
    }
    // The caller joins the queue before the pending check. If three callers ask while one request
    // is out, a single answer serves all three.
    mPlayerSummaryCallbacks.push_back(std::move(callback));
    if (mPlayerSummaryPending)
        return;
    Networking::Portal* portal = mManager.PortalClient();
    if (!portal) {
        platform::Debug::LogWarning("User: player summary request error: no portal client");
        // The queue is emptied before the calls, so a callback that asks again adds to a fresh
        // list and not to the one being walked.
        auto waiting = std::exchange(mPlayerSummaryCallbacks, {});
        for (auto& cb : waiting)
            cb(nullptr);
        return;
    }
    platform::Debug::Log("User: requesting player summary...");
    // Set before the request goes out: an answer delivered within the call would otherwise clear
    // the flag too early and leave it set for good.
    mPlayerSummaryPending = true;
    std::weak_ptr<User> weak = weak_from_this();
    portal->GetPlayerSummaryAsync([weak](const platform::HttpResponse* request, bool isSuccess) {
        // The shared pointer keeps the user alive while the callbacks run, even if one of them
        // unloads it. If it is already gone, the waiting callbacks went with it and are not
        // called.
        auto self = weak.lock();
        if (!self)
            return;
        // Cleared before the callbacks, so that one of them can start a new request.
        self->mPlayerSummaryPending = false;
        auto waiting = std::exchange(self->mPlayerSummaryCallbacks, {});
        if (isSuccess && request) {
            platform::Debug::Log("User: received player summary, loading contents...");
            std::string error;
            if (auto summary = platform::Json::Parse<Data::PlayerSummary>(request->body, &error)) {
                self->mPlayerSummary = std::move(*summary);
                platform::Debug::Log("User: loaded player summary");
            } else {
                platform::Debug::LogError("User: cannot read the player summary: " + error);
            }
            // A summary that does not read keeps the one held from before.
            const Data::PlayerSummary* held = self->PlayerSummary();
            // Null when no summary has been read yet. The pointer leads into the user and a later
            // answer overwrites what it shows, so a caller that needs it longer must copy it.
            for (auto& cb : waiting)
                cb(held);
        } else {
            // A failed request gives null even if an earlier summary is held; that one stays
            // available through PlayerSummary().
            platform::Debug::LogWarning("User: player summary request error: " +
                                        (request ? request->error : std::string("no answer")));
            // Waiting callers learn of the failure rather than waiting for ever.
            for (auto& cb : waiting)
                cb(nullptr);
        }
    });
}

void User::StoreCredentials(OAuthCredentials credentials) {
    // Saving comes first, because the move leaves the argument without dependable contents.
    OAuthCredentials::Save(mManager.mCredentialStorage, credentials, Uid());
    mCredentials = std::move(credentials);
}

void User::StoreData(Data::FacebookData data) {
    // Whatever uid the caller filled in is replaced, so the record and its key agree.
    data.Uid = Uid();
    Data::UserData::Save(mManager.mStorage, data, FACEBOOK_LABEL, Uid());
}

void User::StoreData(Data::AppleData data) {
    data.Uid = Uid();
    Data::UserData::Save(mManager.mStorage, data, APPLE_LABEL, Uid());
}

// Read from storage on each call; nothing is cached in the user.
std::optional<Data::FacebookData> User::FacebookData() const {
    return Data::UserData::load<Data::FacebookData>(mManager.mStorage, FACEBOOK_LABEL, Uid());
}

std::optional<Data::AppleData> User::AppleData() const {
    return Data::UserData::load<Data::AppleData>(mManager.mStorage, APPLE_LABEL, Uid());
}

void User::OnLogout() {
    platform::Debug::Log("User: logging out...");
    // A Facebook or Apple sign-in keeps this user object: its provider records and the signed-in
    // token record (with the refresh token) must go too, or the session would outlive the sign-out.
    bool external = false;
    for (const char* label : {FACEBOOK_LABEL, APPLE_LABEL}) {
        // Checked first because Delete logs an error for a record that does not exist.
        if (Data::UserData::exists(mManager.mStorage, label, Uid())) {
            Data::UserData::Delete(mManager.mStorage, label, Uid());
            external = true;
        }
    }
    // With neither provider record present, the token record and mCredentials stay. Otherwise both
    // the stored and the held copy go, so IsLoggedIn() turns false at once.
    if (external) {
        mManager.mSecrets.Delete(Authentication::OAuthCredentials::StorageKey(Uid()));
        mCredentials.reset();
    }
    if (mManager.mCookies) {
        // The callback captures nothing, so it may run after the user is gone.
        mManager.mCookies->DeleteAllCookies([](bool ok) {
            if (!ok)
                platform::Debug::LogWarning("User: the web view's cookies could not be cleared");
        });
    }
}

}  // namespace Lumaro::Client::Users

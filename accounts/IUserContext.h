#pragma once
// What the portal pipeline and the authentication controller need of the user model: the device,
// the current user and its token record. The user manager implements it; DeviceUserContext is
// the small stand-in used until then.
#include <optional>
#include <string>

#include "accounts/OAuthCredentials.h"
#include "foundation/Event.h"

namespace Lumaro::Client::Users {

class IUserContext {
public:
    virtual ~IUserContext() = default;

    // The installation's device id (36-character GUID text), created on first use.
    virtual std::string DeviceId() = 0;

    // --- The current user ---
    virtual std::string Uid() const = 0;
    // The display nickname ("" when the user has none).
    virtual std::string Nickname() = 0;
    virtual int NicknameId() const = 0;  // -1 when none
    virtual std::string CustomNickname() const = 0;
    virtual std::string VerificationCode() const = 0;
    // The current user's token record, or null.
    virtual const Authentication::OAuthCredentials* Credentials() const = 0;
    // A record exists and its scope contains "user".
    virtual bool IsLoggedIn() const {
        const auto* c = Credentials();
        return c && c->HasScope("user");
    }

    // Keeps the record on the user `uid` (the current one or another) and saves it under that uid.
    virtual void StoreCredentials(const std::string& uid, Authentication::OAuthCredentials credentials) = 0;
    // Makes the user `uid` current, loading or creating its local records.
    virtual void LoadUser(const std::string& uid) = 0;
    // Makes the device's default user (uid = device id) current.
    virtual void LoadDefaultUser() = 0;
    virtual void SetRandomNickname() = 0;
    // Removes what a sign-out leaves behind (external sign-in records, web cookies).
    virtual void OnLogout() = 0;

    // Raised after every profile sync with the portal, with its success.
    virtual Event<bool>& SyncWithPortalComplete() = 0;
};

}  // namespace Lumaro::Client::Users

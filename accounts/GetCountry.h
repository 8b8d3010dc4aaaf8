#pragma once
// Asks the portal once at start in which country the device's public address lies and keeps the
// answer as the user manager's Location (the registration form and the support mail read it).
#include <memory>

#include "foundation/Component.h"
#include "platform/HttpClient.h"
#include "platform/Lifetime.h"

namespace Lumaro::Client::Networking {
class Portal;
}

namespace Lumaro::Client::Users {

class UserManager;

class GetCountry final : public Lumaro::Component {
public:
    // Both must outlive the component.
    GetCountry(Networking::Portal& portal, UserManager& users) : mPortal(portal), mUsers(users) {}
    ~GetCountry() override { OnDestroy(); }

    void Start() override;
    void OnDestroy() override { mLifetime.Renew(); }

private:
    void OnAnswer(const platform::HttpResponse* request, bool isSuccess);

    Networking::Portal& mPortal;
    UserManager& mUsers;
    platform::LifetimeGuard mLifetime;
};

}  // namespace Lumaro::Client::Users

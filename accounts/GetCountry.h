#pragma once
// Asks the portal once at start in which country the device's public address lies and keeps the
// answer as the user manager's Location (the registration form and the support mail read it).
#include <memory>

#include "foundation/Component.h"
#include "platform/HttpClient.h"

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
    void OnDestroy() override { mAlive = std::make_shared<int>(0); }

private:
    void OnAnswer(const platform::HttpResponse* request, bool isSuccess);

    Networking::Portal& mPortal;
    UserManager& mUsers;
    std::shared_ptr<int> mAlive = std::make_shared<int>(0);
};

}  // namespace Lumaro::Client::Users

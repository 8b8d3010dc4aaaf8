#pragma once
// The client configuration groups the portal publishes, loaded once at start and served to the
// screens: group name -> (key -> text).
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Component.h"
#include "foundation/Event.h"
#include "platform/HttpClient.h"
#include "platform/Lifetime.h"

namespace Lumaro::Client::Networking {
class Portal;
}

namespace Lumaro {

class RemoteConfig final : public Component {
public:
    using Group = std::map<std::string, std::string>;

    // `portal` must outlive the component. The first instance registers itself as Instance().
    explicit RemoteConfig(Client::Networking::Portal& portal);
    ~RemoteConfig() override;
    RemoteConfig(const RemoteConfig&) = delete;
    RemoteConfig& operator=(const RemoteConfig&) = delete;

    static constexpr bool SINGLE_INSTANCE = true;
    // Asks the portal for every group.
    void Start() override;
    void OnDestroy() override;
    static RemoteConfig* Instance();

    // The group, or none (logged as an error) when it is unknown or nothing has arrived yet.
    std::optional<Group> GetRemoteConfig(const std::string& group) const;
    bool IsInitialized() const { return mIsInitialized; }

    // Raised after each successful load.
    Event<> OnRemoteConfigReceived;

private:
    void OnAnswer(const platform::HttpResponse* request, bool isSuccess);

    Client::Networking::Portal& mPortal;
    std::map<std::string, Group> mConfig;
    bool mIsInitialized = false;
    bool mRegistered = false;
    platform::LifetimeGuard mLifetime;
};

}  // namespace Lumaro

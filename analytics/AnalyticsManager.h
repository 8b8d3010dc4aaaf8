#pragma once
// The app's single entry point for usage analytics. Every event goes to the analytics service
// and, during a room session, as one document into the session's collection of the document
// database. Callers hold an IAnalyticsManager&; the composition root creates the manager with its
// outlets and tells it where the session id, the device id, the player id and the local address
// come from. Analytics never blocks and never throws. Main thread.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "analytics/EventNames.h"
#include "foundation/Component.h"
#include "platform/Analytics.h"
#include "platform/Lifetime.h"

namespace Lumaro::Client {

// Event parameters as string pairs, in the order the caller gives them.
using AnalyticsParameters = std::vector<std::pair<std::string, std::string>>;

class IAnalyticsManager {
public:
    virtual ~IAnalyticsManager() = default;
    virtual void LogEvent(const std::string& eventName, const AnalyticsParameters& parameters) = 0;
    void LogEvent(const std::string& eventName) { LogEvent(eventName, {}); }
    virtual void LogScreen(const std::string& title) = 0;
    virtual void LogButtonClick(const std::string& eventName) = 0;
    // `durationMs` goes out as a whole number under the parameter named by the category.
    virtual void LogTimedEvent(const std::string& eventName, const std::string& eventCategory,
                               int64_t durationMs) = 0;
};

class AnalyticsManager final : public Lumaro::Component, public IAnalyticsManager {
public:
    // Outlets may be absent (tests, a build without the services): the event is then only logged.
    struct Collaborators {
        platform::IAnalyticsService* analytics = nullptr;
        platform::IDocumentDatabase* documents = nullptr;
    };
    struct Options {
        std::string Name = "AnalyticsManager";
        // The build version text; "0.0.0" (a developer's build) sends no analytics events.
        std::string BuildVersion;
        // The runtime platform text of the collection path.
        std::string Platform = RuntimePlatformText();
    };
    using TextSource = std::function<std::string()>;

    // A default manager has no outlets and the build's version.
    AnalyticsManager();
    AnalyticsManager(Collaborators collaborators, Options options);
    ~AnalyticsManager() override;
    AnalyticsManager(const AnalyticsManager&) = delete;
    AnalyticsManager& operator=(const AnalyticsManager&) = delete;

    static constexpr bool SINGLE_INSTANCE = true;
    // Sets the analytics user id to the device id.
    void Start() override;

    // The single manager; none (with an error logged) when no manager exists.
    static AnalyticsManager* Instance();

    // Outlets chosen after construction (the composition root creates them once the HTTP client
    // exists).
    void SetOutlets(Collaborators outlets) { mOutlets = outlets; }
    // Decides the build flag again for this version text (tests, tools that report as a release).
    void SetBuildVersion(const std::string& version);

    // The current room session (the connection controller's), the persistent device id, the
    // current user's UID and the device's local IPv4 address. Each defaults to empty ("0.0.0.0"
    // for the address).
    void SetSessionIdSource(TextSource source) { mSessionId = std::move(source); }
    void SetDeviceIdSource(TextSource source) { mDeviceId = std::move(source); }
    void SetPlayerIdSource(TextSource source) { mPlayerId = std::move(source); }
    void SetLocalIpSource(TextSource source) { mLocalIp = std::move(source); }

    using IAnalyticsManager::LogEvent;
    void LogEvent(const std::string& eventName, const AnalyticsParameters& parameters) override;
    void LogScreen(const std::string& title) override;
    void LogButtonClick(const std::string& eventName) override;
    void LogTimedEvent(const std::string& eventName, const std::string& eventCategory,
                       int64_t durationMs) override;

    void EnableEventTracking() { mTracking = true; }
    void DisableEventTracking() { mTracking = false; }
    bool isAnalyticsEventTrackingEnabled() const { return mTracking; }
    bool IsAnalyticsEnabledForBuild() const { return mBuildAnalytics; }
    bool IsDuplicate() const { return mDuplicate; }

    // "home/lumaro/main/{sessionId}/app/{platform}/client/target/es"
    std::string GetStorePath(const std::string& sessionId) const;

    // "Android" on Android, "iPhone OS" on iOS, "Android" on every other platform.
    static std::string RuntimePlatformText();
    // A session id can only name one path segment: not empty, no "/", no "..", no control character.
    static bool IsSafePathSegment(const std::string& text);
    // The text with bearer credentials and JWTs replaced by "[redacted]", so no token reaches an
    // event parameter or a document whichever caller passed it.
    static std::string RedactCredentials(const std::string& text);

private:
    bool Sending() const { return mTracking && mBuildAnalytics; }
    void LogToFirestore(const std::string& eventName, const AnalyticsParameters& parameters);

    Collaborators mOutlets;
    Options mOptions;
    bool mTracking = true;
    bool mBuildAnalytics = false;
    bool mDuplicate = false;
    TextSource mSessionId, mDeviceId, mPlayerId, mLocalIp;
    platform::LifetimeGuard mLifetime;  // document callbacks after destruction are dropped
};

}  // namespace Lumaro::Client

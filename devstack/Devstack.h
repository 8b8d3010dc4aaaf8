#pragma once
// Every stand-in service in one object: the HTTP services on one loopback port, the room's bus on
// another, the demo show and its runner. Tests start one in process:
//
//   Lumaro::DevStack::Devstack stack;            // ports chosen at run time
//   std::string error;
//   ASSERT_TRUE(stack.Start(&error)) << error;
//   client.Send(HttpRequest::Put(stack.BaseUrl() + "/dispatch/app/join/" + stack.JoinCode(), ...));
//   stack.HttpFaults().Add(Fault::Answer("/roomservice", 500).Times(1));
//   stack.Recorded().WaitFor(RecordKind::StatusReport, 1);
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "devstack/AnalyticsCollector.h"
#include "devstack/AssetStoreServers.h"
#include "devstack/BusServer.h"
#include "devstack/ContentFilterStandIn.h"
#include "devstack/ControlApi.h"
#include "devstack/DemoShow.h"
#include "devstack/Faults.h"
#include "devstack/LeaderboardStandIn.h"
#include "devstack/PushGatewayStandIn.h"
#include "devstack/Records.h"
#include "devstack/Room.h"
#include "devstack/Services.h"
#include "devstack/SettingsFile.h"
#include "devstack/ShowRunner.h"
#include "devstack/TokenService.h"
#include "platform/HttpServer.h"

namespace Lumaro::DevStack {

class Devstack;

struct DevstackOptions {
    uint16_t httpPort = 0;  // 0: any free port
    uint16_t busPort = 0;
    std::string contentDir = DemoShow::DefaultContentDir();
    std::string joinCode;        // empty: six letters and digits made up at start
    std::string roomId;          // empty: a GUID
    TokenServiceOptions tokens;  // an empty guest password is made up at start
    std::vector<UserAccount> users;
    bool runShow = true;
    ShowRunnerOptions show;  // the bus address, the player check and the results are filled in
    LeaderboardOptions leaderboard;
    // The "Authorization" values that the portal's token exchanges and the content filter must
    // carry; written to the settings file. Empty: made up at start.
    std::string portalAuthorization;
    std::string contentFilterAuthorization;
    // The content filter's refused words, and a file of more (one a line; empty: none).
    std::vector<std::string> contentFilterWords;
    std::string contentFilterWordList;
    // Mounts further stand-ins (for example the portal) on the same port, behind the same faults;
    // called once during Start, before the port answers.
    std::function<void(platform::HttpRouter&, Devstack&)> extraRoutes;
    unsigned httpThreads = 8;
    // A thread for each connection: a delay fault (which sleeps in its handler) then holds up its
    // own request only, not the other connections a pooled thread serves.
    bool httpThreadPerConnection = false;
    // The asset store's TCP server (0: any free port) and the HTTP one's API key (empty: made up).
    uint16_t assetStoreTcpPort = 0;
    std::string assetStoreApiKey;
    // The room's IRC server, sent in the dispatcher's "ChatConfig" when a port is set (0: the
    // answer carries none, so the app uses its settings' chat server on the default port).
    std::string chatServer = "127.0.0.1";
    uint16_t chatPort = 0;
    // The push gateway (its own port: each device's stream holds a connection open).
    PushGatewayOptions push;
};

class Devstack {
public:
    explicit Devstack(DevstackOptions options = {});
    ~Devstack();
    Devstack(const Devstack&) = delete;
    Devstack& operator=(const Devstack&) = delete;

    // Loads the demo show and starts the bus, the HTTP services and the show runner, and returns
    // once the runner is on the bus (or after 10 s, with a warning). False with the reason when
    // something cannot start; nothing is left running then.
    bool Start(std::string* error = nullptr);
    void Stop();

    std::string BaseUrl() const;  // "http://127.0.0.1:PORT"
    uint16_t HttpPort() const;
    uint16_t BusPort() const;
    std::string BusAddress() const;  // "127.0.0.1:PORT"
    const std::string& JoinCode() const { return mJoinCode; }
    const std::string& RoomId() const { return mRoomId; }
    std::string JoinLink() const { return "lumaro://join?joincode=" + mJoinCode; }
    const std::string& GuestPassword() const { return mOptions.tokens.guestPassword; }
    const std::string& PortalAuthorization() const { return mOptions.portalAuthorization; }
    const std::string& ContentFilterAuthorization() const { return mOptions.contentFilterAuthorization; }

    // Valid between Start and Stop.
    TokenService& Tokens() { return *mTokens; }
    std::string SigningKey() const { return mTokens ? mTokens->SigningKey() : std::string(); }
    Records& Recorded() { return mRecords; }
    Faults& HttpFaults() { return mFaults; }
    BusServer& Bus() { return *mBus; }
    ShowRunner* Runner() { return mRunner.get(); }
    Room& DemoRoom() { return *mRoom; }
    LeaderboardStandIn& Leaderboards() { return *mLeaderboards; }
    const DemoShow& Content() const { return *mShow; }
    // The analytics service and document database stand-ins; valid for the object's life.
    AnalyticsCollector& Collector() { return mCollector; }
    // The asset store's HTTP and TCP stand-ins; valid between Start and Stop.
    AssetStoreServers& AssetStore() { return *mAssetStore; }
    // The push gateway and the notification server's registrations; valid between Start and Stop.
    PushGatewayStandIn& Push() { return *mPush; }

    // A bearer credential as the app stores it ("Bearer " and a guest token) for tests.
    std::string GuestAuthorization(const std::string& deviceId);

    LocalSettings Local() const;
    nlohmann::ordered_json Status() const;

private:
    platform::HttpServerResponse Handle(const platform::HttpServerRequest& request);

    DevstackOptions mOptions;
    std::string mJoinCode, mRoomId;
    Records mRecords;
    Faults mFaults;
    AnalyticsCollector mCollector;
    std::unique_ptr<DemoShow> mShow;
    std::unique_ptr<Room> mRoom;
    std::unique_ptr<TokenService> mTokens;
    std::unique_ptr<LeaderboardStandIn> mLeaderboards;
    std::unique_ptr<ContentFilterStandIn> mContentFilter;
    std::unique_ptr<BusServer> mBus;
    std::unique_ptr<ShowRunner> mRunner;
    std::unique_ptr<AssetStoreServers> mAssetStore;
    std::unique_ptr<PushGatewayStandIn> mPush;
    std::unique_ptr<ServiceContext> mServiceContext;
    std::unique_ptr<ControlContext> mControlContext;
    platform::HttpRouter mRouter;
    std::unique_ptr<platform::IHttpServer> mServer;
    mutable std::mutex mBaseLock;  // guards mBaseUrl, which is known only once the port is bound
    std::string mBaseUrl;
};

}  // namespace Lumaro::DevStack

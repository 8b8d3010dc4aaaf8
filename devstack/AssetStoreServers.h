#pragma once
// Stand-ins for the asset store's two servers, serving the demo show's pictures and packages (and
// files a test adds) by UID:
//
//   HTTP  POST /assetstore   form "api_key" (must equal the devstack's key, else 401) and
//                            "content" = {"uid": "UID"}; answers the file (200) or 404
//   TCP   its own port       the asset request protocol (asset_store/TcpAssetProtocol.h): status 1
//                            and the file, or status 0 for an unknown UID, then the connection ends
//
// Scriptable for tests: the TCP server can answer status 0, close at once, or send bytes that do
// not match the digest, for a number of connections. Thread-safe.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devstack/DemoShow.h"
#include "platform/HttpServer.h"

namespace Lumaro::DevStack {

namespace Routes {
inline constexpr const char* AssetStore = "/assetstore";
}  // namespace Routes

class AssetStoreServers {
public:
    enum class TcpMode { Serve, NotDelivered, CloseAtOnce, WrongBytes };

    // `show` must outlive the servers.
    AssetStoreServers(const DemoShow& show, std::string apiKey);
    ~AssetStoreServers();
    AssetStoreServers(const AssetStoreServers&) = delete;
    AssetStoreServers& operator=(const AssetStoreServers&) = delete;

    void AddRoutes(platform::HttpRouter& router);
    platform::HttpServerResponse HandleHttp(const platform::HttpServerRequest& request);

    // Listens on 127.0.0.1:port (0: any free port).
    bool StartTcp(uint16_t port, std::string* error);
    void StopTcp();
    uint16_t TcpPort() const { return mTcpPort.load(); }

    // The next `connections` TCP requests (-1: all) are answered this way.
    void SetTcpMode(TcpMode mode, int connections = -1);
    // Serves these bytes under the UID as well.
    void AddFile(const std::string& uid, std::string bytes);
    const std::string& ApiKey() const { return mApiKey; }

    int TcpConnections() const { return mTcpConnections.load(); }
    int HttpRequests() const { return mHttpRequests.load(); }
    // UIDs asked for over TCP, in order.
    std::vector<std::string> TcpRequests() const;

private:
    // The bytes of a UID; false when unknown.
    bool Find(const std::string& uid, std::string& bytes) const;
    void Accept();
    void Serve(int fd);
    TcpMode NextMode();

    const DemoShow& mShow;
    std::string mApiKey;
    mutable std::mutex mLock;  // guards the members below up to the threads
    std::map<std::string, std::string> mExtra;
    TcpMode mMode = TcpMode::Serve;
    int mModeLeft = -1;
    std::vector<std::string> mTcpRequests;
    std::vector<std::thread> mConnections;
    std::atomic<int> mListenFd{-1};
    std::atomic<uint16_t> mTcpPort{0};
    std::atomic<bool> mStopping{false};
    std::atomic<int> mTcpConnections{0}, mHttpRequests{0};
    std::thread mAcceptor;
};

}  // namespace Lumaro::DevStack

#pragma once
// The HTTP server on libmicrohttpd: epoll with a pool of worker threads, keep-alive, large files sent
// with sendfile, small ones in one write with their headers. The handler runs on the pool's threads.
#include <atomic>
#include <memory>
#include <string>

#include "platform/HttpServer.h"

struct MHD_Daemon;

namespace platform::linux_impl {

class MhdHttpServer final : public IHttpServer {
public:
    MhdHttpServer();
    ~MhdHttpServer() override;
    MhdHttpServer(const MhdHttpServer&) = delete;
    MhdHttpServer& operator=(const MhdHttpServer&) = delete;

    bool Start(const HttpServerOptions& options, HttpHandler handler, std::string* error = nullptr) override;
    void Stop() override;
    bool Running() const override { return mDaemon != nullptr; }
    uint16_t Port() const override { return mPort; }

    struct Shared;

private:
    MHD_Daemon* mDaemon = nullptr;
    std::unique_ptr<Shared> mShared;
    uint16_t mPort = 0;
};

}  // namespace platform::linux_impl

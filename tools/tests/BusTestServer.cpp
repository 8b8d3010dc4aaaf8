// A stand-in bus server for the lumaro-bus script test: prints its port, then one JSON line per
// received message, until it is terminated.
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "bus/Format.h"
#include "devstack/BusServer.h"

int main() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Lumaro::DevStack::BusServer server;
    std::mutex lock;
    server.OnMessage = [&](const Lumaro::DevStack::BusServer::Message& m) {
        std::lock_guard guard(lock);
        std::printf("{\"peer\":%d,\"hex\":\"%s\"}\n", m.peerId,
                    BusClient::HexText(m.bytes.data(), m.bytes.size()).c_str());
        std::fflush(stdout);
    };
    {
        std::lock_guard guard(lock);
        std::printf("port %u\n", static_cast<unsigned>(server.Port()));
        std::fflush(stdout);
    }
    int received = 0;
    sigwait(&signals, &received);
    server.Stop();
    return 0;
}

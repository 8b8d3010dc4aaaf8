/*
 * Answers asset requests by UID over HTTP and over a small TCP server, both through Find, which
 * looks at added files before the demo show's. StartTcp opens the port and starts the thread that
 * runs Accept, which gives each connection its own thread in Serve; StopTcp ends and joins them.
 * mLock covers the added files, the scripted answer mode, the request log and the list of
 * connection threads, while the counters, the port and the stop flag are atomic.
 */
#include "devstack/AssetStoreServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "asset_store/TcpAssetProtocol.h"
#include "devstack/ServiceSupport.h"

namespace Lumaro::DevStack {

namespace {

bool ReadFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    bytes = text.str();
    return true;
}

// send may take only part of the data, so the loop goes on from where it stopped, and a call
// broken off by a signal is repeated. MSG_NOSIGNAL turns a peer that has gone into a false result
// instead of a SIGPIPE, which would end the process.
bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Constant time, so the key cannot be guessed byte by byte from answer times.
bool SameKey(const std::string& a, const std::string& b) {
    // Unequal lengths set a bit that the ORs below can only keep, so a key that is a mere prefix
    // of the other still fails.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

AssetStoreServers::AssetStoreServers(const DemoShow& show, std::string apiKey)
    : mShow(show), mApiKey(std::move(apiKey)) {}

AssetStoreServers::~AssetStoreServers() {
    StopTcp();
}

void AssetStoreServers::AddRoutes(platform::HttpRouter& router) {
    router.Add(Routes::AssetStore, [this](const platform::HttpServerRequest& r) { return HandleHttp(r); });
}

void AssetStoreServers::AddFile(const std::string& uid, std::string bytes) {
    std::lock_guard g(mLock);
    mExtra[uid] = std::move(bytes);
}

// Added bytes win over a show entry with the same UID. The lock is dropped before the disk is
// read, so a large file holds up no other request. A known UID whose file cannot be opened gives
// false, just as an unknown one does.
bool AssetStoreServers::Find(const std::string& uid, std::string& bytes) const {
    {
        std::lock_guard g(mLock);
        if (auto it = mExtra.find(uid); it != mExtra.end()) {
            bytes = it->second;
            return true;
        }
    }
    if (const AssetInfo* asset = mShow.FindAsset(uid))
        return ReadFile(asset->path, bytes);
    if (const PackageInfo* package = mShow.FindPackage(uid))
        return ReadFile(package->path, bytes);
    return false;
}

platform::HttpServerResponse AssetStoreServers::HandleHttp(const platform::HttpServerRequest& request) {
    ++mHttpRequests;
    if (request.method != "POST")
        return MethodNotAllowed("POST");
    if (!PathSegments(platform::HttpRouter::Below(request.path, Routes::AssetStore)).empty())
        return ErrorAnswer(404, "Not found");
    std::string apiKey, content;
    for (const auto& [name, value] : platform::ParseQuery(request.body)) {
        if (name == "api_key")
            apiKey = value;
        else if (name == "content")
            content = value;
    }
    if (!SameKey(apiKey, mApiKey))
        return ErrorAnswer(401, "Unknown API key");
    // With exceptions off, bad JSON yields a discarded value, which is no object and so ends in
    // the 400 below. contains must come before the const operator[], which requires the key to
    // exist.
    const auto json = nlohmann::json::parse(content, nullptr, false);
    if (!json.is_object() || !json.contains("uid") || !json["uid"].is_string())
        return ErrorAnswer(400, "Expected content {\"uid\": ...}");
    std::string bytes;
    if (!Find(json["uid"].get<std::string>(), bytes))
        return ErrorAnswer(404, "Unknown asset");
    platform::HttpServerResponse response;
    response.status = 200;
    response.headers.emplace_back("Content-Type", "application/octet-stream");
    response.body = std::move(bytes);
    return response;
}

bool AssetStoreServers::StartTcp(uint16_t port, std::string* error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (error)
            *error = std::string("asset store TCP server: ") + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // Reset before the thread starts: after an earlier StopTcp the flag is still true and Accept
    // would return at once.
    mStopping = false;
    mListenFd = fd;
    mTcpPort = ntohs(address.sin_port);
    mAcceptor = std::thread([this] { Accept(); });
    return true;
}

// The acceptor is joined before the listening socket closes, so it never polls a closed descriptor
// and adds no more threads to mConnections. The list is swapped out and joined without mLock,
// because Serve needs that lock to finish.
void AssetStoreServers::StopTcp() {
    mStopping = true;
    if (mAcceptor.joinable())
        mAcceptor.join();
    const int fd = mListenFd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
    std::vector<std::thread> connections;
    {
        std::lock_guard g(mLock);
        connections.swap(mConnections);
    }
    for (auto& t : connections)
        t.join();
}

void AssetStoreServers::Accept() {
    while (!mStopping) {
        pollfd p{mListenFd.load(), POLLIN, 0};
        // The 50 ms limit lets the loop notice mStopping when nobody connects.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(mListenFd.load(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++mTcpConnections;
        std::lock_guard g(mLock);
        mConnections.emplace_back([this, fd] { Serve(fd); });
    }
}

void AssetStoreServers::SetTcpMode(TcpMode mode, int connections) {
    std::lock_guard g(mLock);
    mMode = mode;
    mModeLeft = connections;
}

// Called once for each connection. After SetTcpMode(mode, 2) the first call lowers the count to 1
// and the second to 0, which puts Serve back for the third. A count of -1 is never lowered, so
// that mode stays.
AssetStoreServers::TcpMode AssetStoreServers::NextMode() {
    std::lock_guard g(mLock);
    const TcpMode mode = mMode;
    if (mModeLeft > 0 && --mModeLeft == 0)
        mMode = TcpMode::Serve;
    return mode;
}

std::vector<std::string> AssetStoreServers::TcpRequests() const {
    std::lock_guard g(mLock);
    return mTcpRequests;
}

void AssetStoreServers::Serve(int fd) {
    // Taken before anything is read, so a connection that never completes its request also uses up
    // one scripted answer.
    const TcpMode mode = NextMode();
    MobileAssetStore::TcpAssetRequestReader reader;
    uint8_t buffer[4096];
    while (reader.GetState() == MobileAssetStore::TcpAssetRequestReader::State::NeedMore && !mStopping) {
        pollfd p{fd, POLLIN, 0};
        // The two seconds start anew for each read; they do not limit the request as a whole.
        if (::poll(&p, 1, 2000) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        reader.Feed({buffer, static_cast<size_t>(n)});
    }
    if (reader.GetState() == MobileAssetStore::TcpAssetRequestReader::State::Complete) {
        {
            std::lock_guard g(mLock);
            mTcpRequests.push_back(reader.Uid());
        }
        std::string bytes;
        const bool found = Find(reader.Uid(), bytes);
        switch (mode) {
            case TcpMode::CloseAtOnce:
                break;
            case TcpMode::NotDelivered:
                SendAll(fd, "\0", 1);
                break;
            case TcpMode::Serve:
            case TcpMode::WrongBytes:
                if (!found) {
                    SendAll(fd, "\0", 1);
                    break;
                }
                if (mode == TcpMode::WrongBytes)
                    bytes.push_back('!');
                if (SendAll(fd, "\1", 1))
                    SendAll(fd, bytes.data(), bytes.size());
                break;
        }
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

}  // namespace Lumaro::DevStack

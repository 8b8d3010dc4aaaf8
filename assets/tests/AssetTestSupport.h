#pragma once
// Shared pieces of the asset delivery tests: a content server on a loopback port chosen at run
// time, frame stepping, zip packages.
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Crypto.h"
#include "platform/FrameLoop.h"
#include "platform/linux/LibZipArchive.h"
#include "platform/linux/MhdHttpServer.h"

namespace Lumaro::Client::Test {

// Serves bytes by path; answers can be held back or replaced by error statuses; records every
// request in arrival order.
class ContentServer {
public:
    ContentServer() {
        platform::HttpServerOptions options;
        options.threads = 8;
        std::string error;
        if (!mServer.Start(
                options, [this](const platform::HttpServerRequest& r) { return Handle(r); }, &error)) {
            throw std::runtime_error("content server: " + error);
        }
    }
    ~ContentServer() { mServer.Stop(); }

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(mServer.Port()); }
    std::string Url(const std::string& path) const { return Base() + path; }

    void Set(const std::string& path, std::string bytes, int status = 200) {
        std::lock_guard g(mLock);
        mFiles[path] = {status, std::move(bytes)};
    }
    // The next `count` requests of the path are answered with `status`.
    void FailNext(const std::string& path, int count, int status = 500) {
        std::lock_guard g(mLock);
        mFailures[path] = {count, status};
    }
    // Requests of the path are answered after `delay`. The server's threads each serve several
    // connections, so a delayed answer may also delay others that share its thread.
    void Delay(const std::string& path, std::chrono::milliseconds delay) {
        std::lock_guard g(mLock);
        mDelays[path] = delay;
    }

    struct Request {
        std::string method, path, body, authorization, contentType;
    };
    std::vector<Request> Requests() const {
        std::lock_guard g(mLock);
        return mRequests;
    }
    int Count(const std::string& path) const {
        std::lock_guard g(mLock);
        int n = 0;
        for (const auto& r : mRequests)
            n += r.path == path;
        return n;
    }
    std::vector<std::string> Paths() const {
        std::lock_guard g(mLock);
        std::vector<std::string> paths;
        for (const auto& r : mRequests)
            paths.push_back(r.path);
        return paths;
    }

private:
    platform::HttpServerResponse Handle(const platform::HttpServerRequest& r) {
        std::unique_lock lock(mLock);
        mRequests.push_back({r.method, r.path, r.body, r.Header("Authorization"), r.Header("Content-Type")});
        if (auto d = mDelays.find(r.path); d != mDelays.end()) {
            auto delay = d->second;
            lock.unlock();
            std::this_thread::sleep_for(delay);
            lock.lock();
        }
        if (auto f = mFailures.find(r.path); f != mFailures.end() && f->second.first > 0) {
            --f->second.first;
            return platform::HttpServerResponse::Text(f->second.second, "failure");
        }
        auto it = mFiles.find(r.path);
        if (it == mFiles.end())
            return platform::HttpServerResponse::Text(r.method == "POST" ? 200 : 404, "");
        return platform::HttpServerResponse::Text(it->second.first, it->second.second,
                                                  "application/octet-stream");
    }

    mutable std::mutex mLock;  // guards everything below
    std::map<std::string, std::pair<int, std::string>> mFiles;
    std::map<std::string, std::pair<int, int>> mFailures;
    std::map<std::string, std::chrono::milliseconds> mDelays;
    std::vector<Request> mRequests;
    platform::linux_impl::MhdHttpServer mServer;
};

// Steps frames (1/60 s each) until `done` holds; false after `seconds` of real time.
template <class Predicate>
bool RunFramesUntil(platform::FrameLoop& loop, Predicate done, double seconds = 10) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        loop.RunFrame(1.0f / 60);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Steps `frames` frames, giving other threads a moment between them.
inline void RunFrames(platform::FrameLoop& loop, int frames) {
    for (int i = 0; i < frames; ++i) {
        loop.RunFrame(1.0f / 60);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A zip package with the given entries.
inline std::string MakeZip(const std::string& path, const std::map<std::string, std::string>& entries) {
    platform::linux_impl::ZipWriter writer(path);
    for (const auto& [name, data] : entries)
        writer.AddFile(name, data);
    if (!writer.Close())
        throw std::runtime_error("zip: " + writer.Error());
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace Lumaro::Client::Test

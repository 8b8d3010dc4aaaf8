#pragma once
// Word from the platform that the network has come back (a new or restored link) or that the
// machine has woken from suspend: a moment to try a dropped connection again at once instead of
// after its back-off delay. Several parts listen (the room's bus, the push stream).
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class INetworkResume {
public:
    // `reason` names the event ("network", "resume") for the log.
    using Handler = std::function<void(const std::string& reason)>;
    // The handler is called while this lives; dropping it stops the calls.
    using Listening = std::shared_ptr<const Handler>;
    virtual ~INetworkResume() = default;
    // Every listener runs on the main thread, in the order it began to listen.
    [[nodiscard]] virtual Listening Listen(Handler handler) = 0;
};

// The listeners of one source, for its implementations. Add from any thread; Report on the main
// thread.
class NetworkResumeListeners {
public:
    INetworkResume::Listening Add(INetworkResume::Handler handler) {
        auto listening = std::make_shared<const INetworkResume::Handler>(std::move(handler));
        std::lock_guard guard(mLock);
        std::erase_if(mListeners, [](const auto& l) { return l.expired(); });
        mListeners.push_back(listening);
        return listening;
    }

    void Report(const std::string& reason) {
        std::vector<std::weak_ptr<const INetworkResume::Handler>> listeners;
        {
            std::lock_guard guard(mLock);
            listeners = mListeners;
        }
        // Each one looked up just before its call: one listener may stop another.
        for (const auto& l : listeners) {
            if (auto handler = l.lock(); handler && *handler)
                (*handler)(reason);
        }
    }

    void Clear() {
        std::lock_guard guard(mLock);
        mListeners.clear();
    }

private:
    std::mutex mLock;
    std::vector<std::weak_ptr<const INetworkResume::Handler>> mListeners;
};

}  // namespace platform

#pragma once
// Links opened with the app from outside (its own link scheme, handed over by the desktop or the
// command line). Main thread only: whoever receives a link delivers it here.
#include <functional>
#include <map>
#include <string>

namespace platform {

class DynamicLinks {
public:
    using Handler = std::function<void(const std::string& url)>;

    // A handler for every later link; the id ends the subscription.
    int Subscribe(Handler handler) {
        mHandlers[++mNextId] = std::move(handler);
        return mNextId;
    }
    void Unsubscribe(int id) { mHandlers.erase(id); }
    void Deliver(const std::string& url) {
        const auto handlers = mHandlers;  // a handler may unsubscribe
        for (const auto& [id, handler] : handlers)
            handler(url);
    }

private:
    std::map<int, Handler> mHandlers;
    int mNextId = 0;
};

}  // namespace platform

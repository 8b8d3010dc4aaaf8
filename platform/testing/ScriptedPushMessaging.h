/*
 * Stores one handler for tokens and one for messages, and calls them directly when the test hands
 * something in, so the handler has finished before GiveToken or Deliver returns.
 */
#pragma once
// A push messaging service for tests: the test hands out tokens and delivers messages.
#include <functional>
#include <string>
#include <vector>

#include "platform/PushMessaging.h"

namespace platform::testing {

class ScriptedPushMessaging final : public IPushMessaging {
public:
    // A later registration replaces the earlier handler.
    void OnTokenReceived(std::function<void(const std::string&)> h) override { mToken = std::move(h); }
    void OnMessageReceived(std::function<void(const std::string&, const PushMessage&)> h) override {
        mMessage = std::move(h);
    }
    // Topics are kept in call order, repeats included.
    void Subscribe(const std::string& topic) override { topics.push_back(topic); }

    void GiveToken(const std::string& token) {
        // A token given before a handler is registered is dropped, not kept for later.
        if (mToken)
            mToken(token);
    }
    void Deliver(const std::string& sender, const PushMessage& message) {
        if (mMessage)
            mMessage(sender, message);
    }
    std::vector<std::string> topics;

private:
    std::function<void(const std::string&)> mToken;
    std::function<void(const std::string&, const PushMessage&)> mMessage;
};

}  // namespace platform::testing

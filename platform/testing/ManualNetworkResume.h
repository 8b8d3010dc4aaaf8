#pragma once
// The platform's network-back and resume word, given by the test.
#include <string>
#include <utility>

#include "platform/NetworkResume.h"

namespace platform::testing {

class ManualNetworkResume final : public INetworkResume {
public:
    Listening Listen(Handler handler) override { return mListeners.Add(std::move(handler)); }
    // Delivers the word at once, on the calling (main) thread.
    void Report(const std::string& reason = "network") { mListeners.Report(reason); }

private:
    NetworkResumeListeners mListeners;
};

}  // namespace platform::testing

#pragma once
// State of one HTTP asset request in flight, shared between the downloader's worker and the
// request's completion.
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/HttpClient.h"

namespace MobileAssetStore {

// Signalled once by whoever ends the wait; a wait consumes the signal.
class AutoResetEvent {
public:
    void Set() {
        {
            std::lock_guard g(mLock);
            mSignalled = true;
        }
        mCv.notify_all();
    }
    // True when signalled before `timeout`.
    template <class Duration>
    bool WaitFor(Duration timeout) {
        std::unique_lock lock(mLock);
        if (!mCv.wait_for(lock, timeout, [&] { return mSignalled; }))
            return false;
        mSignalled = false;
        return true;
    }

private:
    std::mutex mLock;  // guards mSignalled
    std::condition_variable mCv;
    bool mSignalled = false;
};

struct AsyncRequestData {
    platform::HttpRequestHandle Request;
    std::string RequestData;  // the form body
    std::ofstream DestinationStream;
    AutoResetEvent DownloadEvent;
    // Set by the completion; read by the worker after the event. Guarded by ResponseLock.
    std::mutex ResponseLock;
    std::optional<platform::HttpResponse> Response;
    bool Abandoned = false;  // the worker gave up waiting: the completion must not touch anything
};

}  // namespace MobileAssetStore

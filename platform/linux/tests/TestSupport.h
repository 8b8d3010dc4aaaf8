#pragma once
// Shared helpers of the Linux platform tests.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/TaskController.h"
#include "platform/testing/LogCapture.h"

namespace platform::linux_impl::test {

using platform::testing::LogCapture;

// Runs main-thread work until `done` holds; false after `seconds`.
template <class Predicate>
bool PumpUntil(TaskController& tasks, Predicate done, double seconds = 10) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        tasks.Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Holds handlers back until released (or a safety timeout), so slow answers are deterministic.
class Gate {
public:
    void Wait(double seconds = 10) {
        std::unique_lock lock(mLock);
        mCv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return mOpen; });
    }
    void Open() {
        {
            std::lock_guard g(mLock);
            mOpen = true;
        }
        mCv.notify_all();
    }

private:
    std::mutex mLock;  // guards mOpen
    std::condition_variable mCv;
    bool mOpen = false;
};

}  // namespace platform::linux_impl::test

/*
 * Runs frames: each one advances the scheduler, updates the tasks, calls the listeners and then
 * runs due and end-of-frame work. Between frames, Run and RunUntil sleep for the time
 * SecondsUntilNextFrame derives from pending work, open frame requests and timers, or until Wake
 * sets a flag under mWakeLock. A FrameRequest owns its entry in mRequests until released.
 * Listeners and requests are touched without that lock, so they belong to the thread that runs the
 * frames.
 */
#include "platform/FrameLoop.h"

#include <algorithm>
#include <chrono>

namespace platform {

// The moved-from handle loses its loop pointer, so the entry is released once, by its new owner.
FrameRequest::FrameRequest(FrameRequest&& other) noexcept
    : mLoop(std::exchange(other.mLoop, nullptr)), mId(other.mId) {}

FrameRequest& FrameRequest::operator=(FrameRequest&& other) noexcept {
    if (this != &other) {
        // The entry held so far goes first; overwriting its id would leave it in mRequests, asking
        // for frames with no owner.
        Release();
        mLoop = std::exchange(other.mLoop, nullptr);
        mId = other.mId;
    }
    return *this;
}

void FrameRequest::Release() {
    if (mLoop)
        mLoop->ReleaseRequest(mId);
    mLoop = nullptr;
}

FrameLoop::FrameLoop(IClock& clock, TaskController& tasks) : mClock(clock), mTaskController(tasks) {
    mTaskController.SetWakeHandler([this] { Wake(); });
}

FrameLoop::~FrameLoop() {
    // The handler captures this, so it must not outlive the loop.
    mTaskController.SetWakeHandler({});
}

void FrameLoop::Add(IFrameListener* listener) {
    // A listener added twice is kept once and gets one Update per frame.
    if (std::find(mListeners.begin(), mListeners.end(), listener) == mListeners.end()) {
        mListeners.push_back(listener);
    }
}

void FrameLoop::Remove(IFrameListener* listener) {
    auto it = std::find(mListeners.begin(), mListeners.end(), listener);
    if (it == mListeners.end())
        return;
    // Erasing now would shift the elements under RunFrame's index loop and skip a listener. The
    // null also keeps a listener removed by an earlier one from being called later in the same
    // frame.
    if (mInFrame) {
        *it = nullptr;  // compacted after the frame
    } else {
        mListeners.erase(it);
    }
}

void FrameLoop::RunFrame(float dt) {
    mInFrame = true;
    mScheduler.BeginFrame(SecondsToMicros(dt));
    mTaskController.Update();
    // Listeners added during the frame join from the next frame on.
    const size_t count = mListeners.size();
    for (size_t i = 0; i < count; ++i) {
        if (IFrameListener* l = mListeners[i])
            l->Update(dt);
    }
    mScheduler.RunDue();
    mScheduler.RunEndOfFrame();
    std::erase(mListeners, nullptr);
    mInFrame = false;
}

FrameRequest FrameLoop::RequestFrames(double interval) {
    int id = mNextRequestId++;
    // An interval of zero or less becomes one millisecond.
    mRequests[id] = std::max(interval, 0.001);
    // During a frame the loop takes the request into the wait it computes after the frame.
    if (!mInFrame)
        Wake();
    return FrameRequest(this, id);
}

void FrameLoop::ReleaseRequest(int id) {
    mRequests.erase(id);
}

// Zero means a frame should run now; an absent value means nothing is scheduled and the loop can
// sleep until woken.
std::optional<double> FrameLoop::SecondsUntilNextFrame() const {
    if (mTaskController.HasPending() || mScheduler.HasFrameWork())
        return 0.0;
    {
        std::lock_guard g(mWakeLock);
        if (mWoken)
            return 0.0;
    }
    std::optional<double> wait;
    const double now = mClock.MonotonicSeconds();
    // Before the first real-time frame the elapsed time counts as huge, so open requests come out
    // as due at once.
    const double sinceLast = mLastFrameMono < 0 ? 1e9 : now - mLastFrameMono;
    for (auto& [id, interval] : mRequests) {
        // With an interval of 0.5 s and 0.2 s since the last frame, 0.3 s remain. The shortest
        // remainder wins.
        double w = std::max(0.0, interval - sinceLast);
        if (!wait || w < *wait)
            wait = w;
    }
    if (auto due = mScheduler.NextTimedDue()) {
        // Loop time follows real time between frames, so a deadline maps onto the clock.
        double w = std::max(0.0, static_cast<double>(*due - mScheduler.NowMicros()) / 1e6 - sinceLast);
        if (!wait || w < *wait)
            wait = w;
    }
    return wait;
}

void FrameLoop::RunRealTimeFrame() {
    {
        std::lock_guard g(mWakeLock);
        // Cleared before the frame, so a Wake during it stays set and brings another frame.
        mWoken = false;
    }
    const double now = mClock.MonotonicSeconds();
    // The first frame has no predecessor and advances time by zero.
    const double dt = mLastFrameMono < 0 ? 0.0 : now - mLastFrameMono;
    mLastFrameMono = now;
    RunFrame(static_cast<float>(dt));
}

void FrameLoop::Run() {
    for (;;) {
        std::optional<double> wait = SecondsUntilNextFrame();
        {
            std::unique_lock lk(mWakeLock);
            if (mStop)
                break;
            // The predicate also catches a wake-up that came after the wait was computed, and
            // sends spurious returns back to sleep.
            auto ready = [&] { return mStop || mWoken; };
            if (!wait) {
                mWakeCv.wait(lk, ready);
            } else if (*wait > 0) {
                mWakeCv.wait_for(lk, std::chrono::duration<double>(*wait), ready);
            }
            if (mStop)
                break;
        }
        // A wake-up may have been for posted work only; the frame handles it either way.
        RunRealTimeFrame();
    }
}

bool FrameLoop::RunUntil(const std::function<bool()>& done, double seconds) {
    // Real time, not the loop's clock: a test's manual clock never reaches the bound.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(seconds));
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        const auto left = deadline - now;
        const std::optional<double> wait = SecondsUntilNextFrame();
        if (!wait || *wait > 0) {
            std::unique_lock lk(mWakeLock);
            const auto ready = [&] { return mWoken; };
            // The nearer bound applies: with 0.05 s to the next frame and 2 s left, it sleeps at
            // most 0.05 s and then runs a frame. Reaching the deadline unwoken gives done one last
            // check.
            if (wait && std::chrono::duration<double>(*wait) < left)
                mWakeCv.wait_for(lk, std::chrono::duration<double>(*wait), ready);
            else if (!mWakeCv.wait_until(lk, deadline, ready))
                return done();
        }
        RunRealTimeFrame();
    }
    return true;
}

void FrameLoop::Stop() {
    std::function<void()> external;
    {
        std::lock_guard g(mWakeLock);
        mStop = true;
        external = mExternalWake;
    }
    mWakeCv.notify_all();
    // An outside driver (the desktop shell) must see the stop at once too.
    if (external)
        external();
}

bool FrameLoop::Stopping() const {
    std::lock_guard g(mWakeLock);
    return mStop;
}

void FrameLoop::Wake() {
    std::function<void()> external;
    {
        std::lock_guard g(mWakeLock);
        mWoken = true;
        // Copied under the lock but called after it, so the callback may itself use functions that
        // take mWakeLock, such as Stopping.
        external = mExternalWake;
    }
    mWakeCv.notify_all();
    if (external)
        external();
}

void FrameLoop::SetExternalWake(std::function<void()> wake) {
    std::lock_guard g(mWakeLock);
    mExternalWake = std::move(wake);
}

}  // namespace platform

#pragma once
// The app's one main loop. Each frame: the main-thread task queue, then Update(dt) on every
// listener in registration order, then the tasks that are due, then the end-of-frame tasks.
//
// Frames run on demand: at once when another thread posts work, at the requested rate while
// something asks for frames (an animation, a running timer), at a timed task's deadline, and not
// at all when idle.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Clock.h"
#include "platform/Task.h"
#include "platform/TaskController.h"

namespace platform {

class IFrameListener {
public:
    virtual ~IFrameListener() = default;
    virtual void Update(float dt) = 0;
};

class FrameLoop;

// While held, the loop runs a frame at least every `interval` seconds. Move-only; releases on
// destruction.
class FrameRequest {
public:
    FrameRequest() = default;
    FrameRequest(FrameRequest&& other) noexcept;
    FrameRequest& operator=(FrameRequest&& other) noexcept;
    FrameRequest(const FrameRequest&) = delete;
    FrameRequest& operator=(const FrameRequest&) = delete;
    ~FrameRequest() { Release(); }
    void Release();
    bool Active() const { return mLoop != nullptr; }

private:
    friend class FrameLoop;
    FrameRequest(FrameLoop* loop, int id) : mLoop(loop), mId(id) {}
    FrameLoop* mLoop = nullptr;
    int mId = 0;
};

class FrameLoop {
public:
    static constexpr double kDisplayInterval = 1.0 / 60.0;

    FrameLoop(IClock& clock, TaskController& tasks);
    ~FrameLoop();
    FrameLoop(const FrameLoop&) = delete;
    FrameLoop& operator=(const FrameLoop&) = delete;

    void Add(IFrameListener* listener);
    void Remove(IFrameListener* listener);  // safe during a frame

    // One frame with an exact frame time (tests step frames with it).
    void RunFrame(float dt);

    Scheduler& Tasks() { return mScheduler; }
    TaskController& MainThread() { return mTaskController; }
    IClock& Clock() { return mClock; }
    uint64_t FrameCount() const { return mScheduler.Frame(); }
    double Time() const { return static_cast<double>(mScheduler.NowMicros()) / 1e6; }

    FrameRequest RequestFrames(double interval = kDisplayInterval);

    // Real-time driving (headless runner): runs until Stop(). dt is the real time between frames.
    void Run();
    void Stop();  // any thread
    // Real-time frames, woken as Run() wakes them, until `done` holds after a frame (true) or
    // `seconds` of real time pass (false). Runs after Stop() too: for the last work at exit.
    bool RunUntil(const std::function<bool()>& done, double seconds);
    void Wake();  // any thread: run a frame soon
    bool Stopping() const;

    // For an outside driver (the desktop shell's main loop): seconds until the next frame is
    // needed, 0 for now, none when idle.
    std::optional<double> SecondsUntilNextFrame() const;
    // Runs one frame with the real time since the previous one.
    void RunRealTimeFrame();
    // Called from any thread when a frame should run soon (in addition to the internal wake-up).
    void SetExternalWake(std::function<void()> wake);

private:
    friend class FrameRequest;
    void ReleaseRequest(int id);

    IClock& mClock;
    TaskController& mTaskController;
    Scheduler mScheduler;
    std::vector<IFrameListener*> mListeners;  // main thread only; null marks a removed entry
    bool mInFrame = false;

    std::map<int, double> mRequests;  // main thread only: id -> interval
    int mNextRequestId = 1;
    double mLastFrameMono = -1;

    mutable std::mutex mWakeLock;  // guards mWoken, mStop, mExternalWake
    std::condition_variable mWakeCv;
    bool mWoken = false;
    bool mStop = false;
    std::function<void()> mExternalWake;
};

}  // namespace platform

#pragma once
// Frame-driven timers: the owner advances them with the frame time every frame.
#include <functional>
#include <memory>

namespace Lumaro::Client::Util {

// A repeating timer whose interval grows by a ratio after every firing and which stops by
// itself after `limit` firings.
class FallOffTimer {
public:
    using Callback = std::function<void()>;

    // Creates a timer in an empty slot, or restarts the one already there (keeping its ratio and
    // limit).
    static void CreateOrReset(float delay, float ratio, Callback callback,
                              std::unique_ptr<FallOffTimer>& slot, int limit);

    FallOffTimer(float delay, float ratio, Callback callback, int limit);

    void Update(float dt);
    void Stop() { OnTimerFired = nullptr; }
    bool Running() const { return static_cast<bool>(OnTimerFired); }
    int Count() const { return mCount; }
    float FirstDelay() const { return mDelay; }
    // Seconds of frame time until the next Update fires it.
    float Remaining() const { return mTimer >= mCurrentDelay ? 0.0f : mCurrentDelay - mTimer; }

    Callback OnTimerFired;  // absent means stopped

private:
    int mCount = 1;
    float mCurrentDelay;
    float mDelay;
    float mRatio;
    float mTimer = 0;
    int mLimit;
};

// The plain variant: a fixed interval and no limit.
class LightTimer {
public:
    using Callback = std::function<void()>;

    // Creates a timer in an empty slot; for an existing one only the accumulated time restarts.
    static void CreateOrReset(float delay, Callback callback, std::unique_ptr<LightTimer>& slot);

    LightTimer(float delay, Callback callback) : onTimer(std::move(callback)), delay(delay) {}
    void Update(float dt);
    void Stop() { onTimer = nullptr; }

    Callback onTimer;
    float delay;
    float timer = 0;
};

}  // namespace Lumaro::Client::Util

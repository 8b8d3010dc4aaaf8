#include "session/FallOffTimer.h"

namespace Lumaro::Client::Util {

void FallOffTimer::CreateOrReset(float delay, float ratio, Callback callback,
                                 std::unique_ptr<FallOffTimer>& slot, int limit) {
    if (!slot) {
        slot = std::make_unique<FallOffTimer>(delay, ratio, std::move(callback), limit);
        return;
    }
    slot->OnTimerFired = std::move(callback);
    slot->mCount = 1;
    slot->mCurrentDelay = delay;
    slot->mTimer = 0;
}

FallOffTimer::FallOffTimer(float delay, float ratio, Callback callback, int limit)
    : OnTimerFired(std::move(callback)), mCurrentDelay(delay), mDelay(delay), mRatio(ratio), mLimit(limit) {}

void FallOffTimer::Update(float dt) {
    if (!OnTimerFired)
        return;
    if (mTimer >= mCurrentDelay) {
        // Copy: the callback may replace or stop the timer's callback while it runs.
        Callback fire = OnTimerFired;
        fire();
        // Read the count after the callback: a restart inside it resets the count to 1, and the
        // growth step of this firing still applies.
        const int fired = mCount;
        mTimer = 0;
        mCount = fired + 1;
        mCurrentDelay *= mRatio;
        if (fired == mLimit)
            Stop();
        return;
    }
    mTimer += dt;
}

void LightTimer::CreateOrReset(float delay, Callback callback, std::unique_ptr<LightTimer>& slot) {
    if (!slot) {
        slot = std::make_unique<LightTimer>(delay, std::move(callback));
        return;
    }
    slot->timer = 0;
}

void LightTimer::Update(float dt) {
    if (timer >= delay) {
        if (onTimer) {
            Callback fire = onTimer;
            fire();
        }
        timer = 0;
        return;
    }
    timer += dt;
}

}  // namespace Lumaro::Client::Util

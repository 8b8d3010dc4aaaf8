/*
 * Turns scroll changes into threshold events, dropping those that come during the lockout or
 * barely move.
 */
#include "ui/ScrollDetector.h"

namespace Lumaro::UI {

void ScrollDetector::OnScrollChanged(float x, float y, float frameTime) {
    mLockout -= frameTime;
    // A dropped change leaves mLastX and mLastY alone, so later movement is measured from the last
    // accepted position.
    if (mLockout >= 0)
        return;
    const float dx = x - mLastX, dy = y - mLastY;
    if (dx * dx + dy * dy < 1e-10f)
        return;
    mLastX = x;
    mLastY = y;
    const float value = mComparisonType == CompareType::CompareY ? y : x;
    const bool reached = mComparitor == Comparator::GreaterThan ? value > mThreshold : value < mThreshold;
    if (reached) {
        OnThresholdReached.Raise();
        mLockout = mEventLockout;
    }
}

}  // namespace Lumaro::UI

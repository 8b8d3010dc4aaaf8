#pragma once
// Watches one scroll area and fires when its position passes a threshold (lists that load more
// when scrolled near an end), then stays quiet for a lockout time.
#include "foundation/Event.h"

namespace Lumaro::UI {

class ScrollDetector {
public:
    enum class CompareType { CompareX = 0, CompareY = 1 };
    enum class Comparator { GreaterThan = 0, LessThan = 1 };

    float mThreshold = 0.5f;
    CompareType mComparisonType = CompareType::CompareY;
    Comparator mComparitor = Comparator::GreaterThan;
    float mEventLockout = 0.0f;  // seconds (layout setting)

    // A change of the normalised scroll position, with the duration of the frame it came in.
    void OnScrollChanged(float x, float y, float frameTime);

    Event<> OnThresholdReached;

private:
    float mLastX = 0, mLastY = 0;
    float mLockout = -1.0f;
};

}  // namespace Lumaro::UI

/*
 * Records the latest action and runs it at each press, the screen counting as shown from the first
 * Show onwards.
 */
#include "ui/LoggingForceUpgradeView.h"

#include <utility>

#include "platform/Debug.h"

namespace Lumaro::UI {

void LoggingForceUpgradeView::Show(Action onUpgrade) {
    platform::Debug::Log("ForceUpgradeView: showing the forced upgrade screen");
    mShown = true;
    mOnUpgrade = std::move(onUpgrade);
}

bool LoggingForceUpgradeView::Press() {
    if (!mShown)
        return false;
    platform::Debug::Log("ForceUpgradeView: upgrade button pressed");
    if (mOnUpgrade)
        mOnUpgrade();
    return true;
}

}  // namespace Lumaro::UI

#pragma once
// A forced upgrade screen for runs without a screen: it logs that it is shown and keeps the
// button's action for whoever presses it (tests, debug commands).
#include "ui/IForceUpgradeView.h"

namespace Lumaro::UI {

class LoggingForceUpgradeView final : public IForceUpgradeView {
public:
    void Show(Action onUpgrade) override;

    bool IsShown() const { return mShown; }
    // Presses the screen's button; false when the screen is not shown.
    bool Press();

private:
    bool mShown = false;
    Action mOnUpgrade;
};

}  // namespace Lumaro::UI

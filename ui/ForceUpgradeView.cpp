/*
 * Registers a pop-up with the view manager and routes its surface's button to a replaceable
 * action.
 */
#include "ui/ForceUpgradeView.h"

#include <utility>

#include "platform/Debug.h"
#include "ui/ViewManagerV2.h"

namespace Lumaro::UI {

ForceUpgradeView::ForceUpgradeView(ViewManagerV2& manager, IForceUpgradeSurface& surface, IDimLayer* dim)
    : PopupV2(Type::None, surface, dim) {
    manager.Adopt(*this);
    surface.SetUpgradeHandler([this] { UpgradePressed(); });
}

void ForceUpgradeView::Show(Action onUpgrade) {
    // Stored before the shown check, so a repeated Show swaps the button's action without
    // initializing or selecting the screen again.
    mOnUpgrade = std::move(onUpgrade);
    if (mShown)
        return;
    platform::Debug::Log("ForceUpgradeView: showing the forced upgrade screen");
    mShown = true;
    Initialize();
    Select();
}

void ForceUpgradeView::UpgradePressed() {
    if (mOnUpgrade)
        mOnUpgrade();
}

}  // namespace Lumaro::UI

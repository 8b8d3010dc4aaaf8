#pragma once
// The blocking forced-upgrade screen: a pop-up over everything whose one button leads to the
// download page; the back key does not close it.
#include <functional>

#include "ui/IForceUpgradeView.h"
#include "ui/PopupV2.h"

namespace Lumaro::UI {

class IForceUpgradeSurface : public virtual IElementSurface {
public:
    virtual void SetUpgradeHandler(std::function<void()> onUpgrade) = 0;
};

class ViewManagerV2;

class ForceUpgradeView final : public PopupV2, public IForceUpgradeView {
public:
    ForceUpgradeView(ViewManagerV2& manager, IForceUpgradeSurface& surface, IDimLayer* dim);
    void Show(Action onUpgrade) override;
    void Back() override {}
    void UpgradePressed();
    bool IsShown() const { return mShown; }

private:
    Action mOnUpgrade;
    bool mShown = false;
};

}  // namespace Lumaro::UI

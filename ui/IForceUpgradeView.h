#pragma once
// The blocking screen that tells the player this version may no longer be used; its one button
// leads to the download page.
#include <functional>

namespace Lumaro::UI {

class IForceUpgradeView {
public:
    using Action = std::function<void()>;
    virtual ~IForceUpgradeView() = default;
    // Shows the screen over everything else; `onUpgrade` runs each time its button is pressed.
    virtual void Show(Action onUpgrade) = 0;
};

}  // namespace Lumaro::UI

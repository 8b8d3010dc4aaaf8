#pragma once
// Relays the start and the end of a dialog's animation to whoever configured the dialog.
#include "foundation/Event.h"

namespace Lumaro {

class ForceDialog {
public:
    // Called by the dialog's animation.
    void AnimationStart() { start.Raise(); }
    void AnimationComplete() { end.Raise(); }

    Event<> start;
    Event<> end;
};

}  // namespace Lumaro

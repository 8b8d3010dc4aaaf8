#pragma once
// Relays the app's pause and resume as focus events for components that are not told of them
// otherwise.
#include "foundation/Component.h"
#include "foundation/Event.h"

namespace Lumaro {

class BackgroundEvents final : public Component {
public:
    static constexpr bool SINGLE_INSTANCE = true;
    void OnPause(bool paused) override;

    Event<> onApplicationLostFocus;
    Event<> onApplicationRegainedFocus;
};

}  // namespace Lumaro

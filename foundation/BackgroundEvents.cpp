/*
 * Maps the pause flag to one of two events and raises it.
 */
#include "foundation/BackgroundEvents.h"

namespace Lumaro {

void BackgroundEvents::OnPause(bool paused) {
    Event<>& event = paused ? onApplicationLostFocus : onApplicationRegainedFocus;
    if (event.HasSubscribers())
        event.Raise();
}

}  // namespace Lumaro

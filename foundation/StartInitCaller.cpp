#include "foundation/StartInitCaller.h"

namespace Lumaro {

void StartInitCaller::Update(float) {
    if (mHasRun)
        return;
    // Set first: an Init that runs a frame of its own must not start a second round.
    mHasRun = true;
    mRegistry.InitAll();
}

}  // namespace Lumaro

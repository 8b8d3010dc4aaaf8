/*
 * Runs the lifecycle passes over the entries that Create adds; the started flag keeps StartAll and
 * Create from starting a component twice.
 */
#include "foundation/Component.h"

namespace Lumaro {

void ComponentRegistry::StartAll() {
    mStarted = true;
    // By index: a Start may create further components.
    for (size_t i = 0; i < mEntries.size(); ++i)
        StartEntry(mEntries[i]);
}

void ComponentRegistry::InitAll() {
    for (size_t i = 0; i < mEntries.size(); ++i) {
        if (auto* init = dynamic_cast<IInitOnStart*>(mEntries[i].component.get()))
            init->Init();
    }
}

void ComponentRegistry::PauseAll(bool paused) {
    for (size_t i = 0; i < mEntries.size(); ++i)
        mEntries[i].component->OnPause(paused);
}

void ComponentRegistry::DestroyAll() {
    while (!mEntries.empty()) {
        Entry& e = mEntries.back();
        // Leaves the frame loop before it is torn down.
        mLoop.Remove(e.component.get());
        e.component->OnDestroy();
        mEntries.pop_back();
    }
}

void ComponentRegistry::StartEntry(Entry& e) {
    if (e.started)
        return;
    // Set before Start, which may create components and so move the entries.
    e.started = true;
    e.component->Start();
}

}  // namespace Lumaro

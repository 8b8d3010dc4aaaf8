#pragma once
// Runs the second initialisation step (IInitOnStart::Init) of every component, once, on the first
// frame after start, when every component of the main screen exists.
#include "foundation/Component.h"

namespace Lumaro {

class StartInitCaller final : public Component {
public:
    // `registry` must outlive the caller; create the caller after the main screen's components.
    explicit StartInitCaller(ComponentRegistry& registry) : mRegistry(registry) {}

    static constexpr bool SINGLE_INSTANCE = true;
    void Update(float dt) override;
    bool HasRun() const { return mHasRun; }

private:
    ComponentRegistry& mRegistry;
    bool mHasRun = false;
};

}  // namespace Lumaro

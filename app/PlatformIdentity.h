#pragma once
// The platform this build of the app runs on, told to the subsystems that report it (the portal).
// Only the composition root asks the compiler; the subsystems are given the answer.
#if defined(__APPLE__)
#include <TargetConditionals.h>
#endif

#include "accounts/Portal.h"

namespace Lumaro::App {

constexpr Client::Networking::RuntimePlatform BuildPlatform() {
    using Client::Networking::RuntimePlatform;
#if defined(__ANDROID__)
    return RuntimePlatform::Android;
#elif defined(__APPLE__) && TARGET_OS_IPHONE
    return RuntimePlatform::IPhonePlayer;
#elif defined(__APPLE__)
    return RuntimePlatform::MacDesktop;
#elif defined(__linux__)
    return RuntimePlatform::LinuxDesktop;
#elif defined(_WIN32)
    return RuntimePlatform::WindowsDesktop;
#else
    return RuntimePlatform::Other;
#endif
}

}  // namespace Lumaro::App

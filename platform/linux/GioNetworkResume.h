#pragma once
// The desktop's network-back and resume word: GIO's network monitor reporting the network
// available again, and the login manager's PrepareForSleep(false) on the system bus after a
// suspend. Both are watched on a thread of their own with its own GLib main context, so neither
// the headless loop nor the window's loop has to run GLib for it; the listeners are called on
// the main thread. Without a system bus (a container) only the network monitor is watched.
#include <memory>

#include "platform/NetworkResume.h"
#include "platform/TaskController.h"

namespace platform::linux_impl {

class GioNetworkResume final : public INetworkResume {
public:
    // `mainThread` must outlive the watcher.
    explicit GioNetworkResume(TaskController& mainThread);
    ~GioNetworkResume() override;
    GioNetworkResume(const GioNetworkResume&) = delete;
    GioNetworkResume& operator=(const GioNetworkResume&) = delete;

    Listening Listen(Handler handler) override;

private:
    struct Impl;
    std::shared_ptr<Impl> mImpl;
};

}  // namespace platform::linux_impl

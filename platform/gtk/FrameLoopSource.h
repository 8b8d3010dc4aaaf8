#pragma once
// Drives a FrameLoop from a GLib main context: a source whose poll timeout is the time until the
// loop's next frame (none when idle, so an idle app sleeps in poll), woken from any thread through
// the context's wake-up when work is posted.
#include <glib.h>

#include "platform/FrameLoop.h"

namespace platform::gtk {

class FrameLoopSource {
public:
    // Attaches to `context` (null: the default context) until destroyed.
    explicit FrameLoopSource(FrameLoop& loop, GMainContext* context = nullptr);
    ~FrameLoopSource();
    FrameLoopSource(const FrameLoopSource&) = delete;
    FrameLoopSource& operator=(const FrameLoopSource&) = delete;

private:
    FrameLoop& mLoop;
    GSource* mSource = nullptr;
};

}  // namespace platform::gtk

#include "platform/gtk/FrameLoopSource.h"

#include <cmath>
#include <memory>

namespace platform::gtk {

namespace {

struct FrameSource {
    GSource base;
    FrameLoop* loop;
};

// A frame this close to its deadline runs now rather than after one more 1 ms poll.
constexpr double kDueSlack = 0.0005;

gboolean Prepare(GSource* source, gint* timeout) {
    std::optional<double> wait = reinterpret_cast<FrameSource*>(source)->loop->SecondsUntilNextFrame();
    if (!wait) {
        *timeout = -1;
        return FALSE;
    }
    if (*wait <= kDueSlack) {
        *timeout = 0;
        return TRUE;
    }
    *timeout = static_cast<gint>(std::ceil(*wait * 1000.0));
    return FALSE;
}

gboolean Check(GSource* source) {
    std::optional<double> wait = reinterpret_cast<FrameSource*>(source)->loop->SecondsUntilNextFrame();
    return wait && *wait <= kDueSlack;
}

gboolean Dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<FrameSource*>(source)->loop->RunRealTimeFrame();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs kFuncs = {Prepare, Check, Dispatch, nullptr, nullptr, nullptr};

}  // namespace

FrameLoopSource::FrameLoopSource(FrameLoop& loop, GMainContext* context) : mLoop(loop) {
    mSource = g_source_new(&kFuncs, sizeof(FrameSource));
    reinterpret_cast<FrameSource*>(mSource)->loop = &loop;
    g_source_set_name(mSource, "lumaro frame loop");
    g_source_set_priority(mSource, G_PRIORITY_DEFAULT);
    g_source_attach(mSource, context);

    // A waking thread may still hold a copy of the wake function after it is replaced, so the
    // function keeps its own reference to the context.
    GMainContext* target = g_source_get_context(mSource);
    std::shared_ptr<GMainContext> shared(g_main_context_ref(target), g_main_context_unref);
    loop.SetExternalWake([shared] { g_main_context_wakeup(shared.get()); });
}

FrameLoopSource::~FrameLoopSource() {
    mLoop.SetExternalWake({});
    g_source_destroy(mSource);
    g_source_unref(mSource);
}

}  // namespace platform::gtk

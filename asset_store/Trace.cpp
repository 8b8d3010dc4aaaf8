/*
 * Passes each trace line to the sink, or to stderr when none is set. The sink runs under gLock, so
 * it must not call WriteLine or SetSink itself.
 */
#include "asset_store/Trace.h"

#include <cstdio>
#include <mutex>

namespace MobileAssetStore {

namespace {
std::mutex gLock;  // guards gSink and serialises the lines
Trace::Sink gSink;
}  // namespace

void Trace::WriteLine(std::string_view line) {
    std::lock_guard g(gLock);
    if (gSink) {
        gSink(std::string(line));
        return;
    }
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

void Trace::SetSink(Sink sink) {
    std::lock_guard g(gLock);
    gSink = std::move(sink);
}

}  // namespace MobileAssetStore

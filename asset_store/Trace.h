#pragma once
// The asset store's diagnostic trace: developer messages of the store that are not part of the
// app's log. Lines go to stderr unless a sink is set. Any thread.
#include <functional>
#include <string>
#include <string_view>

namespace MobileAssetStore {

class Trace {
public:
    using Sink = std::function<void(const std::string& line)>;

    Trace() = delete;

    static void WriteLine(std::string_view line);
    // An empty sink restores stderr. The sink is called under the trace's lock, one line at a time.
    static void SetSink(Sink sink);
};

}  // namespace MobileAssetStore

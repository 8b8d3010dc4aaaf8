#pragma once
// Reading a server-sent event stream ("text/event-stream"): bytes in as they arrive, whole events
// out. Lines may end in CRLF, LF or CR, also split across pieces; comments (":...") and unknown
// fields are skipped; an event larger than the limit is dropped whole rather than kept growing.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ServerSentEvent {
    std::string type = "message";
    std::string data;  // the data lines joined by "\n"
    std::string id;    // the stream's last event id when the event was dispatched
};

class ServerSentEventParser {
public:
    explicit ServerSentEventParser(size_t maxEventBytes = 1u << 20) : mMaxEventBytes(maxEventBytes) {}

    // The events completed by these bytes, in order.
    std::vector<ServerSentEvent> Feed(std::string_view bytes);
    // A new stream begins: a partial line or event of the last one is dropped, the last id kept.
    void Reset();

    const std::string& LastEventId() const { return mLastId; }
    std::optional<int> RetryMillis() const { return mRetry; }
    size_t DroppedOversized() const { return mOversized; }

private:
    void Line(std::string_view line, std::vector<ServerSentEvent>& out);

    size_t mMaxEventBytes;
    std::string mLine;
    bool mLineTooLong = false;
    bool mAfterCR = false;
    bool mStart = true;
    std::string mType, mData;
    bool mHasData = false;
    bool mEventTooLarge = false;
    std::string mLastId;
    std::optional<int> mRetry;
    size_t mOversized = 0;
};

}  // namespace platform

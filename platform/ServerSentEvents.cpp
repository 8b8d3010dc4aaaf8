/*
 * Turns a byte stream into events. Feed gathers bytes into lines and hands each finished one to
 * Line, which collects fields until a blank line dispatches the event. All state lives in members,
 * so a line or event may be split over several Feed calls; Reset must come before the bytes of a
 * new connection.
 */
#include "platform/ServerSentEvents.h"

#include <charconv>

namespace platform {

std::vector<ServerSentEvent> ServerSentEventParser::Feed(std::string_view bytes) {
    std::vector<ServerSentEvent> out;
    for (char c : bytes) {
        if (c == '\n' && mAfterCR) {  // the LF of a CRLF whose CR ended the line already
            mAfterCR = false;
            continue;
        }
        mAfterCR = c == '\r';
        if (c == '\r' || c == '\n') {
            if (!mLineTooLong)
                Line(mLine, out);
            else
                mEventTooLarge = true;
            mLine.clear();
            mLineTooLong = false;
            continue;
        }
        if (mLine.size() >= mMaxEventBytes)
            mLineTooLong = true;
        else
            mLine.push_back(c);
    }
    return out;
}

// The retry time and the count of dropped events also survive, like the last id.
void ServerSentEventParser::Reset() {
    mLine.clear();
    mLineTooLong = mAfterCR = mHasData = mEventTooLarge = false;
    mStart = true;
    mType.clear();
    mData.clear();
}

void ServerSentEventParser::Line(std::string_view line, std::vector<ServerSentEvent>& out) {
    if (mStart) {
        // A stream may begin with a byte order mark.
        mStart = false;
        constexpr std::string_view bom = "\xEF\xBB\xBF";
        if (line.substr(0, bom.size()) == bom)
            line.remove_prefix(bom.size());
    }
    // A blank line ends the event. Without data nothing is dispatched, but the type is still
    // cleared so it cannot leak into the next event. mLastId is kept, so later events without an
    // id carry it too.
    if (line.empty()) {
        if (mEventTooLarge)
            ++mOversized;
        else if (mHasData)
            out.push_back({mType.empty() ? std::string("message") : mType, mData, mLastId});
        mType.clear();
        mData.clear();
        mHasData = mEventTooLarge = false;
        return;
    }
    if (line.front() == ':')
        return;
    const size_t colon = line.find(':');
    const std::string_view field = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    if (field == "data") {
        // The extra 1 allows for the joining newline. The flag stays set until the blank line, so
        // data lines that follow cannot revive the event.
        if (mData.size() + value.size() + 1 > mMaxEventBytes) {
            mEventTooLarge = true;
            mData.clear();
            return;
        }
        // Tests the flag rather than mData, since a first data line may be empty: an empty one
        // followed by "data: b" gives "\nb".
        if (mHasData)
            mData.push_back('\n');
        mData.append(value);
        mHasData = true;
    } else if (field == "event") {
        mType = value;
    } else if (field == "id") {
        if (value.find('\0') == std::string_view::npos)
            mLastId = value;
    } else if (field == "retry") {
        int ms = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
        // The whole value must be a number that fits an int; "10s" leaves the earlier retry time
        // in place.
        if (error == std::errc() && end == value.data() + value.size() && !value.empty())
            mRetry = ms;
    }
}

}  // namespace platform

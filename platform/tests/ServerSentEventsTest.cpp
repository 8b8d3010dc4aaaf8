/*
 * Feeds hand-written event streams to one parser and compares the events that come out with the
 * expected ones. The parser carries state between calls: an unfinished line or event, the last id
 * and the retry time. The tests therefore cut the same stream in different ways, reset the parser
 * in the middle of an event and send events over its size limit.
 */
#include <gtest/gtest.h>

#include "platform/ServerSentEvents.h"

namespace platform {
namespace {

// One stream and the events it must give; the name appears in the failure message.
struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> data;  // the events' data, in order
};

// Each stream fed whole and then one byte at a time: the events must not depend on the pieces.
TEST(ServerSentEvents, EventsDoNotDependOnHowTheStreamIsCut) {
    // A bare "data" line counts as an empty piece, hence the trailing newline in "one\ntwo\n".
    // Just one space after the colon is removed, and an event not closed by a blank line is not
    // delivered. The byte order mark is a literal of its own because the d of "data" would
    // otherwise be read as another hex digit.
    const Case cases[] = {
        {"lf", "data: a\n\ndata: b\n\n", {"a", "b"}},
        {"crlf", "data: a\r\n\r\ndata: b\r\n\r\n", {"a", "b"}},
        {"cr", "data: a\r\rdata: b\r\r", {"a", "b"}},
        {"lines joined", "data: one\ndata: two\ndata\n\n", {"one\ntwo\n"}},
        {"comments and unknown fields", ": keep-alive\n\nfoo: bar\ndata:x\n\n", {"x"}},
        {"no space kept once", "data:  two spaces\n\n", {" two spaces"}},
        {"event without data", "event: message\n\ndata: y\n\n", {"y"}},
        {"unfinished event", "data: z\n\ndata: half", {"z"}},
        {"byte order mark",
         "\xEF\xBB\xBF"
         "data: bom\n\n",
         {"bom"}},
    };
    for (const Case& c : cases) {
        for (bool bytewise : {false, true}) {
            // A fresh parser for each pass keeps leftovers such as "data: half" out of the next
            // one.
            ServerSentEventParser parser;
            std::vector<std::string> got;
            if (bytewise) {
                for (char ch : c.stream)
                    for (auto& e : parser.Feed(std::string_view(&ch, 1)))
                        got.push_back(e.data);
            } else {
                for (auto& e : parser.Feed(c.stream))
                    got.push_back(e.data);
            }
            EXPECT_EQ(got, c.data) << c.name << (bytewise ? " (byte by byte)" : "");
        }
    }
}

TEST(ServerSentEvents, TypeIdAndRetryAreKept) {
    ServerSentEventParser parser;
    // The second event has neither type nor id of its own, which shows what is carried over: the
    // id is, the type is not.
    auto events = parser.Feed("retry: 2500\nid: 7\nevent: offer\ndata: a\n\ndata: b\n\nretry: soon\n");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, "offer");
    EXPECT_EQ(events[0].id, "7");
    EXPECT_EQ(events[1].type, "message") << "the type is per event";
    EXPECT_EQ(events[1].id, "7") << "the id carries on";
    EXPECT_EQ(parser.RetryMillis(), 2500) << "a retry that is not a number is ignored";
    parser.Reset();
    EXPECT_EQ(parser.LastEventId(), "7") << "a new stream resumes after the last id";
    EXPECT_TRUE(parser.Feed("data: cut").empty());
    parser.Reset();
    // Had the cut text survived the reset, the leading newline would have ended its line and the
    // event would read "cut\nfresh".
    events = parser.Feed("\ndata: fresh\n\n");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, "fresh") << "the cut event of the old stream is gone";
}

TEST(ServerSentEvents, OversizedEventIsDroppedWholeAndTheNextOneStillArrives) {
    ServerSentEventParser parser(64);
    // Each of these lines fits into 64 bytes, but together they hold 80 bytes of data; the next
    // event breaks the limit with a single line. Each counts as one drop.
    std::string big = "data: " + std::string(40, 'x') + "\ndata: " + std::string(40, 'y') + "\n\n";
    std::string longLine = "data: " + std::string(200, 'z') + "\n\n";
    auto events = parser.Feed(big + longLine + "data: small\n\n");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, "small");
    EXPECT_EQ(parser.DroppedOversized(), 2u);
}

}  // namespace
}  // namespace platform

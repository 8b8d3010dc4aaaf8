// Coalescing of like log lines.
#include "platform/LogThrottle.h"

#include <gtest/gtest.h>

#include "platform/Text.h"
#include "platform/testing/LogCapture.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(LogThrottleTest, AFloodBecomesOneLinePerSecondWithItsCount) {
    testing::LogCapture log;
    // The throttle reads the time through the lambda, so `now` is the test's only clock: nothing
    // sleeps, and a second passes just where `now` is moved.
    auto now = std::chrono::steady_clock::time_point{} + 100s;
    LogThrottle throttle(1s, [&] { return now; });

    for (int i = 0; i < 1000; ++i)
        throttle.Report(LogType::Error, "Server - not found: ", "/p" + std::to_string(i));
    EXPECT_EQ(log.Count(LogType::Error, "Server - not found: /p0"), 1);
    EXPECT_EQ(log.Count(LogType::Error), 1);
    // Of the 1000 reports, /p0 is written at once and /p1 to /p999 are held, which makes 999.
    EXPECT_EQ(throttle.Pending(), 999u);
    // Another kind has its own second.
    throttle.Report(LogType::Warning, "Server - refused: ", "x");
    EXPECT_EQ(log.Count(LogType::Warning, "Server - refused: x"), 1);

    throttle.Flush();  // the second is not over
    EXPECT_EQ(log.Count(LogType::Error), 1);
    now += 1s;
    throttle.Flush();
    // The summary takes the kind's prefix, the number held back and the last detail held, so /p999
    // stands for the whole run.
    EXPECT_EQ(log.Count(LogType::Error, LogThrottle::SummaryLine("Server - not found: ", 999, "/p999")), 1);
    EXPECT_EQ(throttle.Pending(), 0u);

    // Going on: still one line a second, each with its count.
    for (int second = 0; second < 3; ++second) {
        for (int i = 0; i < 10; ++i) {
            // Thirty steps of 99 ms come to 2.97 s, so at most three more lines may join the first
            // line and the summary.
            now += 99ms;
            throttle.Report(LogType::Error, "Server - not found: ", "/q");
        }
    }
    EXPECT_LE(log.Count(LogType::Error), 1 + 1 + 3);
    // Passing true writes what is held without waiting for the running second to end.
    throttle.Flush(true);
    EXPECT_EQ(throttle.Pending(), 0u);

    // A quiet second later a line is written as it is again.
    now += 5s;
    throttle.Report(LogType::Error, "Server - not found: ", "/again");
    EXPECT_EQ(log.Count(LogType::Error, "Server - not found: /again"), 1);
}

TEST(LogThrottleTest, EscapingKeepsOutsideTextOnOneVisibleLine) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain ümlaut €", "plain ümlaut €"},
        {"a\nERROR forged\r\t", "a\\nERROR forged\\r\\t"},
        {"esc\x1b[31m del\x7f", "esc\\x1b[31m del\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {"rlo \xE2\x80\xAE"
         "txt.exe",
         "rlo \\u202etxt.exe"},
        {"isolate \xE2\x81\xA6x\xE2\x81\xA9 mark \xE2\x80\x8F", "isolate \\u2066x\\u2069 mark \\u200f"},
        {"line sep \xE2\x80\xA8 para \xE2\x80\xA9", "line sep \\u2028 para \\u2029"},
        {"c1 \xC2\x85 nel", "c1 \\u0085 nel"},
        {"bad \xFF\xC3 utf8 \xC0\xAF", "bad \\xff\\xc3 utf8 \\xc0\\xaf"},
        {"surrogate \xED\xA0\x80", "surrogate \\xed\\xa0\\x80"},
        {"emoji \xF0\x9F\x98\x80", "emoji \xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeForLog(c.in), c.out) << c.in;

    EXPECT_EQ(CutForLog("short", 10), "short");
    EXPECT_EQ(CutForLog(std::string(20000, 'a'), 8), "aaaaaaaa...(20000 bytes)");
    // A limit of 3 falls between the two bytes of the last character, so the cut moves back to 2.
    // The suffix comes on top of the limit and gives the uncut length.
    EXPECT_EQ(CutForLog("ab\xC3\xA9", 3), "ab...(4 bytes)") << "never half a character";
}

}  // namespace
}  // namespace platform

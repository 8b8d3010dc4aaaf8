// Join links handed over by the desktop.
#include <gtest/gtest.h>

#include "app/JoinLink.h"

namespace Lumaro::App {
namespace {

// An empty expected code means the link yields nothing to join; main then prints an error and
// exits with status 2. The word after the scheme must match whole, so joinx gives nothing, while a
// slash after join is accepted.
TEST(JoinLink, TheCodeOfAJoinLinkElseNothing) {
    const struct {
        const char* link;
        const char* code;
    } cases[] = {
        {"lumaro://join?joincode=AB12CD", "AB12CD"},
        {"lumaro://join/?joincode=AB12CD", "AB12CD"},
        {"lumaro://join?view=x&joincode=AB12CD&x=1", "AB12CD"},
        {"lumaro://join?joincode=FIRST&joincode=LAST", "LAST"},
        {"lumaro://join?joincode=A%20B", "A%20B"},  // not decoded
        {"lumaro://join?joincode=AB=CD", "AB"},     // pieces after the second are ignored
        {"lumaro://join?joincode=", ""},
        {"lumaro://join?code=AB12CD", ""},
        {"lumaro://join", ""},
        {"lumaro://joinx?joincode=AB12CD", ""},
        {"lumaro://offer?joincode=AB12CD", ""},
        {"https://example.com/join?joincode=AB12CD", ""},
        {"", ""},
    };
    // The link is printed with a failure because all the cases share one EXPECT line.
    for (const auto& c : cases)
        EXPECT_EQ(JoinCodeOfLink(c.link), c.code) << c.link;
}

}  // namespace
}  // namespace Lumaro::App

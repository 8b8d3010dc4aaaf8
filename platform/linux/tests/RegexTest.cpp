/*
 * Checks the regular expression wrapper against a demanding e-mail pattern and then against
 * groups, replacement, UTF-8 text and faulty input. Patterns are compiled when the object is
 * built, and errors are asked for afterwards through its state, so bad patterns and bad text end
 * as "no match".
 */
#include <gtest/gtest.h>

#include "platform/Regex.h"

namespace platform {
namespace {

// The sign-in form's e-mail pattern: look-behind, quoted local parts, matched ignoring case.
const char* kEmailPattern =
    R"(^(?!\.)("([^"\r\\]|\\["\r\\])*"|([-a-z0-9!#$%&'*+/=?^_`{|}~]|(?<!\.)\.)*)(?<!\.)@[a-z0-9][\w\.-]*[a-z0-9]\.[a-z][a-z\.]*[a-z]$)";

TEST(Regex, EmailPatternWithLookBehind) {
    Regex email(kEmailPattern, {.ignoreCase = true});
    ASSERT_TRUE(email.Valid()) << email.Error();
    struct Case {
        const char* text;
        bool valid;
    };
    for (const Case& c : {Case{"player@example.com", true}, Case{"First.Last@Sub.Example.CO.UK", true},
                          Case{"a+tag@ex-ample.org", true}, Case{"\"quoted name\"@example.com", true},
                          Case{".starts@example.com", false}, Case{"ends.@example.com", false},
                          Case{"two..dots@example.com", false}, Case{"no-at.example.com", false},
                          Case{"x@example", false}, Case{"x@-example.com", false}, Case{"", false}}) {
        EXPECT_EQ(email.IsMatch(c.text), c.valid) << c.text;
    }
}

TEST(Regex, GroupsReplacementUnicodeAndBadInput) {
    Regex postal(R"(^(\d{5})(?:-(\d{4}))?$)");
    auto m = postal.Match("12345");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->groups[1], "12345");
    // An optional group that took no part in the match has no value, as opposed to an empty one.
    EXPECT_EQ(m->groups[2], std::nullopt);
    EXPECT_EQ(postal.Match("12345-6789")->groups[2], "6789");
    EXPECT_FALSE(postal.IsMatch("1234"));

    EXPECT_EQ(Regex(R"((\w+)@(\w+))").ReplaceAll("a@b, c@d", "$2 at $1"), "b at a, d at c");
    // The pattern matches the empty text at all four positions around "a", "b" and the accented
    // letter. That letter is two bytes long, and no dash may land between them.
    EXPECT_EQ(Regex("x*").ReplaceAll("ab\xC3\xA9", "-"), "-a-b-\xC3\xA9-");
    EXPECT_TRUE(Regex(R"(^\w+$)").IsMatch("Zo\xC3\xAB"));  // letters beyond ASCII
    // The two byte pairs are the small and the capital form of one letter, so ignoring case must
    // work beyond ASCII.
    EXPECT_TRUE(Regex("^\xC3\xA9$", {.ignoreCase = true}).IsMatch("\xC3\x89"));
    EXPECT_FALSE(Regex(".").IsMatch("\xff\xfe"));  // not UTF-8: no match, no crash

    Regex broken("(unclosed");
    EXPECT_FALSE(broken.Valid());
    EXPECT_FALSE(broken.Error().empty());
    // A pattern that did not compile matches nothing, not even its own text.
    EXPECT_FALSE(broken.IsMatch("(unclosed"));
}

}  // namespace
}  // namespace platform

/*
 * Checks how a web view tells messages to the program from ordinary page loads, using a scripted
 * view that records what it is asked to do. An address whose scheme is registered is parsed into a
 * message and handed to the listener; any other is recorded as a load with the headers of that
 * moment. Script answers travel through the task controller and arrive on a later Update, while
 * cookie results are ready when the call returns.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/TaskController.h"
#include "platform/WebView.h"
#include "platform/testing/ScriptedWebView.h"

namespace platform {
namespace {

using Args = std::vector<std::pair<std::string, std::string>>;

TEST(WebViewMessage, ParsesSchemePathArgumentsAndKeepsTheRawText) {
    struct Case {
        std::string url, scheme, path;
        Args args;
    };
    // The scheme is lowercased, a closing slash and the part after # are dropped, and the slashes
    // after the colon may be missing. The query starts at the first question mark and is cut at
    // each &, so an address passed unescaped keeps "y=1" but loses "z=2", which becomes an
    // argument of its own.
    const Case cases[] = {
        {"lumaro://offers", "lumaro", "offers", {}},
        {"LUMARO://profile/", "lumaro", "profile", {}},
        {"lumaro://launch_browser?url=https://a.example/x?y=1&z=2",
         "lumaro",
         "launch_browser",
         {{"url", "https://a.example/x?y=1"}, {"z", "2"}}},
        {"lumaro://a%20b/c?name=J%C3%BCrg+O%27Neil&flag",
         "lumaro",
         "a b/c",
         {{"name", "Jürg O'Neil"}, {"flag", ""}}},
        {"lumaro://close#top", "lumaro", "close", {}},
        {"webcal:calendar.example/e.ics?x=1#f", "webcal", "calendar.example/e.ics", {{"x", "1"}}},
        {"lumaro:", "lumaro", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        WebViewMessage m = WebViewMessage::Parse(c.url);
        EXPECT_EQ(m.scheme, c.scheme);
        EXPECT_EQ(m.path, c.path);
        EXPECT_EQ(m.args, c.args);
        // The raw text stays exactly as received, with its case, escapes and fragment.
        EXPECT_EQ(m.rawMessage, c.url);
    }
}

TEST(WebViewMessage, ArgumentLookupTakesTheFirstOfAName) {
    WebViewMessage m = WebViewMessage::Parse("lumaro://x?a=1&a=2&b=");
    EXPECT_EQ(m.Arg("a"), "1");
    // An argument without a value looks like a missing one to Arg, so HasArg is what tells them
    // apart. Names are case-sensitive, unlike schemes.
    EXPECT_TRUE(m.HasArg("b"));
    EXPECT_EQ(m.Arg("b"), "");
    EXPECT_FALSE(m.HasArg("c"));
    EXPECT_FALSE(m.HasArg("A"));
}

TEST(ScriptedWebView, NavigationToARegisteredSchemeIsAMessageAndNotALoad) {
    testing::ScriptedWebView view;
    std::vector<WebViewMessage> messages;
    view.OnMessage([&](const WebViewMessage& m) { messages.push_back(m); });
    // Registered, used and unregistered in three different spellings, since schemes match without
    // regard to case.
    view.RegisterScheme("Lumaro");

    EXPECT_TRUE(view.Navigate("lumaro://leaderboard"));
    EXPECT_FALSE(view.Navigate("webcal://x.example/e.ics"));
    view.UnregisterScheme("LUMARO");
    EXPECT_FALSE(view.Navigate("lumaro://offers"));

    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].path, "leaderboard");
    // The two loads are the webcal address, never registered, and the offers address, sent after
    // its scheme was removed; the leaderboard message is not among them.
    ASSERT_EQ(view.Loads().size(), 2u);
    EXPECT_EQ(view.Loads()[1].url, "lumaro://offers");
}

TEST(ScriptedWebView, LoadsCarryTheHeadersSetAtThatTime) {
    testing::ScriptedWebView view;
    view.SetHeader("Authorization", "Bearer a");
    // The name matches without regard to case, so this replaces the first header, and the newer
    // spelling is the one recorded.
    view.SetHeader("authorization", "Bearer b");
    view.LoadUrl("https://portal.example/offer/1");
    view.RemoveHeader("AUTHORIZATION");
    view.LoadHtml("<p>x</p>", "http://127.0.0.1:8393/");

    ASSERT_EQ(view.Loads().size(), 2u);
    EXPECT_EQ(view.Loads()[0].headers, (Args{{"authorization", "Bearer b"}}));
    EXPECT_TRUE(view.Loads()[1].headers.empty());
    // For HTML given as text, the base address becomes the view's address.
    EXPECT_EQ(view.Url(), "http://127.0.0.1:8393/");
}

TEST(ScriptedWebView, ResponderAnswersOnTheNextMainThreadTurnAndNeverAfterTheViewIsGone) {
    TaskController tasks;
    // The view keeps using the controller it is given, so the controller is declared first and
    // outlives it.
    auto view = std::make_unique<testing::ScriptedWebView>(&tasks);
    // Returning no value leaves the script pending until Answer is called for it; any other script
    // is echoed back in quotes with code 0.
    view->SetResponder([](const std::string& script) -> std::optional<WebViewScriptResult> {
        if (script == "pending()")
            return std::nullopt;
        return WebViewScriptResult{"0", "\"" + script + "\""};
    });
    std::vector<std::string> answers;
    auto record = [&](const WebViewScriptResult& r) { answers.push_back(r.resultCode + ":" + r.data); };

    view->EvaluateJavaScript("a", record);
    view->EvaluateJavaScript("pending()", record);
    EXPECT_TRUE(answers.empty());
    tasks.Update();
    EXPECT_EQ(answers, (std::vector<std::string>{"0:\"a\""}));
    EXPECT_EQ(view->PendingScripts(), 1u);
    // This answer reaches the callback at once, without an Update. With nothing left pending, the
    // next Answer returns false.
    EXPECT_TRUE(view->Answer({"699", "TypeError"}));
    EXPECT_EQ(answers.back(), "699:TypeError");
    EXPECT_FALSE(view->Answer());

    view->EvaluateJavaScript("late", record);
    // The answer to "late" is already queued when the view goes; the Update that follows must drop
    // it, so the count stays at two.
    view.reset();
    tasks.Update();
    EXPECT_EQ(answers.size(), 2u);
}

// Builds a cookie with a fixed value. An empty domain ties it to the host of the address it is set
// for.
WebViewCookie Cookie(std::string name, std::string domain = {}, std::string path = "/", bool secure = false) {
    WebViewCookie c;
    c.name = std::move(name);
    c.value = "v";
    c.domain = std::move(domain);
    c.path = std::move(path);
    c.secure = secure;
    return c;
}

TEST(ScriptedWebView, CookiesFollowHostDomainPathAndSecureRules) {
    testing::ScriptedWebView view;
    auto& cookies = view.Cookies();
    bool ok = false;
    cookies.SetCookie("https://portal.example.com/a/b", Cookie("host", "", "/a"), [&](bool r) { ok = r; });
    EXPECT_TRUE(ok);
    cookies.SetCookie("https://portal.example.com/", Cookie("dom", "example.com"), [&](bool r) { ok = r; });
    EXPECT_TRUE(ok);
    cookies.SetCookie("https://portal.example.com/", Cookie("sec", "", "/", true), {});
    // The domain does not cover the setting host, so the cookie is refused. ok is still true from
    // the call before, so the callback itself must have set it to false.
    cookies.SetCookie("https://portal.example.com/", Cookie("evil", "other.com"), [&](bool r) { ok = r; });
    EXPECT_FALSE(ok);

    // Joins the names found for an address. The text is returned right after the call, which works
    // because the callback runs before GetCookies returns.
    auto names = [&](const std::string& url) {
        std::string out;
        cookies.GetCookies(url, [&](std::vector<WebViewCookie> found) {
            for (const auto& c : found)
                out += c.name + " ";
        });
        return out;
    };
    EXPECT_EQ(names("https://portal.example.com/a/b"), "host dom sec ");
    // Plain http leaves out the secure cookie, and the path /ab is not below /a although it begins
    // with the same letters.
    EXPECT_EQ(names("http://portal.example.com/ab"), "dom ");
    EXPECT_EQ(names("https://www.example.com:8443/a"), "dom ");
    // The host ends in the letters of example.com but without a dot before them, so it is no
    // subdomain.
    EXPECT_EQ(names("https://notexample.com/"), "");

    // Deletes the cookies that this address would be sent. The domain cookie matches it and so
    // disappears for the portal host too, while the two bound to that host remain.
    cookies.DeleteCookies("https://www.example.com/", {});
    EXPECT_EQ(names("https://portal.example.com/a"), "host sec ");
    cookies.DeleteAllCookies({});
    EXPECT_EQ(names("https://portal.example.com/a"), "");
}

}  // namespace
}  // namespace platform

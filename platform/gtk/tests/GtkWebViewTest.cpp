// Browser tests: the real engine in the real shell window, pages from a loopback HTTP server.
// One window and one web view (in an in-memory web session) serve every check, so the engine
// starts once.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/Clock.h"
#include "platform/FrameLoop.h"
#include "platform/Task.h"
#include "platform/TaskController.h"
#include "platform/gtk/DesktopShell.h"
#include "platform/gtk/GtkWebView.h"
#include "platform/linux/MhdHttpServer.h"
#include "platform/testing/TempDirectory.h"

namespace platform::gtk {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the GTK main loop until `done` holds; false after `seconds`.
template <class Predicate>
bool PumpUntil(Predicate done, double seconds = 20) {
    // The steady clock keeps the time limit unaffected by changes to the system time.
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    // The timer does nothing but wake the main loop about every 5 ms. Without it the blocking
    // iteration below could sleep past the deadline, or past a change of `done` that no GTK event
    // announces.
    guint tick = g_timeout_add(
        5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = true;
    // `done` is tested before the deadline, so a condition that already holds returns true without
    // running the loop at all.
    while (!done()) {
        if (Clock::now() > deadline) {
            ok = false;
            break;
        }
        // Blocks until some source of the default context is ready and dispatches it. Callbacks
        // from the view therefore run inside this call, on the test's own thread, and can write to
        // captured locals without a lock.
        g_main_context_iteration(nullptr, TRUE);
    }
    // The source returns G_SOURCE_CONTINUE, so it would go on firing after this call unless
    // removed here.
    g_source_remove(tick);
    return ok;
}

// Runs the main loop for a fixed time, to give events that should not happen a chance to show up.
// The extra second keeps the deadline of PumpUntil behind `until`, so the predicate ends the wait.
void PumpFor(double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    PumpUntil([&] { return Clock::now() >= until; }, seconds + 1);
}

// One request as Serve recorded it. `path` comes without the query, so a load of page.html?agent
// is found under /page.html.
struct Seen {
    std::string path;
    std::string target;
    HttpHeaders headers;
};

// The page is built for several checks. Its `&amp;` is HTML escaping, so the link really holds
// `&z=2`. The image causes a subresource request, which Serve answers with 404, and the background
// colour is the one the snapshot test looks for.
constexpr const char* kPage =
    "<html><head><title>page</title></head>"
    "<body style='margin:0;background:#d02020'><h1 id='h'>Page</h1>"
    "<a id='msg' href='lumaro://launch_browser?url=https://a.example/x?y=1&amp;z=2'>message</a> "
    "<a id='next' href='/next.html'>next</a><img src='/pixel.png'></body></html>";

// The shell and server are static and live for the whole suite, while GoogleTest builds a new
// fixture object for each test. Counters and messages thus start fresh, but settings changed on
// the view carry over, so tests put them back.
class Browser : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        DesktopShellOptions options;
        options.ephemeralWebData = true;
        // The raw static pointer takes over ownership from the smart pointer; TearDownTestSuite
        // deletes it.
        sShell = DesktopShell::Create(options, &error).release();
        ASSERT_NE(sShell, nullptr) << error;
        sShell->Present();

        sServer = new linux_impl::MhdHttpServer();
        HttpServerOptions serverOptions;  // port 0: any free loopback port
        ASSERT_TRUE(sServer->Start(serverOptions, &Serve, &error)) << error;
        // The port is known only once the server has started, so the base address is put together
        // here.
        sBase = "http://127.0.0.1:" + std::to_string(sServer->Port()) + "/";
    }
    // The window and its web view go before the server they load from. `sServer` is still null if
    // creating the shell failed, because the ASSERT there leaves the setup early.
    static void TearDownTestSuite() {
        delete sShell;
        sShell = nullptr;
        if (sServer)
            sServer->Stop();
        delete sServer;
        sServer = nullptr;
    }

    // Points the shared view's handlers at this fixture object; TearDown has to undo that before
    // the object is destroyed.
    void SetUp() override {
        ASSERT_NE(sShell, nullptr);
        View().OnPageFinished([this](int status, const std::string& url) {
            ++mFinished;
            mStatus = status;
            mUrl = url;
        });
        View().OnPageError([this](int code, const std::string& message) {
            ++mErrors;
            mErrorCode = code;
            mErrorMessage = message;
        });
        View().OnMessage([this](const WebViewMessage& m) { mMessages.push_back(m); });
        // Requests of earlier tests are dropped, so Request() cannot mistake one of them for a
        // request of this test.
        std::lock_guard g(sLock);
        sSeen.clear();
    }
    // The handlers capture `this` or locals of the test body, and the view outlives both. Empty
    // functions replace them before the next test runs the main loop.
    void TearDown() override {
        View().OnPageFinished({});
        View().OnPageError({});
        View().OnMessage({});
        View().OnContentProcessTerminated({});
    }

    // Runs on the server's threads. A request is recorded before it is answered, so a test can see
    // that a slow page has been asked for while its load is still in progress.
    static HttpServerResponse Serve(const HttpServerRequest& request) {
        {
            std::lock_guard g(sLock);
            sSeen.push_back({request.path, request.target, request.headers});
        }
        if (request.path == "/page.html")
            return HttpServerResponse::Text(200, kPage, "text/html");
        if (request.path == "/slow.html") {
            // The lock is already released here, so the delay holds up neither the test thread nor
            // other requests.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            return HttpServerResponse::Text(200, "<p>slow</p>", "text/html");
        }
        if (request.path == "/next.html")
            return HttpServerResponse::Text(200, "<p>next</p>", "text/html");
        if (request.path == "/cookie") {
            auto r = HttpServerResponse::Text(200, "<p>cookie</p>", "text/html");
            r.headers.emplace_back("Set-Cookie", "served=yes; Path=/");
            return r;
        }
        return HttpServerResponse::Text(404, "<p>missing</p>", "text/html");
    }
    // The latest request for `path`.
    static std::optional<Seen> Request(const std::string& path) {
        // Searches from the newest entry backwards. The result is copied while the lock is held,
        // so the caller can read it freely afterwards.
        std::lock_guard g(sLock);
        for (auto it = sSeen.rbegin(); it != sSeen.rend(); ++it) {
            if (it->path == path)
                return *it;
        }
        return std::nullopt;
    }

    static GtkWebView& View() { return sShell->NativeWebView(); }

    // Starts a load and waits for its outcome (finished or failed).
    bool Await(const std::function<void()>& start) {
        // The count is taken before `start`, since `start` may itself pump the loop, as Evaluate
        // does, and the load may end during that time. Adding both counters lets either outcome
        // end the wait, so true does not mean the load succeeded; tests check `mStatus` or
        // `mErrors` for that.
        const int before = mFinished + mErrors;
        start();
        return PumpUntil([&] { return mFinished + mErrors > before; });
    }
    bool Load(const std::string& url) {
        return Await([&] { View().LoadUrl(url); });
    }
    // Turns the asynchronous call into a blocking one by pumping until the callback has filled
    // `result`. The function returns a value, so ASSERT cannot be used here: a timeout is recorded
    // as a failure and a substitute result is returned.
    WebViewScriptResult Evaluate(const std::string& script) {
        std::optional<WebViewScriptResult> result;
        View().EvaluateJavaScript(script, [&](const WebViewScriptResult& r) { result = r; });
        EXPECT_TRUE(PumpUntil([&] { return result.has_value(); })) << script;
        return result.value_or(WebViewScriptResult{"timeout", ""});
    }

    static DesktopShell* sShell;
    static linux_impl::MhdHttpServer* sServer;
    static std::string sBase;
    static std::mutex sLock;  // guards sSeen (the server's threads record into it)
    static std::vector<Seen> sSeen;

    int mFinished = 0;
    int mStatus = 0;
    std::string mUrl;
    int mErrors = 0;
    int mErrorCode = 0;
    std::string mErrorMessage;
    std::vector<WebViewMessage> mMessages;
};

DesktopShell* Browser::sShell = nullptr;
linux_impl::MhdHttpServer* Browser::sServer = nullptr;
std::string Browser::sBase;
std::mutex Browser::sLock;
std::vector<Seen> Browser::sSeen;

TEST_F(Browser, PageFinishedCarriesTheStatusAndUnreachablePagesAreErrors) {
    ASSERT_TRUE(Load(sBase + "page.html"));
    EXPECT_EQ(mStatus, 200);
    EXPECT_EQ(mUrl, sBase + "page.html");
    EXPECT_EQ(View().Url(), sBase + "page.html");

    // An HTTP error status is still a finished page: the server's 404 body was loaded, so the
    // error handler stays quiet.
    ASSERT_TRUE(Load(sBase + "missing.html"));
    EXPECT_EQ(mStatus, 404);
    EXPECT_EQ(mErrors, 0);

    // HTML given as a string has no HTTP response behind it. The view reports it as status 200
    // under the base URL.
    ASSERT_TRUE(Await([&] { View().LoadHtml("<p>Connection closed</p>", sBase); }));
    EXPECT_EQ(mStatus, 200);
    EXPECT_EQ(mUrl, sBase);

    // A port nobody listens on any more.
    linux_impl::MhdHttpServer closed;
    // Starting and stopping a second server yields a port number that was just free, so the
    // connection is refused.
    ASSERT_TRUE(closed.Start({}, [](const HttpServerRequest&) { return HttpServerResponse::Status(200); }));
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed.Port()) + "/index.html";
    closed.Stop();
    const int finishedBefore = mFinished;
    ASSERT_TRUE(Load(refused));
    EXPECT_EQ(mErrors, 1);
    EXPECT_NE(mErrorCode, 0);
    EXPECT_FALSE(mErrorMessage.empty());
    // Load returns at the first outcome. Pumping a little longer would let a late "finished" for
    // the same load arrive and be counted.
    PumpFor(0.1);
    EXPECT_EQ(mFinished, finishedBefore) << "a failed load is not also a finished page";

    // Replacing or stopping a load in progress is not an error of that page.
    View().LoadUrl(sBase + "slow.html");
    // Waits until the server holds the request, so the next load really replaces one in progress.
    // The server delays its answer by 400 ms, which leaves time for that.
    ASSERT_TRUE(PumpUntil([&] { return Request("/slow.html").has_value(); }));
    ASSERT_TRUE(Load(sBase + "next.html"));
    EXPECT_EQ(mUrl, sBase + "next.html");
    View().LoadUrl(sBase + "slow.html");
    PumpUntil([&] { return View().IsLoading(); });
    View().StopLoading();
    // Longer than the server's 400 ms delay, so a late answer or error for the stopped page would
    // show up here.
    PumpFor(0.5);
    // The one error is still the refused connection from above.
    EXPECT_EQ(mErrors, 1);
}

TEST_F(Browser, ScriptResultsAreJsonWrittenInThePage) {
    ASSERT_TRUE(Load(sBase + "page.html"));
    struct Case {
        std::string script, data;
    };
    // The rows depend on their order, since they all run in one page: `shared` and `twice` are
    // declared in one row and used in the next, giving 20 * 2 + 2 = 42. A script whose value is
    // undefined succeeds with empty data.
    const Case cases[] = {
        {"6 * 7", "42"},
        {"'say \"hi\", it\\'s \\\\ done'", R"("say \"hi\", it's \\ done")"},
        {"({zeta: 1, alpha: [true, null, 'x'], mid: {b: 2, a: 1}})",
         R"({"zeta":1,"alpha":[true,null,"x"],"mid":{"b":2,"a":1}})"},
        {"document.getElementById('h').textContent", "\"Page\""},
        {"undefined", ""},
        {"var shared = 20; function twice(v) { return v * 2; }", ""},
        {"twice(shared) + 2", "42"},
        {"(() => { const a = 1; return a; })(); let local = 5; local", "5"},
        {"10n", "\"10\""},  // not JSON: its text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        WebViewScriptResult r = Evaluate(c.script);
        EXPECT_EQ(r.resultCode, WebViewScriptResult::SUCCESS) << r.data;
        EXPECT_EQ(r.data, c.data);
    }

    // Covers three ways to fail: an exception thrown by the script, an unknown name at run time,
    // and text that does not parse.
    for (const std::string bad :
         {"throw new Error('boom')", "nosuchfunction()", "this is not ( javascript"}) {
        SCOPED_TRACE(bad);
        WebViewScriptResult r = Evaluate(bad);
        EXPECT_FALSE(r.Succeeded());
        EXPECT_FALSE(r.data.empty());
    }
    // The text of the exception has to reach the caller, not just the failure itself.
    EXPECT_NE(Evaluate("throw new Error('boom')").data.find("boom"), std::string::npos);
}

TEST_F(Browser, ScriptsStillRunOnAPageThatForbidsEval) {
    // The policy names 'self' without 'unsafe-eval', so the page may not use eval(). Running
    // scripts by passing them to the page's eval() would fail here.
    const std::string html =
        "<html><head><meta http-equiv='Content-Security-Policy' content=\"script-src 'self'\"></head>"
        "<body>strict</body></html>";
    ASSERT_TRUE(Await([&] { View().LoadHtml(html, sBase + "strict.html"); }));
    // The script leaves a mark in the document as well as returning a value, so the next
    // evaluation can show that it ran against the page itself.
    WebViewScriptResult r = Evaluate("document.body.dataset.touched = 'yes'; 41 + 1");
    EXPECT_EQ(r.resultCode, WebViewScriptResult::SUCCESS) << r.data;
    EXPECT_EQ(r.data, "42");
    EXPECT_EQ(Evaluate("document.body.dataset.touched").data, "\"yes\"") << "the script ran once";
}

TEST_F(Browser, RegisteredSchemeNavigationsBecomeMessages) {
    // Registered with a capital letter on purpose: scheme names are matched without regard to case
    // and reach the handler in lower case.
    View().RegisterScheme("Lumaro");
    View().SetAllowScriptWindows(true);
    ASSERT_TRUE(Load(sBase + "page.html"));
    const int finishedBefore = mFinished;

    Evaluate("document.getElementById('msg').click()");
    ASSERT_TRUE(PumpUntil([&] { return mMessages.size() >= 1; }));
    EXPECT_EQ(mMessages[0].scheme, "lumaro");
    EXPECT_EQ(mMessages[0].path, "launch_browser");
    // The value of `url` ends at the next `&`, so its own `?` and `=` stay in it while `z=2`
    // becomes a separate argument.
    EXPECT_EQ(mMessages[0].Arg("url"), "https://a.example/x?y=1");
    EXPECT_EQ(mMessages[0].Arg("z"), "2");
    EXPECT_EQ(mMessages[0].rawMessage, "lumaro://launch_browser?url=https://a.example/x?y=1&z=2");

    // Checks an upper-case scheme in the address and a path with a trailing slash: `offers/`
    // arrives as `offers`.
    Evaluate("location.href = 'LUMARO://offers/'");
    ASSERT_TRUE(PumpUntil([&] { return mMessages.size() >= 2; }));
    EXPECT_EQ(mMessages[1].path, "offers");

    // A script opening a window takes a different route through the engine than a navigation of
    // the page, yet has to end in the same kind of message.
    Evaluate("window.open('lumaro://leaderboard?from=popup')");
    ASSERT_TRUE(PumpUntil([&] { return mMessages.size() >= 3; }));
    EXPECT_EQ(mMessages[2].path, "leaderboard");
    EXPECT_EQ(mMessages[2].Arg("from"), "popup");

    // Gives a navigation wrongly let through time to change the URL or raise a callback.
    PumpFor(0.1);
    EXPECT_EQ(View().Url(), sBase + "page.html") << "the page stays";
    EXPECT_EQ(mFinished, finishedBefore);
    EXPECT_EQ(mErrors, 0);

    // Later tests share this view, so both settings are put back.
    View().UnregisterScheme("lumaro");
    View().SetAllowScriptWindows(false);
}

TEST_F(Browser, ExtraHeadersGoWithTheMainRequestOnly) {
    View().SetHeader("X-User-Uid", "uid-1");
    View().SetHeader("Authorization", "Bearer token-1");
    ASSERT_TRUE(Load(sBase + "page.html"));
    auto page = Request("/page.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(FindHeader(page->headers, "X-User-Uid"), "uid-1");
    EXPECT_EQ(FindHeader(page->headers, "Authorization"), "Bearer token-1");
    // The engine reports a page finished after its images have been dealt with, so the image
    // request is already recorded.
    auto pixel = Request("/pixel.png");
    ASSERT_TRUE(pixel);
    EXPECT_FALSE(HasHeader(pixel->headers, "X-User-Uid"));

    // A link followed inside the page goes without them, even while they are still set.
    ASSERT_TRUE(Await([&] { Evaluate("document.getElementById('next').click()"); }));
    EXPECT_EQ(mUrl, sBase + "next.html");
    auto next = Request("/next.html");
    ASSERT_TRUE(next);
    EXPECT_FALSE(HasHeader(next->headers, "Authorization"));

    // Header names are case-insensitive, so other spellings must remove the entries set above. An
    // empty list also shows that nothing leaks into later tests.
    View().RemoveHeader("x-user-uid");
    View().RemoveHeader("AUTHORIZATION");
    EXPECT_TRUE(View().Headers().empty());

    const std::string engineAgent = View().UserAgent();
    EXPECT_NE(engineAgent.find("AppleWebKit"), std::string::npos) << engineAgent;
    View().SetUserAgent("LumaroTest/1.0");
    ASSERT_TRUE(Load(sBase + "page.html?agent"));
    // Two requests for this path have been recorded by now; Request() returns the newer one, sent
    // with the changed agent.
    EXPECT_EQ(FindHeader(Request("/page.html").value_or(Seen{}).headers, "User-Agent"), "LumaroTest/1.0");
    EXPECT_EQ(Evaluate("navigator.userAgent").data, "\"LumaroTest/1.0\"");
    View().SetUserAgent("");
    EXPECT_EQ(View().UserAgent(), engineAgent);
}

TEST_F(Browser, CookiesAreSharedWithPagesAndServer) {
    auto& cookies = View().Cookies();
    // Joins the cookies in the order the store returns them, as `name=value;`, so the comparisons
    // below check order as well as content.
    auto get = [&](const std::string& url) {
        std::optional<std::vector<WebViewCookie>> found;
        cookies.GetCookies(url, [&](std::vector<WebViewCookie> c) { found = std::move(c); });
        EXPECT_TRUE(PumpUntil([&] { return found.has_value(); }));
        std::string text;
        for (const auto& c : found.value_or(std::vector<WebViewCookie>{}))
            text += c.name + "=" + c.value + ";";
        return text;
    };
    // Hands `call` a completion callback and pumps until it has reported. It is generic because
    // each lambda passed in has its own type.
    auto await = [&](auto call) {
        std::optional<bool> ok;
        call([&](bool r) { ok = r; });
        EXPECT_TRUE(PumpUntil([&] { return ok.has_value(); }));
        return ok.value_or(false);
    };

    ASSERT_TRUE(Load(sBase + "cookie"));
    EXPECT_EQ(get(sBase), "served=yes;");

    WebViewCookie app;
    app.name = "app";
    app.value = "1";
    EXPECT_TRUE(await([&](auto done) { cookies.SetCookie(sBase, app, done); }));
    WebViewCookie foreign = app;
    foreign.domain = "example.com";
    // The cookie's domain does not match the host of the URL, so the store must refuse it and
    // report false.
    EXPECT_FALSE(await([&](auto done) { cookies.SetCookie(sBase, foreign, done); }));

    // The cookie set through the store must be visible to scripts in the page already loaded, and
    // then go out with the next request.
    EXPECT_NE(Evaluate("document.cookie").data.find("app=1"), std::string::npos);
    ASSERT_TRUE(Load(sBase + "page.html"));
    auto page = Request("/page.html");
    ASSERT_TRUE(page);
    const std::string sent = FindHeader(page->headers, "Cookie");
    EXPECT_NE(sent.find("app=1"), std::string::npos) << sent;
    EXPECT_NE(sent.find("served=yes"), std::string::npos) << sent;

    EXPECT_TRUE(await([&](auto done) { View().ClearCache(done); }));
    EXPECT_EQ(get(sBase), "served=yes;app=1;") << "clearing the cache keeps cookies";

    EXPECT_TRUE(await([&](auto done) { cookies.DeleteCookies(sBase, done); }));
    EXPECT_EQ(get(sBase), "");
    // Sets a cookie again so that DeleteAllCookies has something to remove.
    EXPECT_TRUE(await([&](auto done) { cookies.SetCookie(sBase, app, done); }));
    EXPECT_TRUE(await([&](auto done) { cookies.DeleteAllCookies(done); }));
    EXPECT_EQ(get(sBase), "");
}

TEST_F(Browser, ContentProcessEndIsReportedAndALoadRecovers) {
    ASSERT_TRUE(Load(sBase + "page.html"));
    bool terminated = false;
    View().OnContentProcessTerminated([&] { terminated = true; });
    // Ends the web process from outside. The view learns of it through a signal, so the handler
    // runs only once the loop is pumped.
    webkit_web_view_terminate_web_process(View().Native());
    ASSERT_TRUE(PumpUntil([&] { return terminated; }));

    // The same view is used again without being rebuilt: a new load has to bring up a new web
    // process.
    ASSERT_TRUE(Load(sBase + "next.html"));
    EXPECT_EQ(mStatus, 200);
    EXPECT_EQ(Evaluate("document.body.textContent").data, "\"next\"");
}

TEST_F(Browser, SnapshotIsAPngOfTheShownPage) {
    platform::testing::TempDirectory dir;
    const std::string path = dir / "shot.png";
    // Zero seconds means no fade, so the snapshot cannot catch a half-transparent page.
    View().Show(0);
    ASSERT_TRUE(Load(sBase + "page.html"));

    // The first frames may still be on their way to the screen: try a few times.
    GdkTexture* texture = nullptr;
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    // Tries up to 20 times, 0.1 s apart. If the red never appears, the loop ends with the last
    // picture and the checks below report it.
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::optional<bool> ok;
        std::string error;
        sShell->SaveSnapshot(path, [&](bool r, const std::string& e) {
            ok = r;
            error = e;
        });
        ASSERT_TRUE(PumpUntil([&] { return ok.has_value(); }));
        ASSERT_TRUE(*ok) << error;
        GError* gerror = nullptr;
        texture = gdk_texture_new_from_filename(path.c_str(), &gerror);
        ASSERT_NE(texture, nullptr) << (gerror ? gerror->message : "");
        width = gdk_texture_get_width(texture);
        height = gdk_texture_get_height(texture);
        // One 32-bit word per pixel and a stride of exactly width * 4 bytes, so the pixel at x, y
        // is at index y * width + x.
        pixels.assign(static_cast<size_t>(width) * height, 0);
        gdk_texture_download(texture, reinterpret_cast<guchar*>(pixels.data()),
                             static_cast<gsize>(width) * 4);
        // The download copied the pixels, so the texture can go before they are examined; each
        // attempt loads a new one.
        g_object_unref(texture);
        // The page's #d02020 gives red 0xd0, above 0xa0, and blue 0x20, below 0x60. The blue test
        // matters because a blank white window also has high red.
        const uint32_t middle = pixels[static_cast<size_t>(height / 2) * width + width / 2];
        if (((middle >> 16) & 0xff) > 0xa0 && (middle & 0xff) < 0x60)
            break;  // the page's red
        PumpFor(0.1);
    }
    EXPECT_GT(width, 200);
    EXPECT_GT(height, 400);
    // Cairo's ARGB words: red background in the middle, dark heading text somewhere.
    const uint32_t middle = pixels[static_cast<size_t>(height / 2) * width + width / 2];
    EXPECT_GT((middle >> 16) & 0xff, 0xa0u);
    EXPECT_LT(middle & 0xff, 0x60u);
    // The background's red of 0xd0 is far above 0x40, so it cannot count as dark; the heading's
    // black text can.
    const bool dark =
        std::any_of(pixels.begin(), pixels.end(), [](uint32_t p) { return ((p >> 16) & 0xff) < 0x40; });
    EXPECT_TRUE(dark) << "the heading is drawn";
    View().Hide(0);
}

TEST_F(Browser, PageCloseRequestsAreTheAppsToAllow) {
    // The engine passes window.close() on only for a page without history, so a fresh view (in
    // the same session) takes this check.
    GtkWebView fresh(View().Session());
    bool loaded = false;
    fresh.OnPageFinished([&](int, const std::string&) { loaded = true; });
    fresh.LoadUrl(sBase + "page.html");
    ASSERT_TRUE(PumpUntil([&] { return loaded; }));
    fresh.Show(0);
    int asked = 0;
    bool allow = false;
    // `allow` is captured by reference, so the same handler refuses the first request and accepts
    // the second.
    fresh.OnShouldClose([&] {
        ++asked;
        return allow;
    });
    fresh.EvaluateJavaScript("window.close()");
    ASSERT_TRUE(PumpUntil([&] { return asked == 1; }));
    EXPECT_TRUE(fresh.IsVisible());
    allow = true;
    fresh.EvaluateJavaScript("window.close()");
    ASSERT_TRUE(PumpUntil([&] { return asked == 2; }));
    // Nothing is pumped between the handler's answer and this check beyond the loop turn that
    // called it, so the view has to hide in that same turn.
    EXPECT_FALSE(fresh.IsVisible());
}

// Finds a named widget of the shell's window.
GtkWidget* FindNamed(GtkWidget* root, const char* name) {
    // Depth-first search that includes the root itself; the first match wins. The pointer returned
    // is borrowed from the widget tree.
    if (g_strcmp0(gtk_widget_get_name(root), name) == 0)
        return root;
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) {
        if (GtkWidget* found = FindNamed(c, name))
            return found;
    }
    return nullptr;
}

GtkWidget* FindInWindows(const char* name) {
    GListModel* windows = gtk_window_get_toplevels();
    GtkWidget* found = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(windows) && !found; ++i) {
        // g_list_model_get_item returns a new reference, which is dropped below. The widget found
        // stays alive through its window, not through this function.
        auto* window = static_cast<GtkWidget*>(g_list_model_get_item(windows, i));
        found = FindNamed(window, name);
        g_object_unref(window);
    }
    return found;
}

TEST_F(Browser, JoinCodeEntryPassesTheTrimmedCode) {
    std::vector<std::string> codes;
    sShell->OnJoinCode([&](const std::string& code) { codes.push_back(code); });
    GtkWidget* entry = FindInWindows("join-code");
    GtkWidget* button = FindInWindows("join");
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(button, nullptr);

    // Sets the text directly and emits the signals by hand, covering both ways to submit: the
    // button's click and the entry's Enter key.
    gtk_editable_set_text(GTK_EDITABLE(entry), "  AB12CD \t");
    g_signal_emit_by_name(button, "clicked");
    // Only spaces are left, so trimming yields nothing and no code may be passed on. That is why
    // two codes are expected from three submissions.
    gtk_editable_set_text(GTK_EDITABLE(entry), "   ");
    g_signal_emit_by_name(entry, "activate");
    gtk_editable_set_text(GTK_EDITABLE(entry), "XY34");
    g_signal_emit_by_name(entry, "activate");
    EXPECT_EQ(codes, (std::vector<std::string>{"AB12CD", "XY34"}));
    // The handler captures the local `codes`, and the shell outlives this test.
    sShell->OnJoinCode({});
}

// Counts frames; completes `reached` at the frame numbered `target`.
class CountingListener : public IFrameListener {
public:
    // Compares for equality, so `reached` completes at one particular frame. The initial target of
    // -1 cannot match a count that rises from 0.
    void Update(float) override {
        if (++frames == target)
            reached.Complete(true);
    }
    int frames = 0;
    int target = -1;
    AsyncResult<bool> reached;
};

// A timed wait, then frames that only the frame request asks for, then quiet.
Task Sequence(FrameLoop& loop, CountingListener& counter, bool& waited, int& idleMark) {
    // The timed wait runs before any frame request exists, so the loop must wake for the timer by
    // itself.
    co_await WaitForSeconds(0.05);
    waited = true;
    FrameRequest request = loop.RequestFrames();
    // Five frames from now: with 3 frames counted so far, the target is 8. The target is set
    // before waiting, with no suspension in between, so the count cannot pass it unseen.
    counter.target = counter.frames + 5;
    co_await counter.reached;
    request.Release();
    // The count at the moment frames stop being requested. Any later frame would make
    // `counter.frames` differ from it.
    idleMark = counter.frames;
}

TEST_F(Browser, ShellRunsTheFrameLoopOnDemandAndSleepsWhenIdle) {
    TaskController tasks;
    FrameLoop loop(SystemClock::Instance(), tasks);
    CountingListener counter;
    loop.Add(&counter);
    TaskScope scope(loop.Tasks());

    bool waited = false;
    int idleMark = -1;
    scope.Start(Sequence(loop, counter, waited, idleMark));

    // From another thread once everything has gone quiet: the post must wake the loop, and no
    // frame may have run in between.
    std::atomic<int> framesAtPost{-1};
    // Starts at -2 to differ from the -1 of `idleMark`: a final -2 means the post never ran, and
    // -1 that it ran before the sequence was done. Both fail the check for at least 0.
    int markAtPost = -2;
    std::thread poster([&] {
        // Leaves room for the 50 ms wait and the five frames, and then a stretch of idle time.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The counters are read on the main thread, where the frames and the sequence also run, so
        // the plain ints need no lock.
        tasks.RunOnMainThread([&] {
            framesAtPost = counter.frames;
            markAtPost = idleMark;
            sShell->Quit();
        });
    });
    sShell->Run(loop);
    // Joined before the results are read, and before the locals the thread captured go away.
    poster.join();

    EXPECT_TRUE(waited);
    ASSERT_GE(markAtPost, 0);
    EXPECT_EQ(framesAtPost.load(), markAtPost) << "frames ran while nothing asked for them";

    // A quit asked for before the run still ends it.
    sShell->Quit();
    sShell->Run(loop);

    // So does the frame loop's own stop, once something wakes the main loop.
    std::atomic<bool> rescued{false};
    std::thread stopper([&] {
        // Stop on its own does not wake a sleeping main loop; the empty task posted next does, so
        // the run can notice the stop.
        loop.Stop();
        tasks.RunOnMainThread([] {});
        // Should the run not end, end it after a while so the check fails instead of hanging.
        for (int i = 0; i < 500 && !rescued; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Exactly one side sees false from the exchange. If the test thread got there first, the
        // run ended by itself; if this thread did, after about 5 s, it quits the shell and
        // `neededRescue` becomes true.
        if (!rescued.exchange(true))
            sShell->Quit();
    });
    sShell->Run(loop);
    const bool neededRescue = rescued.exchange(true);
    stopper.join();
    EXPECT_FALSE(neededRescue);
    // The loop holds a pointer to `counter`, which is declared later and so destroyed first.
    loop.Remove(&counter);
}

}  // namespace
}  // namespace platform::gtk

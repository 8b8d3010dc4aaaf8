/*
 * Runs CurlHttpClient over loopback against an in-process MhdHttpServer and checks what callers
 * see: status, headers, body, error text, callback thread and number of completions. The fixture's
 * routes echo, delay, stream, redirect or serve a file, so one request shows both what the client
 * sent and how it handled the reply. Finished requests queue their completions in a
 * TaskController, and these run when the test thread calls Update, directly or through PumpUntil
 * or a FrameLoop. A test that waits without pumping sees no result. A gate holds some server
 * handlers so that a request is still running when it times out, is aborted or loses its client.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/Crypto.h"
#include "platform/FrameLoop.h"
#include "platform/Text.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/MhdHttpServer.h"
#include "platform/linux/tests/TestSupport.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/TempDirectory.h"

namespace platform::linux_impl {
namespace {

using test::Gate;
using test::PumpUntil;

// A client against a real server on a loopback port chosen at run time.
class CurlHttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Reports the request as the server saw it. Header names are lowercased, so tests look up
        // "x-test" however the name was sent; if a name repeats, the last value wins.
        mRouter.Add("/echo", [](const HttpServerRequest& r) {
            nlohmann::json headers = nlohmann::json::object();
            for (const auto& [name, value] : r.headers)
                headers[ToLowerAscii(name)] = value;
            nlohmann::json j = {
                {"method", r.method}, {"target", r.target}, {"body", r.body}, {"headers", headers}};
            auto response = HttpServerResponse::Json(200, j.dump());
            response.headers.emplace_back("X-Reply", "yes");
            return response;
        });
        // Returns the body bytes unchanged. The reply has a Content-Type of its own, so the
        // request's one travels back as X-Content-Type.
        mRouter.Add("/raw", [](const HttpServerRequest& r) {
            auto response = HttpServerResponse::Text(200, r.body, "application/octet-stream");
            response.headers.emplace_back("X-Content-Type", r.Header("Content-Type"));
            return response;
        });
        // The code must be in the query: std::stoi throws on text that is not a number.
        mRouter.Add("/status", [](const HttpServerRequest& r) {
            return HttpServerResponse::Text(std::stoi(r.QueryValue("code")),
                                            "body of " + r.QueryValue("code"));
        });
        // Stays unanswered while the handler waits on mGate, which gives the timeout and abort
        // tests a request that is still running.
        mRouter.Add("/slow", [this](const HttpServerRequest&) {
            mGate.Wait();
            return HttpServerResponse::Text(200, "late");
        });
        mRouter.Add("/file", [this](const HttpServerRequest&) {
            return HttpServerResponse::File(mDir / "served.bin", "application/octet-stream");
        });
        mRouter.Add("/stream", [](const HttpServerRequest& r) {
            if (r.HasQuery("refuse"))
                return HttpServerResponse::Text(403, "refused");
            HttpServerResponse response;
            response.headers.emplace_back("Content-Type", "text/event-stream");
            // The counter lives in the closure, so each response starts at 0. Calls with n = 0, 1
            // and 2 each produce a piece; the fourth finds n == 3 and returns false, which ends
            // the body.
            response.stream = [n = 0](std::string& out) mutable {
                if (n == 3)
                    return false;
                out = "piece " + std::to_string(n++) + "\n";
                return true;
            };
            return response;
        });
        mRouter.Add("/redirect", [](const HttpServerRequest& r) {
            auto response = HttpServerResponse::Status(302);
            response.headers.emplace_back("Location", r.QueryValue("to"));
            return response;
        });
        std::string error;
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without a
        // server. The port is known only after Start, so mBase is built last.
        ASSERT_TRUE(mServer.Start({}, mRouter.AsHandler(), &error)) << error;
        mBase = "http://127.0.0.1:" + std::to_string(mServer.Port());
    }
    void TearDown() override {
        // The gate opens before Stop so that a /slow handler still waiting on it can return while
        // the server shuts down.
        mGate.Open();
        mServer.Stop();
    }

    // Sends and waits for the completion.
    HttpResponse Fetch(HttpRequest request) {
        std::optional<HttpResponse> result;
        mClient.Send(std::move(request), [&](const HttpResponse& r) { result = r; });
        // Pumping mTasks is what runs the completion and fills `result`. If it never comes, the
        // failure is recorded here and the caller gets a default response instead of reading an
        // empty optional.
        EXPECT_TRUE(PumpUntil(mTasks, [&] { return result.has_value(); }));
        return result.value_or(HttpResponse{});
    }

    // Declaration order matters. Members are destroyed in reverse, so the client goes first, while
    // the task controller it was built with still exists, and the server goes before the gate and
    // directory its handlers use.
    platform::testing::TempDirectory mDir;
    TaskController mTasks;
    Gate mGate;
    HttpRouter mRouter;
    MhdHttpServer mServer;
    CurlHttpClient mClient{mTasks};
    std::string mBase;
};

TEST_F(CurlHttpClientTest, MethodsCarryHeadersAndBodies) {
    struct Case {
        HttpMethod method;
        std::string body;
    };
    // Delete appears twice because it may be sent with or without a body; the echoed body must
    // match in both cases.
    for (const Case& c :
         {Case{HttpMethod::Get, ""}, Case{HttpMethod::Post, "posted"}, Case{HttpMethod::Put, "put"},
          Case{HttpMethod::Delete, ""}, Case{HttpMethod::Delete, "deleted"}}) {
        HttpRequest request;
        request.method = c.method;
        request.url = mBase + "/echo";
        request.body = c.body;
        request.headers = {{"X-Test", "one"}, {"Authorization", "Bearer abc.def"}};
        HttpResponse r = Fetch(std::move(request));
        SCOPED_TRACE(HttpMethodName(c.method));
        ASSERT_TRUE(r.Ok()) << r.error;
        auto j = nlohmann::json::parse(r.Text());
        EXPECT_EQ(j["method"], HttpMethodName(c.method));
        EXPECT_EQ(j["body"], c.body);
        EXPECT_EQ(j["headers"]["x-test"], "one");
        EXPECT_EQ(j["headers"]["authorization"], "Bearer abc.def");
        // libcurl can add "Expect: 100-continue" to uploads by itself, which makes the client
        // pause for the server's go-ahead before sending the body.
        EXPECT_FALSE(j["headers"].contains("expect"));
        // The odd capitals show that header lookup ignores case. The next check shows that the
        // status line can be read as a header called "status".
        EXPECT_EQ(r.Header("x-REPLY"), "yes");
        EXPECT_EQ(r.Header("status"), "HTTP/1.1 200 OK");
        EXPECT_EQ(r.statusCode, 200);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.Bytes().data()), r.Bytes().size()), r.body);
    }
}

TEST_F(CurlHttpClientTest, FormBodyKeepsInsertionOrderAndEncodesUtf8) {
    UrlEncodedForm form;
    // The names are out of alphabetical order, so a sorted container would show. The values cover
    // a reserved character, a two-byte UTF-8 letter, spaces and an empty string.
    form.Add("zeta", "last?").Add("alpha", "caf\xC3\xA9 & co").Add("empty", "");
    HttpRequest request = HttpRequest::Get(mBase + "/echo");
    request.method = HttpMethod::Post;
    request.SetForm(form);
    HttpResponse r = Fetch(std::move(request));
    ASSERT_TRUE(r.Ok()) << r.error;
    auto j = nlohmann::json::parse(r.Text());
    // A space becomes "+", "&" becomes %26, and the accented letter becomes its two UTF-8 bytes,
    // %C3%A9. The empty field keeps its "=".
    EXPECT_EQ(j["body"], "zeta=last%3F&alpha=caf%C3%A9+%26+co&empty=");
    EXPECT_EQ(j["headers"]["content-type"], "application/x-www-form-urlencoded");
    // And a server reading it gets the values back.
    auto fields = ParseQuery(j["body"].get<std::string>());
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[1], (std::pair<std::string, std::string>{"alpha", "caf\xC3\xA9 & co"}));
}

TEST_F(CurlHttpClientTest, MultipartBodyHasEveryPartBetweenBoundaries) {
    MultipartForm form;
    // The length 6 is passed explicitly because the file content has a zero byte in it; built from
    // the literal alone, the string would end after "PNG".
    form.AddField("name", "value with \"quotes\"")
        .AddFile("upload", "a\"b.png", std::string("\x89PNG\0\x01", 6), "image/png");
    HttpRequest request = HttpRequest::Get(mBase + "/raw");
    request.method = HttpMethod::Post;
    request.SetMultipart(form);
    HttpResponse r = Fetch(std::move(request));
    ASSERT_TRUE(r.Ok()) << r.error;
    std::string b = form.Boundary();
    EXPECT_EQ(r.Header("X-Content-Type"), "multipart/form-data; boundary=" + b);
    // A quote in the file name is written as %22, since a bare one would end the quoted parameter,
    // while quotes in a field value stay as they are. Only the last boundary has the closing "--".
    std::string expected =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nvalue with \"quotes\"\r\n" +
        "--" + b + "\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"a%22b.png\"\r\n" +
        "Content-Type: image/png\r\n\r\n" + std::string("\x89PNG\0\x01", 6) + "\r\n--" + b + "--\r\n";
    EXPECT_EQ(r.body, expected);
}

TEST_F(CurlHttpClientTest, ErrorStatusGivesStatusLineAsErrorText) {
    struct Case {
        int code;
        std::string statusLine;
    };
    for (const Case& c :
         {Case{404, "HTTP/1.1 404 Not Found"}, Case{500, "HTTP/1.1 500 Internal Server Error"},
          Case{409, "HTTP/1.1 409 Conflict"}, Case{401, "HTTP/1.1 401 Unauthorized"}}) {
        HttpResponse r = Fetch(HttpRequest::Get(mBase + "/status?code=" + std::to_string(c.code)));
        SCOPED_TRACE(c.code);
        EXPECT_FALSE(r.Ok());
        EXPECT_EQ(r.statusCode, c.code);
        EXPECT_EQ(r.Header("status"), c.statusLine);
        EXPECT_EQ(r.error, c.statusLine);
        EXPECT_NE(r.error.find(std::to_string(c.code)), std::string::npos);
        EXPECT_EQ(r.Text(), "body of " + std::to_string(c.code));
    }
    // 204 shows that success is not limited to 200, and that a successful response leaves the
    // error text empty.
    HttpResponse ok = Fetch(HttpRequest::Get(mBase + "/status?code=204"));
    EXPECT_TRUE(ok.Ok());
    EXPECT_EQ(ok.error, "");
}

TEST_F(CurlHttpClientTest, TransportFailureHasMessageAndNoStatus) {
    MhdHttpServer other;
    // Starting and stopping a second server yields a port number that was just released, so
    // connecting to it should be refused.
    ASSERT_TRUE(other.Start({}, [](const HttpServerRequest&) { return HttpServerResponse::Status(200); }));
    std::string url = "http://127.0.0.1:" + std::to_string(other.Port()) + "/";
    other.Stop();  // nothing listens there now
    HttpResponse r = Fetch(HttpRequest::Get(url));
    EXPECT_FALSE(r.Ok());
    EXPECT_FALSE(r.error.empty());
    // Status 0 tells a request that got no HTTP answer from one that the server answered with an
    // error.
    EXPECT_EQ(r.statusCode, 0);
    EXPECT_FALSE(r.timedOut);
}

TEST_F(CurlHttpClientTest, TimeoutEndsTheRequest) {
    HttpRequest request = HttpRequest::Get(mBase + "/slow");
    // The handler is held at the gate, so the client's own 0.2 second limit has to end the
    // request. The 5 second bound below leaves room for a slow machine.
    request.timeoutSeconds = 0.2;
    auto started = std::chrono::steady_clock::now();
    HttpResponse r = Fetch(std::move(request));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.Ok());
    // A timeout and an abort are reported by separate flags, so callers can tell them apart.
    EXPECT_FALSE(r.aborted);
}

TEST_F(CurlHttpClientTest, AbortCompletesOnceWithAbortedError) {
    int calls = 0;
    HttpResponse seen;
    HttpRequestHandle handle = mClient.Send(HttpRequest::Get(mBase + "/slow"), [&](const HttpResponse& r) {
        ++calls;
        seen = r;
    });
    // Gives the request time to reach the server, so that Abort meets a running transfer and not
    // one that has yet to start.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    handle.Abort();
    ASSERT_TRUE(PumpUntil(mTasks, [&] { return calls > 0; }));
    EXPECT_TRUE(seen.aborted);
    EXPECT_EQ(seen.error, "Request aborted");
    // Lets the held handler answer after the abort. The sleep and Update that follow would deliver
    // a second completion if the late answer or the second Abort had caused one.
    mGate.Open();
    handle.Abort();  // late: nothing more happens
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    mTasks.Update();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(mClient.InFlight(), 0u);
}

TEST_F(CurlHttpClientTest, CompletionRunsOnlyOnTheMainThreadInsideUpdate) {
    // Atomic because a completion on the wrong thread would otherwise race with the reads below.
    std::atomic<int> calls{0};
    std::thread::id ranOn;
    // Sent from another thread: Send is callable anywhere, the completion still comes to Update.
    std::thread sender([&] {
        mClient.Send(HttpRequest::Get(mBase + "/echo"), [&](const HttpResponse&) {
            ranOn = std::this_thread::get_id();
            ++calls;
        });
    });
    sender.join();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls HasPending without calling Update, so the finished request stays queued. That is what
    // lets the next check see 0 calls although the transfer is over.
    while (!mTasks.HasPending() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(calls.load(), 0);  // finished, but waits for the main loop
    mTasks.Update();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(CurlHttpClientTest, HundredParallelRequestsEachCompleteOnceWithTheirOwnAnswer) {
    constexpr int kCount = 100;
    std::vector<int> calls(kCount, 0);
    std::vector<std::string> targets(kCount);
    for (int i = 0; i < kCount; ++i) {
        // `i` is captured by value because the loop moves on before the completions run; each one
        // then writes to its own slot.
        mClient.Send(HttpRequest::Get(mBase + "/echo?i=" + std::to_string(i)), [&, i](const HttpResponse& r) {
            ++calls[i];
            if (r.Ok())
                targets[i] = nlohmann::json::parse(r.Text())["target"];
        });
    }
    EXPECT_GT(mClient.InFlight(), 0u);
    // Both conditions are needed: a request may have left the in-flight count while its completion
    // is still queued.
    ASSERT_TRUE(PumpUntil(mTasks, [&] { return mClient.InFlight() == 0 && !mTasks.HasPending(); }));
    mTasks.Update();
    for (int i = 0; i < kCount; ++i) {
        // Exactly 1 catches a lost completion (0) as well as a repeated one (2). The target
        // carries the request's number, so swapped answers show too.
        EXPECT_EQ(calls[i], 1) << i;
        EXPECT_EQ(targets[i], "/echo?i=" + std::to_string(i));
    }
}

// The directory count at the end is 2, for served.bin and downloaded.bin; a temporary file left
// behind would make it 3.
TEST_F(CurlHttpClientTest, DownloadStreamsToFileWithProgress) {
    std::string content(3 << 20, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 7919) >> 5);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is requested.
    std::ofstream(mDir / "served.bin", std::ios::binary) << content;

    std::vector<std::pair<uint64_t, uint64_t>> progress;
    bool completed = false, progressAfterCompletion = false;
    HttpRequest request = HttpRequest::Get(mBase + "/file");
    request.downloadPath = mDir / "downloaded.bin";
    request.onProgress = [&](uint64_t received, uint64_t expected) {
        // Latches to true if any progress call comes after the completion has run.
        progressAfterCompletion = progressAfterCompletion || completed;
        progress.emplace_back(received, expected);
    };
    HttpResponse r;
    mClient.Send(std::move(request), [&](const HttpResponse& response) {
        r = response;
        completed = true;
    });
    ASSERT_TRUE(PumpUntil(mTasks, [&] { return completed; }));
    ASSERT_TRUE(r.Ok()) << r.error;
    // The bytes went to the file, so they are not held in memory as well.
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(r.downloadPath, mDir / "downloaded.bin");
    EXPECT_EQ(Md5Base64OfFile(r.downloadPath), Md5Base64(content));
    ASSERT_FALSE(progress.empty());
    EXPECT_FALSE(progressAfterCompletion);
    // The last report must show the whole size on both sides: 3 << 20 is 3145728 bytes received of
    // 3145728 expected.
    EXPECT_EQ(progress.back(), (std::pair<uint64_t, uint64_t>{content.size(), content.size()}));
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_LE(progress[i - 1].first, progress[i].first);
    // Only the finished file is left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mDir.Path()), {}), 2);
}

TEST_F(CurlHttpClientTest, FailedDownloadWritesNoFileAndKeepsTheErrorBody) {
    HttpRequest request = HttpRequest::Get(mBase + "/status?code=404");
    request.downloadPath = mDir / "missing.bin";
    HttpResponse r = Fetch(std::move(request));
    EXPECT_FALSE(r.Ok());
    // With an error status the body goes to memory and not to downloadPath, so the caller can
    // still read the server's explanation.
    EXPECT_EQ(r.Text(), "body of 404");
    EXPECT_FALSE(std::filesystem::exists(mDir / "missing.bin"));
    // Stricter than the check above: a partial file under some other name would fail it too.
    EXPECT_TRUE(std::filesystem::is_empty(mDir.Path()));

    // The server answers 200 here, so the failure can only come from writing the file: the folder
    // "nested" is never created.
    HttpRequest empty = HttpRequest::Get(mBase + "/status?code=200");
    empty.downloadPath =
        (mDir.Path() / "nested" / "x.bin").string();  // folder missing: a failure, not a crash
    HttpResponse r2 = Fetch(std::move(empty));
    EXPECT_FALSE(r2.Ok());
}

TEST_F(CurlHttpClientTest, StreamedBodyArrivesPieceByPieceBeforeTheCompletionAndErrorBodiesStayWhole) {
    std::string pieces;
    std::thread::id pieceThread;
    bool completed = false;
    HttpRequest request = HttpRequest::Get(mBase + "/stream");
    request.onBodyData = [&](const std::string& piece) {
        EXPECT_FALSE(completed) << "every piece comes before the completion";
        pieceThread = std::this_thread::get_id();
        // Pieces are joined before they are compared, so the test does not depend on how the
        // transfer splits the bytes.
        pieces += piece;
    };
    const HttpResponse ok = Fetch(std::move(request));
    completed = true;
    EXPECT_TRUE(ok.Ok()) << ok.error;
    EXPECT_EQ(ok.Header("Content-Type"), "text/event-stream");
    EXPECT_EQ(pieces, "piece 0\npiece 1\npiece 2\n");
    EXPECT_EQ(pieceThread, std::this_thread::get_id()) << "on the main thread";
    // Data handed to onBodyData is not collected in the response a second time.
    EXPECT_TRUE(ok.body.empty());

    // Cleared so that the last check sees only what the refused request delivered.
    pieces.clear();
    HttpRequest refused = HttpRequest::Get(mBase + "/stream?refuse=1");
    refused.onBodyData = [&](const std::string& piece) { pieces += piece; };
    const HttpResponse error = Fetch(std::move(refused));
    EXPECT_EQ(error.statusCode, 403);
    EXPECT_EQ(error.body, "refused") << "an error body is kept for the completion";
    EXPECT_TRUE(pieces.empty());
}

TEST_F(CurlHttpClientTest, RedirectsAreFollowedOnlyToHttp) {
    // %3F and %3D keep the inner "?" and "=" inside the `to` value. Decoded, the Location is
    // "/status?code=201", a relative address that the client must resolve against the server.
    HttpResponse followed = Fetch(HttpRequest::Get(mBase + "/redirect?to=/status%3Fcode%3D201"));
    EXPECT_TRUE(followed.Ok()) << followed.error;
    EXPECT_EQ(followed.statusCode, 201);
    EXPECT_EQ(followed.Header("status"), "HTTP/1.1 201 Created");

    // A redirect to a file URL must end as a failure; the next check makes sure that no content of
    // the local file came back.
    HttpResponse file = Fetch(HttpRequest::Get(mBase + "/redirect?to=file:///etc/passwd"));
    EXPECT_FALSE(file.Ok());
    EXPECT_EQ(file.Text().find("root:"), std::string::npos);
}

TEST_F(CurlHttpClientTest, CoroutineAwaitsTheResponseInsideFrames) {
    platform::testing::ManualClock clock;
    FrameLoop loop(clock, mTasks);
    TaskScope scope(loop.Tasks());
    std::vector<int> codes;
    // The captures live in this closure and not in the coroutine's frame, so the lambda is a named
    // variable that stays alive while the coroutine is suspended.
    auto task = [&]() -> Task {
        auto first = co_await SendAsync(mClient, HttpRequest::Get(mBase + "/status?code=201"));
        codes.push_back(first->statusCode);
        // Sent only after the first response has resumed the coroutine, so the codes arrive in a
        // fixed order. The 404 comes back as an ordinary response and does not throw.
        auto second = co_await SendAsync(mClient, HttpRequest::Get(mBase + "/status?code=404"));
        codes.push_back(second->statusCode);
    };
    scope.Start(task());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (codes.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        // Each frame gives the task controller a chance to deliver a response and resume the
        // coroutine; without frames it would stay at its first co_await.
        loop.RunFrame(0.016f);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(codes, (std::vector<int>{201, 404}));
}

// Uses its own objects and not the fixture, because the client has to be destroyed in the middle
// of the test while the server and task controller live on.
TEST(CurlHttpClient, DestroyedWithRequestsInFlightCallsNothing) {
    TaskController tasks;
    Gate gate;
    MhdHttpServer server;
    ASSERT_TRUE(server.Start({}, [&](const HttpServerRequest&) {
        gate.Wait(2);
        return HttpServerResponse::Status(200);
    }));
    int calls = 0;
    {
        // The inner block ends the client's life with five requests still held at the gate.
        // `calls` is declared outside it, so a late completion would still have a valid counter to
        // raise.
        CurlHttpClient client(tasks);
        for (int i = 0; i < 5; ++i) {
            client.Send(HttpRequest::Get("http://127.0.0.1:" + std::to_string(server.Port()) + "/"),
                        [&](const HttpResponse&) { ++calls; });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    gate.Open();
    server.Stop();
    // Runs whatever the destroyed client may have left queued; a completion that outlived its
    // client would be counted here.
    tasks.Update();
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace platform::linux_impl

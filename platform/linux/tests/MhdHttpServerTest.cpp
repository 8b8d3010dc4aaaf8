/*
 * Runs the HTTP server on the loopback interface and talks to it from outside, through libcurl for
 * ordinary requests and through raw sockets for clients that stall or stay silent. Each fixture
 * test starts the server with its own handler, builds URLs from the port the server reports, and
 * checks both what the handler saw and what the client received. Handlers run on the server's
 * threads, so the state they share with a test is guarded by a mutex or is atomic. The router
 * tests at the end call the routing directly, without a server.
 */
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Crypto.h"
#include "platform/linux/MhdHttpServer.h"
#include "platform/linux/tests/TestSupport.h"
#include "platform/testing/TempDirectory.h"

namespace platform::linux_impl {
namespace {

// libcurl calls this for each piece of the body, with the string set as WRITEDATA in the last
// argument. Returning any other count than the one offered would make libcurl abort the transfer.
size_t Append(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One blocking request through plain libcurl, the way any outside client would come.
struct Fetched {
    long status = 0;
    std::string body;
    // The number of new connections this request needed: 0 means that an open one was reused.
    long connects = 0;
    CURLcode result = CURLE_OK;
};

// Performs one request on a handle owned by the caller. The handle keeps its connection and its
// options between calls, so repeated calls test keep-alive, and options set beforehand, such as a
// timeout, stay in force.
Fetched CurlGet(CURL* easy, const std::string& url, const std::string& postBody = {}, bool post = false) {
    Fetched f;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Append);
    // Set again for each request, since it points into this call's own result.
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &f.body);
    // An empty proxy name also overrides proxies from the environment, which could otherwise catch
    // the loopback requests.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    // Without this libcurl would resolve dot segments in the path before sending it.
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    if (post) {
        // The size must be set before COPYPOSTFIELDS: libcurl copies that many bytes, and would
        // otherwise measure the text up to its first zero byte.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, postBody.c_str());
    } else {
        // Puts a handle that sent a POST earlier back to GET.
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    f.result = curl_easy_perform(easy);
    // If no response arrived, the status is 0 and the result code tells why.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &f.status);
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &f.connects);
    return f;
}

// A fresh handle for each call means a new connection for each call.
Fetched CurlGet(const std::string& url, const std::string& postBody = {}, bool post = false) {
    CURL* easy = curl_easy_init();
    Fetched f = CurlGet(easy, url, postBody, post);
    curl_easy_cleanup(easy);
    return f;
}

class MhdHttpServerTest : public ::testing::Test {
protected:
    std::string Start(HttpHandler handler, HttpServerOptions options = {}) {
        std::string error;
        // ASSERT_TRUE cannot be used here, because it returns without a value and this method has
        // to return a string.
        EXPECT_TRUE(mServer.Start(options, std::move(handler), &error)) << error;
        return "http://127.0.0.1:" + std::to_string(mServer.Port());
    }
    // Members are destroyed in reverse order, so the server goes away before the directory whose
    // files it serves.
    platform::testing::TempDirectory mDir;
    MhdHttpServer mServer;
};

TEST_F(MhdHttpServerTest, RawTargetKeepsEscapesAndQueryValuesAreDecoded) {
    std::mutex lock;
    HttpServerRequest seen;
    std::string base = Start([&](const HttpServerRequest& r) {
        std::lock_guard g(lock);
        seen = r;
        return HttpServerResponse::Text(200, "ok");
    });
    // One query covers an escaped ampersand, an empty value, a plus sign and a name without a
    // value.
    Fetched f = CurlGet(base + "/Web%20Client/a%20b.html?rmbData=x%20y%26z&peerId=&plus=a+b&flag");
    ASSERT_EQ(f.status, 200);
    std::lock_guard g(lock);
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/Web%20Client/a%20b.html?rmbData=x%20y%26z&peerId=&plus=a+b&flag");
    EXPECT_EQ(seen.path, "/Web%20Client/a%20b.html");
    // The query is split before it is decoded: "x%20y%26z" becomes "x y&z", and its ampersand does
    // not start another parameter.
    EXPECT_EQ(seen.QueryValue("rmbData"), "x y&z");
    EXPECT_TRUE(seen.HasQuery("peerId"));
    EXPECT_EQ(seen.QueryValue("peerId"), "");
    EXPECT_EQ(seen.QueryValue("plus"), "a b");
    EXPECT_TRUE(seen.HasQuery("flag"));
    EXPECT_EQ(seen.remoteAddress, "127.0.0.1");
}

TEST_F(MhdHttpServerTest, ParallelKeepAliveConnectionsEachReuseOneConnection) {
    std::atomic<int> handled{0};
    std::string base = Start([&](const HttpServerRequest& r) {
        ++handled;
        return HttpServerResponse::Text(200, r.target);
    });
    constexpr int kConnections = 8, kRequests = 25;
    // Each thread writes only the element with its own number, so the counters need no lock; they
    // are read after the joins.
    std::vector<long> connects(kConnections, 0);
    std::vector<int> wrong(kConnections, 0);
    std::vector<std::thread> threads;
    for (int c = 0; c < kConnections; ++c) {
        threads.emplace_back([&, c] {
            // An easy handle must not be used by two threads at once, and keeping one for all 25
            // requests is what lets its connection be reused.
            CURL* easy = curl_easy_init();
            for (int i = 0; i < kRequests; ++i) {
                std::string target = "/n?c=" + std::to_string(c) + "&i=" + std::to_string(i);
                Fetched f = CurlGet(easy, base + target);
                connects[c] += f.connects;
                // Echoing the target lets a client notice an answer meant for another connection
                // or an earlier request.
                wrong[c] += f.status != 200 || f.body != target;
            }
            curl_easy_cleanup(easy);
        });
    }
    for (auto& t : threads)
        t.join();
    // 8 connections with 25 requests each make 200 handler calls.
    EXPECT_EQ(handled.load(), kConnections * kRequests);
    for (int c = 0; c < kConnections; ++c) {
        EXPECT_EQ(connects[c], 1) << "connection " << c << " was not kept alive";
        EXPECT_EQ(wrong[c], 0);
    }
}

TEST_F(MhdHttpServerTest, LargeFileIsStreamedWhileSmallRequestsAreAnswered) {
    // 24 MiB, meant to exceed what the socket buffers on both sides take in, so the server cannot
    // finish sending until the client reads.
    std::string big(24 << 20, '\0');
    // Each byte is taken from bits 24 to 31 of the product, for example 0, 0x9E and 0x3C for the
    // first three. Neighbours differ, so a block sent twice or out of place would change the
    // digest.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 2654435761u >> 24);
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // request can ask for it.
    std::ofstream(mDir / "big.bin", std::ios::binary) << big;
    std::string base = Start(
        [&](const HttpServerRequest& r) {
            if (r.path == "/big.bin")
                return HttpServerResponse::File(mDir / "big.bin", "application/octet-stream");
            return HttpServerResponse::Text(200, "small");
        },
        HttpServerOptions{.threads = 1});  // even a single worker thread keeps serving

    // A client that asks for the big file and does not read it: the server's sends stall.
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(mServer.Port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Asking the server to close afterwards lets the receive loop below end when the whole
    // response has come.
    std::string request = "GET /big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(sock, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    // Gives the server time to fill the buffers and stall before the small requests begin.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    for (int i = 0; i < 20; ++i) {
        Fetched f = CurlGet(base + "/small");
        ASSERT_EQ(f.result, CURLE_OK) << curl_easy_strerror(f.result);
        EXPECT_EQ(f.body, "small");
    }

    std::string received;
    char buffer[1 << 16];
    ssize_t n;
    // Only now is the big response read, to show that the stall delayed it but lost nothing.
    while ((n = ::recv(sock, buffer, sizeof buffer, 0)) > 0)
        received.append(buffer, static_cast<size_t>(n));
    ::close(sock);
    size_t headerEnd = received.find("\r\n\r\n");
    ASSERT_NE(headerEnd, std::string::npos);
    EXPECT_NE(received.find("Content-Length: " + std::to_string(big.size())), std::string::npos);
    // The four skipped bytes are the blank line that ends the headers.
    std::string body = received.substr(headerEnd + 4);
    ASSERT_EQ(body.size(), big.size());
    // Comparing digests keeps a failure message short, where comparing the bodies would print
    // megabytes.
    EXPECT_EQ(Md5Base64(body), Md5Base64(big));
}

TEST_F(MhdHttpServerTest, FilesOfEverySizeArriveWholeOnOneConnection) {
    // Small files go out with their headers from memory, larger ones straight from the file; the
    // handler hands over a file it opened, or a path (then the part after an offset).
    const std::vector<size_t> sizes = {0, 1, 4096, (64 << 10) - 1, 64 << 10, (64 << 10) + 1, 300 << 10};
    std::vector<std::string> contents;
    for (size_t size : sizes) {
        std::string text(size, '\0');
        for (size_t i = 0; i < size; ++i)
            text[i] = static_cast<char>((i + size) * 2654435761u >> 24);
        std::ofstream(mDir / ("f" + std::to_string(size)), std::ios::binary) << text;
        contents.push_back(std::move(text));
    }
    std::string base = Start([&](const HttpServerRequest& r) {
        // Drops the leading slash, so "/f4096" names the file "f4096" in the test directory.
        const std::string path = mDir / r.path.substr(1);
        if (r.HasQuery("offset")) {
            auto response = HttpServerResponse::File(path, "application/octet-stream");
            response.fileOffset = std::stoull(r.QueryValue("offset"));
            return response;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return HttpServerResponse::Status(404);
        struct stat info {};
        ::fstat(fd, &info);
        auto response = HttpServerResponse::Status(200);
        response.openedFile = std::make_shared<OpenedFile>(fd, static_cast<uint64_t>(info.st_size));
        response.headers.emplace_back("Content-Type", "application/octet-stream");
        return response;
    });
    CURL* easy = curl_easy_init();
    // The largest value, npos, stands for a request without an offset, which takes the opened-file
    // branch of the handler. The other two take the path branch.
    for (const size_t offset : {std::string::npos, size_t{0}, size_t{1}}) {
        for (size_t i = 0; i < sizes.size(); ++i) {
            // Leaves out offset 1 for the empty file; offset 0 is still valid there and gives an
            // empty body.
            if (offset != std::string::npos && offset > sizes[i])
                continue;
            const std::string query = offset == std::string::npos ? "" : "?offset=" + std::to_string(offset);
            Fetched f = CurlGet(easy, base + "/f" + std::to_string(sizes[i]) + query);
            const std::string expected = contents[i].substr(offset == std::string::npos ? 0 : offset);
            EXPECT_EQ(f.status, 200) << sizes[i] << query;
            EXPECT_EQ(f.body.size(), expected.size()) << query;
            // Compared as a condition so that a failure does not print the whole contents.
            EXPECT_TRUE(f.body == expected)
                << "the file of " << sizes[i] << " bytes arrived altered" << query;
            // Only the very first request may open a connection. A body with too few or too many
            // bytes would upset the following response or force a reconnect.
            EXPECT_EQ(f.connects, offset == std::string::npos && i == 0 ? 1 : 0) << sizes[i] << query;
        }
    }
    curl_easy_cleanup(easy);
}

TEST_F(MhdHttpServerTest, BodiesHeadersAndFailuresOfTheHandler) {
    std::string base = Start(
        [&](const HttpServerRequest& r) -> HttpServerResponse {
            if (r.path == "/throw")
                throw std::runtime_error("handler bug");
            // A file that cannot be served is the handler's mistake, so the client gets 500 and
            // not 404.
            if (r.path == "/missing")
                return HttpServerResponse::File(mDir / "nothing-here", "text/plain");
            if (r.path == "/dir")
                return HttpServerResponse::File(mDir.Path().string(), "text/plain");
            auto response = HttpServerResponse::Text(201, r.method + ":" + r.body);
            response.headers.emplace_back("Content-Length", "999");  // ignored: the server computes it
            response.headers.emplace_back("Access-Control-Allow-Origin", "*");
            return response;
        },
        HttpServerOptions{.maxBodyBytes = 1024});
    Fetched posted = CurlGet(base + "/x", "payload", true);
    EXPECT_EQ(posted.status, 201);
    // These are 12 bytes. Had the handler's length of 999 been sent, the client would have waited
    // for more and the transfer would have failed.
    EXPECT_EQ(posted.body, "POST:payload");
    // 2048 bytes are over the limit of 1024 set above.
    EXPECT_EQ(CurlGet(base + "/x", std::string(2048, 'a'), true).status, 413);
    EXPECT_EQ(CurlGet(base + "/throw").status, 500);
    EXPECT_EQ(CurlGet(base + "/missing").status, 500);
    EXPECT_EQ(CurlGet(base + "/dir").status, 500);
    EXPECT_EQ(CurlGet(base + "/x").status, 201);  // still serving after the failures
}

// A connection that opened and sends nothing, or too little.
int HeldConnection(uint16_t port, const std::string& sendFirst = {}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    if (!sendFirst.empty()) {
        // With MSG_NOSIGNAL, a connection already closed by the server gives an error here and not
        // a SIGPIPE that ends the test program.
        EXPECT_EQ(::send(fd, sendFirst.data(), sendFirst.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(sendFirst.size()));
    }
    // The caller owns the descriptor and has to close it.
    return fd;
}

TEST_F(MhdHttpServerTest, HeldConnectionsAreLimitedAndSilentOnesClosed) {
    HttpServerOptions options;
    options.maxConnections = 4;
    options.idleTimeoutSeconds = 1;
    options.threads = 1;
    const std::string base =
        Start([](const HttpServerRequest&) { return HttpServerResponse::Status(204); }, options);
    std::vector<int> held;
    // Connections 0 and 2 send nothing, while 1 and 3 send an unfinished request line; both kinds
    // must count as idle.
    for (int i = 0; i < 4; ++i)  // a slow client: half a request line each
        held.push_back(HeldConnection(mServer.Port(), i % 2 ? "GET /slow" : ""));
    // Wait until the server took them all; one more then waits unanswered.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CURL* easy = curl_easy_init();
    // Together with the pause above this stays well under the idle limit of one second, so the
    // four held connections still fill every place when the request gives up.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 300L);
    EXPECT_EQ(CurlGet(easy, base + "/").result, CURLE_OPERATION_TIMEDOUT);
    curl_easy_cleanup(easy);

    // A second later the silent ones are closed and the server answers again.
    const auto start = std::chrono::steady_clock::now();
    for (int fd : held) {
        // Keeps the test from hanging if the server never closes the connection.
        timeval wait{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char byte = 0;
        // Zero is an orderly close and -1 a reset, but -1 can also be the receive timeout. The
        // time check after the loop tells them apart: one timeout alone would take 5 seconds, over
        // the 4 allowed.
        EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
        ::close(fd);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(CurlGet(base + "/").status, 204);
}

TEST_F(MhdHttpServerTest, BodiesOfRoutesThatReadNoneAreDropped) {
    HttpServerOptions options;
    options.maxBodyBytes = 16;
    options.readsBody = [](std::string_view path) { return path == "/upload"; };
    std::mutex lock;
    std::vector<std::string> bodies;
    const std::string base = Start(
        [&](const HttpServerRequest& r) {
            std::lock_guard guard(lock);
            bodies.push_back(r.body);
            return HttpServerResponse::Status(200);
        },
        options);
    // One mebibyte is far over the limit of 16 bytes, yet the request succeeds: the limit applies
    // to bodies that are kept, and this one reaches the handler empty.
    EXPECT_EQ(CurlGet(base + "/other?x=1", std::string(1 << 20, 'o'), true).status, 200);
    EXPECT_EQ(CurlGet(base + "/upload", "small", true).status, 200);
    // A single byte over the limit is refused before the handler runs, which is why just two
    // bodies are recorded.
    EXPECT_EQ(CurlGet(base + "/upload", std::string(17, 'u'), true).status, 413);
    std::lock_guard guard(lock);
    EXPECT_EQ(bodies, (std::vector<std::string>{"", "small"}));
}

TEST_F(MhdHttpServerTest, PortInUseIsReportedAndStopEndsListening) {
    std::string base = Start([](const HttpServerRequest&) { return HttpServerResponse::Status(204); });
    EXPECT_NE(mServer.Port(), 0);
    MhdHttpServer second;
    std::string error;
    // The port is held by the first server, so this start must fail with a message and leave the
    // second one stopped.
    EXPECT_FALSE(second.Start(
        HttpServerOptions{.port = mServer.Port()},
        [](const HttpServerRequest&) { return HttpServerResponse::Status(200); }, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(second.Running());
    EXPECT_FALSE(second.Start(
        HttpServerOptions{.bindAddress = "not-an-address"},
        [](const HttpServerRequest&) { return HttpServerResponse::Status(200); }, &error));

    // The failed starts have not disturbed the server that was already running.
    EXPECT_EQ(CurlGet(base + "/").status, 204);
    mServer.Stop();
    EXPECT_EQ(mServer.Port(), 0);
    // Refused at once, not timed out: nothing listens on the port any more.
    EXPECT_EQ(CurlGet(base + "/").result, CURLE_COULDNT_CONNECT);
}

TEST(HttpRouter, LongestPrefixOnSegmentBoundariesWins) {
    HttpRouter router;
    auto named = [](std::string name) {
        return [name](const HttpServerRequest&) { return HttpServerResponse::Text(200, name); };
    };
    // The root is added last and still does not win over longer prefixes, so the order of adding
    // does not decide.
    router.Add("/portal", named("portal")).Add("/portal/oauth", named("oauth")).Add("/", named("root"));
    struct Case {
        std::string path, expected;
    };
    // "/portals" begins with the letters of "/portal" but is a different segment, so it falls to
    // the root.
    for (const Case& c :
         {Case{"/portal", "portal"}, Case{"/portal/api/v2/x", "portal"}, Case{"/portal/oauth/token", "oauth"},
          Case{"/portals", "root"}, Case{"/other", "root"}}) {
        HttpServerRequest request;
        request.path = c.path;
        EXPECT_EQ(router.Handle(request).body, c.expected) << c.path;
    }
    HttpRouter empty;
    HttpServerRequest request;
    request.path = "/x";
    EXPECT_EQ(empty.Handle(request).status, 404);
    EXPECT_EQ(HttpRouter::Below("/portal/api/x", "/portal"), "/api/x");
    // A slash at the end of the prefix makes no difference, and nothing is left below an exact
    // match.
    EXPECT_EQ(HttpRouter::Below("/portal", "/portal/"), "");
}

}  // namespace
}  // namespace platform::linux_impl

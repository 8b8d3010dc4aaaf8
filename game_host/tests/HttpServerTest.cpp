// The local web server over real HTTP on loopback: files from the data directory, the command
// routes and their origin check.
#include "game_host/HttpServer.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>

#include <sys/stat.h>

#include "game_host/tests/GameHostTestSupport.h"
#include "platform/Files.h"
#include "platform/linux/MhdHttpServer.h"

namespace Lumaro::Client::GameHost::testing {
namespace {

namespace fs = std::filesystem;

// Handed to libcurl as the write target by the large file test. Both pointers are borrowed, so
// what they point to must outlive the transfer. The counter is atomic because the test thread
// polls it while the download thread adds to it; the string has no such guard and belongs to the
// download thread alone.
struct BodySink {
    std::string* body;
    std::atomic<size_t>* received;
};
// A libcurl write callback: the chunk is size * count bytes and has no terminating null, so it is
// appended by length. Returning any other number than that would make libcurl abort the transfer
// with a write error.
size_t CountBody(char* data, size_t size, size_t count, void* out) {
    auto* sink = static_cast<BodySink*>(out);
    sink->body->append(data, size * count);
    *sink->received += size * count;
    return size * count;
}

// One object fills all the command interfaces that a directly built HttpServer asks for. The
// bodies are empty because the test using it looks at ports and instance answers, not at what
// commands do.
struct NoCommandTargets final : IWebClientCommands, IRmbSink, IVibration {
    void OnWebClientLoaded() override {}
    void StartAcceleration(double) override {}
    void StopAcceleration() override {}
    void SendRMBMessage(const std::string&, const std::string&) override {}
    void Vibrate() override {}
};

class HttpServerTest : public GameHostTest {
protected:
    // Creates the parent folders first, so tests can name nested paths at once. The ASSERT leaves
    // only this helper when it fails: the test is marked failed but its body runs on. The default
    // content serves tests that look just at the status or the type.
    void Write(const std::string& relative, const std::string& content = "x") {
        const fs::path path = mData.Path() / relative;
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(platform::Files::WriteAllAtomic(path.string(), content));
    }
    int Errors(const std::string& part) const { return mLog.Count(LogType::Error, part); }
};

// Each case lacks the names ahead of the one it expects, so every candidate gets its turn as the
// first one present. Each file holds its own name, which makes the body tell which file was
// picked.
TEST_F(HttpServerTest, IndexFilesAreTriedInTheirOrder) {
    struct Case {
        std::vector<std::string> present;
        std::string served;  // empty: none, answered 404
    };
    const std::vector<Case> cases = {
        {{"index.html", "index.htm", "default.html", "default.htm"}, "index.html"},
        {{"index.htm", "default.html", "default.htm"}, "index.htm"},
        {{"default.html", "default.htm"}, "default.html"},
        {{"default.htm"}, "default.htm"},
        {{}, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A fresh folder per case, WebClient/site0/ to WebClient/site4/, keeps the files of an
        // earlier case from answering a later one.
        const std::string dir = "WebClient/site" + std::to_string(n++) + "/";
        // Needed for the last case, which writes no file: the 404 must come from a folder without
        // an index, not from a folder that does not exist.
        fs::create_directories(mData.Path() / dir);
        for (const auto& name : c.present)
            Write(dir + name, name);
        const Fetched answer = Fetch(Url(dir));
        if (c.served.empty()) {
            EXPECT_EQ(answer.status, 404) << dir;
        } else {
            EXPECT_EQ(answer.status, 200) << dir;
            EXPECT_EQ(answer.body, c.served) << dir;
            EXPECT_EQ(answer.Header("Content-Type"), "text/html");
        }
    }
}

TEST_F(HttpServerTest, FilesCarryTheirTypeAndDatesAndOnlyThePageIsToldItMayReadThem) {
    // 14 bytes with a carriage return, line feeds and a byte above 0x7F, so any text conversion on
    // the way would change the body or the Content-Length of 14.
    const std::string png = "\x89PNG\r\n\x1a\n-bytes";
    Write("WebAssetStore/uid-1/PICTURE.PNG", png);
    // Well in the past, so that a Last-Modified filled with the current time would not match by
    // chance.
    const auto modified = std::chrono::system_clock::now() - std::chrono::hours(30);
    fs::last_write_time(mData.Path() / "WebAssetStore/uid-1/PICTURE.PNG",
                        std::chrono::file_clock::from_sys(modified));

    // The upper-case extension also shows that the type lookup ignores case.
    const Fetched answer = Fetch(Url("WebAssetStore/uid-1/PICTURE.PNG"));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, png);
    EXPECT_EQ(answer.Header("Content-Type"), "image/png");
    EXPECT_EQ(answer.Header("Content-Length"), std::to_string(png.size()));
    // The allow header depends on the request's Origin: none sent gives no header, the server's
    // own is echoed back, and a foreign one gets no header.
    EXPECT_EQ(answer.HeaderCount("Access-Control-Allow-Origin"), 0);
    const std::string own = mHost->Server()->Origin();
    EXPECT_EQ(Fetch(Url("WebAssetStore/uid-1/PICTURE.PNG"), {"Origin: " + own})
                  .Header("Access-Control-Allow-Origin"),
              own);
    EXPECT_EQ(Fetch(Url("WebAssetStore/uid-1/PICTURE.PNG"), {"Origin: https://evil.example"})
                  .HeaderCount("Access-Control-Allow-Origin"),
              0);
    EXPECT_EQ(answer.HeaderCount("Date"), 1);
    EXPECT_EQ(answer.Header("Last-Modified"),
              HttpServer::HttpDate(std::chrono::system_clock::to_time_t(modified)));
    // A fixed timestamp pins the format apart from the clock: English names, two-digit day, and
    // GMT rather than local time.
    EXPECT_EQ(HttpServer::HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");

    const std::pair<const char*, const char*> types[] = {
        {"a.js", "application/x-javascript"},
        {"a.MAP", "application/x-javascript"},
        {"a.json", "application/json"},
        {"a.css", "text/css"},
        {"a.jpeg", "image/jpeg"},
        {"a.ttf", "font/ttf"},
        {"a.ics", "text/calendar"},
        {"a.mp3", "audio/mpeg"},
        {"a.dmg", "application/octet-stream"},
        {"a.xpi", "application/x-xpinstall"},
    };
    // Every name is checked twice, by the lookup function and by a real request for a file of that
    // name, so the table and the header sent cannot drift apart.
    for (const auto& [name, type] : types) {
        EXPECT_EQ(HttpServer::ContentTypeFor(name), type) << name;
        Write(std::string("WebAssetStore/types/") + name);
        EXPECT_EQ(Fetch(Url(std::string("WebAssetStore/types/") + name)).Header("Content-Type"), type)
            << name;
    }
}

TEST_F(HttpServerTest, UnlistedTypesAnswer500AndMissingFiles404) {
    Write("WebAssetStore/uid-2/vector.svg", "<svg/>");
    Write("WebAssetStore/uid-2/noextension");
    Write("WebAssetStore/a b.png");

    EXPECT_EQ(Fetch(Url("WebAssetStore/uid-2/vector.svg")).status, 500);
    // Read before the second unlisted file is requested, so exactly one full line is expected
    // here.
    EXPECT_EQ(Errors("HttpServer error loading file: "), 1);
    EXPECT_EQ(Fetch(Url("WebAssetStore/uid-2/noextension")).status, 500);

    EXPECT_EQ(Fetch(Url("WebAssetStore/uid-2/missing.png")).status, 404);
    EXPECT_EQ(Errors("HttpServer - File not found: "), 1);
    // The path is not decoded: an escaped space does not name a file with a space.
    EXPECT_EQ(Fetch(Url("WebAssetStore/a%20b.png")).status, 404);
    // A directory is not a file.
    EXPECT_EQ(Fetch(Url("WebAssetStore")).status, 404);
    // Within a second the further lines of a kind are counted, and the count follows.
    mHost->Server()->Stop();
    // Stop writes the counts still held back, kept apart for each kind of line. Of the two 500
    // answers, vector.svg was logged and noextension counted, hence 1. Of the 404 answers,
    // missing.png was logged, and a%20b.png and the WebAssetStore directory were counted, hence 2.
    EXPECT_EQ(Errors("HttpServer error loading file: (1 more like this in the last second"), 1);
    EXPECT_EQ(Errors("HttpServer - File not found: (2 more like this in the last second"), 1);
}

TEST_F(HttpServerTest, AFloodOfMissingFilesIsLoggedOnceASecondWithShortPaths) {
    const std::string longName = "WebClient/" + std::string(16 * 1024, 'p') + ".png";
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(Fetch(Url(longName)).status, 404);
    // A slow build may spread the flood over more than one second: at most a line and a count each.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count() +
        1;
    // The search text also matches the count lines, hence two per second. The seconds are rounded
    // down and raised by one: a flood of 2.4 seconds gives 3, and so at most 6 lines.
    EXPECT_LE(Errors("HttpServer - File not found: "), 2 * seconds);
    // The name holds 16384 letters in one run, so a run even one letter longer than the limit
    // would prove that the path was logged uncut.
    EXPECT_FALSE(mLog.Contains(std::string(HttpServer::MAX_LOGGED_TEXT + 1, 'p'))) << "the path is cut";
    EXPECT_TRUE(mLog.Contains("bytes)"));
    // The count is written once the server stops (or the second is over).
    mHost->Server()->Stop();
    // Counted after Stop, when the last second's count has been written too. 200 requests leave at
    // least one count line, and no more than one for each second begun.
    const int counts = Errors("more like this in the last second");
    EXPECT_GE(counts, 1);
    EXPECT_LE(counts, seconds);
}

TEST_F(HttpServerTest, NothingOutsideTheDataDirectoryIsServed) {
    platform::testing::TempDirectory outside;
    ASSERT_TRUE(platform::Files::WriteAllAtomic(outside / "secret.txt", "secret"));
    // The folder must exist before the links are made in it, as creating a symlink does not create
    // its parents. One link names a file directly, the other a folder above it, so both the last
    // and a middle part of a path are tried.
    fs::create_directories(mData.Path() / "WebClient");
    fs::create_symlink(outside / "secret.txt", mData.Path() / "WebClient" / "link.txt");
    fs::create_directory_symlink(outside.Path(), mData.Path() / "WebClient" / "linkdir");
    Write("WebClient/inside.txt", "inside");

    const std::string up = fs::relative(outside.Path(), mData.Path()).string();
    const std::vector<std::string> paths = {"//etc/passwd",
                                            "/../" + up + "/secret.txt",
                                            "/WebClient/../../" + up + "/secret.txt",
                                            "/WebClient/link.txt",
                                            "/WebClient/linkdir/secret.txt",
                                            "//" + (outside / "secret.txt"),
                                            "/..",
                                            "/../"};
    for (const std::string& path : paths) {
        const Fetched answer = Fetch(mHost->Server()->Origin() + path);
        EXPECT_EQ(answer.status, 404) << path;
        // The status alone is not enough: a 404 that still carried the file's content would be a
        // leak.
        EXPECT_EQ(answer.body.find("secret"), std::string::npos) << path;
    }
    // Climbing within the root is still inside it.
    EXPECT_EQ(Fetch(mHost->Server()->Origin() + "/WebClient/x/../inside.txt").body, "inside");
}

// Files that must stay private hold "secret" and files that may be served hold "ok", so the body
// check works for every row whatever its status.
TEST_F(HttpServerTest, OnlyRegularFilesOfThePagesFoldersAreServed) {
    // The app's own state beside the served folders.
    for (const char* file : {"private/secret.json", "config/config.json", "Logs/1--01-01-2024.log",
                             "Locale/en.json", "cache/avatars.dat", "AssetStore/a/b.png", "prefs.txt"})
        Write(file, "secret");
    Write("WebClient/ok.js", "ok");
    Write("WebAssetStore/uid/ok.png", "ok");
    Write("translations/fr.json", "ok");
    // Unlike the links in the test before, these stay inside the data directory. They must still
    // answer 404, even tojs.js, which leads from one served folder to a servable file in another.
    fs::create_symlink(mData.Path() / "private" / "secret.json", mData.Path() / "WebClient" / "inner.js");
    // A relative target is resolved from the link's own folder, so this one leads to the data
    // directory's private folder.
    fs::create_symlink("../private", mData.Path() / "WebClient" / "privlink");
    fs::create_symlink(mData.Path() / "WebClient" / "ok.js", mData.Path() / "WebAssetStore" / "tojs.js");
    ASSERT_EQ(::mkfifo((mData.Path() / "WebClient" / "pipe.js").c_str(), 0600), 0);
    // A directory with a servable extension: the name alone must not make it pass for a file.
    fs::create_directories(mData.Path() / "WebClient" / "dir.js");

    struct Case {
        std::string path;
        long status;
    };
    const std::vector<Case> cases = {
        {"/WebClient/ok.js", 200},
        {"/WebAssetStore/uid/ok.png", 200},
        {"/translations/fr.json", 200},
        {"/WebClient/x/../ok.js", 200},
        {"/private/secret.json", 404},
        {"/config/config.json", 404},
        {"/Logs/1--01-01-2024.log", 404},
        {"/Locale/en.json", 404},
        {"/cache/avatars.dat", 404},
        {"/AssetStore/a/b.png", 404},
        {"/prefs.txt", 404},
        {"/WebClient/../private/secret.json", 404},
        {"/webclient/ok.js", 404},
        {"/WebClient/inner.js", 404},
        {"/WebClient/privlink/secret.json", 404},
        {"/WebAssetStore/tojs.js", 404},
        {"/WebClient/pipe.js", 404},  // would hang a worker if opened for reading
        {"/WebClient/dir.js", 404},
        {"/WebClient/missing.js", 404},
    };
    for (const auto& c : cases) {
        const Fetched answer = Fetch(mHost->Server()->Origin() + c.path);
        EXPECT_EQ(answer.status, c.status) << c.path;
        EXPECT_EQ(answer.body.find("secret"), std::string::npos) << c.path;
    }
}

TEST_F(HttpServerTest, AFullCommandQueueAnswers503AndTheRestRunInOrder) {
    Settle();  // the cookie is in the web view
    const std::string cookie = "Cookie: " + PageCookies();
    // Taken from the default options, so the loop follows the limit if it changes; this relies on
    // the host under test running with that default.
    const unsigned limit = HttpServer::Options{}.MaxQueuedCommands;
    int accepted = 0, refused = 0;
    // No frame runs meanwhile: the main loop is busy elsewhere.
    for (unsigned i = 0; i < limit + 40; ++i) {
        // The 200 comes while no frame runs, so it means the command was queued, not that it has
        // been carried out.
        const long status = Fetch(Url("vibrate"), {cookie}).status;
        // The comparison adds 0 or 1. Any status other than 200 and 503 goes into neither sum, and
        // the exact checks below then fail.
        accepted += status == 200;
        refused += status == 503;
    }
    EXPECT_EQ(accepted, static_cast<int>(limit));
    EXPECT_EQ(refused, 40);
    // 40 refusals but a single warning: repeated lines are held back here as well.
    EXPECT_EQ(mLog.Count(LogType::Warning, "HttpServer: the command queue is full, answered 503: vibrate"),
              1);
    Settle();
    // Exactly the accepted commands run. A refused one is gone and is not made up for once there
    // is room.
    EXPECT_EQ(mLog.Count(LogType::Log, "DesktopDeviceMotion: vibrate"), static_cast<int>(limit));
    EXPECT_EQ(Fetch(Url("vibrate"), {cookie}).status, 200) << "room again once the loop caught up";
}

TEST_F(HttpServerTest, BodiesAreNotKeptAndOverlongRequestsAreRefused) {
    Write("WebClient/ok.js", "ok");
    // A body on a route that reads none is dropped as it arrives, whatever its size.
    CURL* curl = curl_easy_init();
    // 20 MiB. libcurl does not copy what CURLOPT_POSTFIELDS points to, so this string must live
    // until the transfer has ended.
    std::string body(20u << 20, 'b'), received;
    curl_easy_setopt(curl, CURLOPT_URL, Url("WebClient/ok.js").c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    // The option goes through a variadic call, which converts nothing, so the size has to be cast
    // to the exact type libcurl reads.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // The unary plus turns the lambda into a plain function pointer; a closure object cannot go
    // through the variadic call.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* out) {
            static_cast<std::string*>(out)->append(d, s * n);
            return s * n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
    long status = 0;
    // Must be read before the cleanup, which frees the handle. libcurl writes a long here, so
    // status cannot be a narrower type.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(received, "ok");

    // A request line far past the connection's memory is refused, not buffered.
    EXPECT_NE(Fetch(Url("WebClient/" + std::string(HttpServer::CONNECTION_MEMORY_BYTES * 2, 'x'))).status,
              200);
}

TEST_F(HttpServerTest, ALargeFileDoesNotHoldUpOtherRequests) {
    const size_t size = 8u << 20;
    Write("WebAssetStore/big.zip", std::string(size, 'z'));
    Write("WebAssetStore/small.txt", "small");

    // Both atomics are declared before the future. Its destructor waits for the task, so if the
    // test leaves early the task ends before the variables it refers to are gone.
    std::atomic<bool> bigDone{false};
    std::atomic<size_t> received{0};
    auto big = std::async(std::launch::async, [&] {
        std::string body;
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, Url("WebAssetStore/big.zip").c_str());
        // 8 MiB at 8 MiB per second: slow enough for the small requests to fit in while the
        // transfer is still going.
        curl_easy_setopt(curl, CURLOPT_MAX_RECV_SPEED_LARGE,
                         static_cast<curl_off_t>(size));  // about a second
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CountBody);
        BodySink sink{&body, &received};
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        bigDone = true;
        return body.size();
    });
    // Waits for the first bytes, so the small requests are sure to start while the large answer is
    // being sent and not before it.
    while (received == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Fetch(Url("WebAssetStore/small.txt")).body, "small");
    // Must be read before big.get(), which waits for the download to end. The get then shows that
    // the large file still arrived whole.
    EXPECT_FALSE(bigDone) << "the small requests waited for the large file";
    EXPECT_EQ(big.get(), size);
}

TEST_F(HttpServerTest, LocaleAnswersTheLanguageManagersCode) {
    const Fetched answer = PageRequest("locale");
    EXPECT_EQ(answer.status, 200);
    // Five bytes, which the Content-Length must match. The answer is the bare code and carries no
    // type header.
    EXPECT_EQ(answer.body, "fr-ca");
    EXPECT_EQ(answer.Header("Content-Length"), "5");
    EXPECT_EQ(answer.HeaderCount("Content-Type"), 0);
}

TEST_F(HttpServerTest, PageLogLinesGoToTheAppLogAsText) {
    // For rows that are not written, the page still gets a 200. The type must match exactly: an
    // unknown, empty or upper-case one drops the line.
    struct Case {
        const char* type;
        LogType logged;
        bool written;
    };
    const Case cases[] = {
        {"log", LogType::Log, true},    {"warning", LogType::Warning, true}, {"error", LogType::Error, true},
        {"debug", LogType::Log, false}, {"", LogType::Log, false},           {"LOG", LogType::Log, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A different text per row, so the counts cannot pick up a line from an earlier row.
        const std::string msg = "page-line-" + std::to_string(n++);
        const Fetched answer =
            PageRequest(std::string("log?type=") + c.type + "&msg=" + msg + "&time=12%3A00&line=42");
        EXPECT_EQ(answer.status, 200);
        EXPECT_TRUE(answer.body.empty());
        Settle();
        // The time was sent as 12%3A00, so the colon shows that the query values are decoded
        // before they are logged.
        const std::string line = "12:00 - WEB LOG: " + msg + " (at 42)";
        EXPECT_EQ(mLog.Count(c.logged, line), c.written ? 1 : 0) << c.type;
        if (!c.written) {
            EXPECT_FALSE(mLog.Contains(msg)) << c.type;
        }
    }
    // Control characters cannot forge further lines, and braces are not formatted.
    PageRequest("log?type=log&msg=a%0AERROR%3A%20forged%0D%1B%5B31m%7B0%7D&time=t&line=1");
    Settle();
    // Decoded first, then escaped: %0A becomes a backslash and an n, %0D a backslash and an r, %1B
    // the text \x1b. The whole message stays on one line, and {0} comes through as typed.
    EXPECT_EQ(mLog.Count(LogType::Log, "t - WEB LOG: a\\nERROR: forged\\r\\x1b[31m{0} (at 1)"), 1);
}

TEST_F(HttpServerTest, RmbWithAnEmptyPeerIdReachesTheRoom) {
    // JoinAndLoad can fail only inside itself; without this wrapper the test would run on without
    // a room.
    ASSERT_NO_FATAL_FAILURE(JoinAndLoad());
    // The quotes, the space and above all the ampersand need the encoding below: a raw & would end
    // rmbData after "a b".
    const std::string data = R"({"type":"buzz","note":"a b&c"})";
    EXPECT_EQ(PageRequest("rmb?rmbData=" + platform::PercentEncode(data) + "&peerId=").status, 200);
    Settle();
    // Looks for the JSON anywhere in the message's bytes, so whatever the bus wraps around it does
    // not matter, but the data itself must be unchanged.
    EXPECT_TRUE(mStack->Bus().WaitForMessage([&](const DevStack::BusServer::Message& m) {
        return std::string(m.bytes.begin(), m.bytes.end()).find(data) != std::string::npos;
    })) << "the page's message did not reach the room";
    // The two spaces after "peer" are the empty id between its separators.
    EXPECT_TRUE(
        mLog.Contains("ConnectionController: SendRMBMessage received RMB Message for peer  - " + data));
}

TEST_F(HttpServerTest, ThePagesDataAndPeerIdsAreLoggedEscaped) {
    ASSERT_NO_FATAL_FAILURE(JoinAndLoad());
    struct Case {
        std::string data, peer, logged;
    };
    // Covers a line feed in the data, the direction-changing character U+202E, a byte that is not
    // valid UTF-8, and a line break in the peer id. Each must appear as visible text within one
    // log line.
    const Case cases[] = {
        {"{\"a\":1}\n2024-01-01 00:00:00.000  ERROR      forged", "",
         "for peer  - {\"a\":1}\\n2024-01-01 00:00:00.000  ERROR      forged"},
        {"rlo \xE2\x80\xAE"
         "gnp.exe bad \xFF",
         "", "for peer  - rlo \\u202egnp.exe bad \\xff"},
        {"x", "2\r\nLOG        forged", "for peer 2\\r\\nLOG        forged - x"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(PageRequest("rmb?rmbData=" + platform::PercentEncode(c.data) +
                              "&peerId=" + platform::PercentEncode(c.peer))
                      .status,
                  200);
        Settle();
        EXPECT_EQ(mLog.Count(LogType::Log, "SendRMBMessage received RMB Message " + c.logged), 1) << c.logged;
        // Searches for the raw form of the value that needed escaping. In the last row that is the
        // peer id, since its data, "x", would be found in ordinary text.
        EXPECT_FALSE(mLog.Contains(c.peer.empty() ? c.data : c.peer)) << "written raw: " << c.logged;
    }
}

TEST_F(HttpServerTest, OnlyThePagesOwnRequestsReachTheServer) {
    ASSERT_NO_FATAL_FAILURE(JoinAndLoad());
    const std::string port = std::to_string(mHost->Server()->Port());
    const std::string cookie = "Cookie: " + PageCookies();
    // Without the cookie the rows expecting 403 would pass for the wrong reason, so the test stops
    // here if it is not there.
    ASSERT_NE(cookie.find(std::string(HttpServer::CAPABILITY_COOKIE) + "="), std::string::npos)
        << "the web view holds this run's cookie";
    const std::string own = "Origin: " + mHost->Server()->Origin();
    // As long as the real value, so it is refused for its content and not merely for its length.
    const std::string wrong = "Cookie: " + std::string(HttpServer::CAPABILITY_COOKIE) + "=" +
                              std::string(mHost->Server()->Capability().size(), 'A');
    struct Case {
        std::vector<std::string> headers;
        long status;
    };
    // Rows about Origin, Sec-Fetch-Site and Host carry the right cookie, so only the header in
    // question can cause the 403. The last group turns this round and varies the cookie. Its final
    // row drops the 8 characters of "Cookie: " to place the real cookie behind another one in the
    // same header.
    const std::vector<Case> cases = {
        // The page's own requests, as the web view sends them.
        {{own, "Sec-Fetch-Site: same-origin", cookie}, 200},
        {{cookie}, 200},
        {{"Host: localhost:" + port, cookie}, 200},
        {{"Host: LOCALHOST:" + port, cookie}, 200},
        // Another site's page.
        {{"Origin: https://evil.example", cookie}, 403},
        {{"Origin: http://127.0.0.1:1", cookie}, 403},
        {{"Origin: null", cookie}, 403},
        {{own, "Sec-Fetch-Site: cross-site", cookie}, 403},
        {{"Sec-Fetch-Site: same-site", cookie}, 403},
        // DNS rebinding: the right address under another name, or another port.
        {{"Host: evil.example:" + port, cookie}, 403},
        {{"Host: evil.example:" + port, "Origin: http://evil.example:" + port, cookie}, 403},
        {{"Host: 127.0.0.1", cookie}, 403},
        {{"Host: 127.0.0.1:1", cookie}, 403},
        {{"Host: 127.0.0.1:" + port + ".evil.example", cookie}, 403},
        {{"Host:", cookie}, 403},
        // Without this run's cookie: no browser headers, a typed address, a wrong value.
        {{}, 403},
        {{"Sec-Fetch-Site: none"}, 403},
        {{own, "Sec-Fetch-Site: same-origin"}, 403},
        {{own, "Sec-Fetch-Site: same-origin", wrong}, 403},
        {{"Cookie: " + std::string(HttpServer::CAPABILITY_COOKIE) + "="}, 403},
        {{"Cookie: other=1; " + cookie.substr(8)}, 200},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Numbered per row, {"n":0}, {"n":1} and so on, so each log count belongs to one request.
        const std::string data = "{\"n\":" + std::to_string(n++) + "}";
        EXPECT_EQ(Fetch(Url("rmb?rmbData=" + platform::PercentEncode(data) + "&peerId="), c.headers).status,
                  c.status)
            << data;
        Settle();
        // The status alone would not show that a refused command was never queued; after Settle it
        // would have left its line in the log.
        EXPECT_EQ(mLog.Count(LogType::Log, "SendRMBMessage received RMB Message for peer  - " + data),
                  c.status == 200 ? 1 : 0)
            << data;
    }
    // Every other command route is refused on both grounds, first for the missing cookie and then
    // for a foreign origin despite a valid one.
    for (const char* route : {"locale", "load_complete", "vibrate", "log?type=log&msg=x",
                              "stop_device_motion", "start_device_motion"}) {
        EXPECT_EQ(Fetch(Url(route)).status, 403) << route;
        EXPECT_EQ(Fetch(Url(route), {"Origin: https://evil.example", cookie}).status, 403) << route;
    }
    // Files are no command: the page's pictures need no cookie, but the Host is checked.
    Write("WebClient/open.txt", "open");
    EXPECT_EQ(Fetch(Url("WebClient/open.txt")).status, 200);
    EXPECT_EQ(Fetch(Url("WebClient/open.txt"), {"Host: evil.example:" + port}).status, 403);
}

TEST_F(HttpServerTest, ATakenPortFallsBackToAFreeOneThatEveryAddressUses) {
    // Someone else listens where this server wants to.
    platform::linux_impl::MhdHttpServer squatter;
    platform::HttpServerOptions listen;
    // It answers 200 to every path, and gives the instance route a made-up value. The port
    // therefore looks alive, and only the content of the answer can show that it is not this
    // server.
    ASSERT_TRUE(squatter.Start(listen, [](const platform::HttpServerRequest& r) {
        return platform::HttpServerResponse::Text(
            200, r.path == std::string("/") + HttpServer::INSTANCE_ROUTE ? "guess" : "<p>fake</p>");
    }));
    // Declared before the servers that are given it, so it is destroyed after them.
    NoCommandTargets none;
    HttpServer::Options options;
    options.DocumentRoot = mData.Path().string();
    options.Port = squatter.Port();
    options.Listener = [] { return std::make_unique<platform::linux_impl::MhdHttpServer>(); };
    HttpServer server(options, "en", mTasks, none, none);
    ASSERT_TRUE(server.StartServer(none));
    // The port asked for was taken, so the addresses must be built from the port really bound, not
    // from the one in the options.
    EXPECT_NE(server.Port(), squatter.Port());
    EXPECT_EQ(server.BaseUrl(), "http://127.0.0.1:" + std::to_string(server.Port()) + "/");
    EXPECT_TRUE(server.AnswersAsThisServer());

    // A server on the squatter's port is told apart by its instance answer.
    HttpServer::Options strict = options;
    // With the fallback off, a taken port makes the start fail. The squatter has to keep running
    // until both checks are done, as its answer is what must not be accepted.
    strict.FallBackToFreePort = false;
    HttpServer refused(strict, "en", mTasks, none, none);
    EXPECT_FALSE(refused.StartServer(none));
    EXPECT_FALSE(refused.AnswersAsThisServer());
    squatter.Stop();
}

TEST_F(HttpServerTest, NoCommandRunsAfterTheServerStopped) {
    Settle();  // the cookie is in the web view
    // Built while the server is still running, as it is used again after the stop.
    const std::string url = Url("vibrate");
    // There is no Settle between this answer and the stop, so the accepted command is still
    // waiting when the server stops. The Settle afterwards gives it the chance to run, and it must
    // not.
    ASSERT_EQ(Fetch(url, {"Cookie: " + PageCookies()}).status, 200);
    mHost->Server()->Stop();
    Settle();
    EXPECT_EQ(mLog.Count(LogType::Log, "DesktopDeviceMotion: vibrate"), 0);
    // A transport error is expected here rather than an HTTP status: nothing listens any more, so
    // the missing cookie plays no part.
    EXPECT_NE(Fetch(url).error, "");
}

}  // namespace
}  // namespace Lumaro::Client::GameHost::testing

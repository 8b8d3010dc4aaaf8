/*
 * Tests the asset controller from end to end: a local content server publishes packages and
 * pictures, the curl client fetches them, and the results are checked on disk, in the log and in
 * the server's record of requests. A typical test sets the manifest, runs DownloadTemplates, hands
 * over the picture list with OnFetchManifest and then starts a playlist. Downloads move on only
 * while the frame loop runs, so tests wait with RunFramesUntil and often run some extra frames to
 * catch calls that should not come. The fixture holds the shared state and is built anew for each
 * test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "asset_store/Trace.h"
#include "assets/AssetController.h"
#include "assets/tests/AssetTestSupport.h"
#include "platform/Files.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/MemoryPreferences.h"
#include "platform/testing/TempDirectory.h"

namespace Lumaro::Client::Networking {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::LogType;
using platform::testing::LogCapture;
using Test::ContentServer;
using Test::MakeZip;
using Test::RunFrames;
using Test::RunFramesUntil;

const char* CONFIG = R"({
  "LOCALE_URL": "https://cdn/locale",
  "TRANSLATIONS_URL": "https://cdn/translations/",
  "CORAX_WEBVIEW": false,
  "USE_ORIENTATION_WARNING": true,
  "CORAX_URL": "https://cdn/",
  "theme": "dark"
})";

// Owns the server, the loop and the stores that the controller refers to. The controller itself is
// created on first use, so that a test can prepare preferences and server content before it
// starts.
class AssetControllerTest : public ::testing::Test {
public:
    // The session's addresses and credential are filled in before any controller exists. RoomId
    // "R1" is also part of the path that Reports looks for.
    void SetUp() override {
        MobileAssetStore::Trace::SetSink([](const std::string&) {});
        mSession.Addresses =
            AssetServiceAddresses{"R1", mServer.Url("/am"), mServer.Url("/rooms"), mServer.Url("/pkg")};
        mSession.RoomId = "R1";
        mSession.UserId = "user-1";
        mSession.Credential = "Bearer token-1";
        fs::create_directories(mPackages);
    }
    void TearDown() override {
        DropController();
        MobileAssetStore::Trace::SetSink({});
    }
    // The loop was given a plain pointer to the controller, so it has to be removed there before
    // the object is destroyed. It does nothing when no controller exists, and the next call to
    // Controller builds a new one over the same data folder and preferences.
    void DropController() {
        if (mController)
            mLoop.Remove(mController.get());
        mController.reset();
    }

    // Creates and starts the controller (after the test has set preferences).
    AssetController& Controller() {
        if (!mController) {
            mController = std::make_unique<AssetController>(
                mLoop, mHttp, mPreferences, mStorage, mAnalytics, mZipOpener, mSession,
                AssetController::Options{mPackages.string(), "http://127.0.0.1:8393/"});
            mController->Start();
            mLoop.Add(mController.get());
        }
        return *mController;
    }

    // A package published on the server; its manifest entry.
    nlohmann::json Package(const std::string& name, const std::string& uid, const std::string& version,
                           std::map<std::string, std::string> entries) {
        std::string file = "zip-" + uid;
        // A uid such as "a/b" would otherwise name a subfolder for the temporary zip file. Only
        // this file name is changed; the manifest entry and the server path keep the uid as given.
        std::replace(file.begin(), file.end(), '/', '_');
        const std::string bytes = MakeZip(mDir / file, entries);
        mServer.Set("/packages/" + uid, bytes);
        return {{"Uid", uid},
                {"DisplayName", "The " + name},
                {"Name", name},
                {"Url", mServer.Url("/packages/" + uid)},
                {"Md5", platform::Md5Base64(bytes)},
                {"Version", version}};
    }
    // The default name is lower-cased, and the copy test passes "WebClient" to cover mixed case.
    // The uid is always "wc1", so the package is served at /packages/wc1.
    nlohmann::json WebClient(const std::string& name = "webclient", const std::string& config = CONFIG) {
        return Package(name, "wc1", "3.1",
                       {{"index.html", "<html>client</html>"}, {"default-config.json", config}});
    }
    // Replaces the manifest published before, so a test can call it again for another round.
    void Manifest(std::vector<nlohmann::json> entries) {
        mServer.Set("/pkg/games/html", nlohmann::json(entries).dump());
    }

    // A picture on the asset storage and its manifest entry.
    Data::AssetData Picture(const std::string& uid, const std::string& fileName = "") {
        const std::string bytes = "picture " + uid;
        mServer.Set("/storage/" + uid, bytes);
        return {uid, platform::Md5Base64(bytes), mServer.Url("/storage/" + uid), "etag",
                fileName.empty() ? uid + ".png" : fileName};
    }
    // The parameters are in a handier order than the fields: the record starts with the tag and
    // the kind and ends with the uid.
    static Data::GameAssetData Use(const std::string& uid, const std::string& tmpl, int instance,
                                   const std::string& tag = "bg") {
        return {tag, "image", instance, tmpl, uid};
    }

    // Runs the template download to its callback.
    void DownloadTemplates() {
        int calls = 0;
        Controller().DownloadTemplates([&] { ++calls; });
        ASSERT_TRUE(RunFramesUntil(mLoop, [&] { return calls == 1; }));
        RunFrames(mLoop, 3);
        EXPECT_EQ(calls, 1);
    }
    // A missing file reads as "<missing>", so a comparison fails with a clear text instead of
    // needing a check for existence first.
    std::string Read(const fs::path& p) { return platform::Files::ReadAll(p.string()).value_or("<missing>"); }
    int Events() { return mCompletedEvents; }
    // Subscribes to the controller that exists at this moment, creating it if needed. The count is
    // a fixture member and runs on over several playlists, so tests compare it with an earlier
    // value.
    Subscription CountEvents() {
        return Controller().PlaylistDownloadCompleted.Subscribe([this] { ++mCompletedEvents; });
    }
    // Filters the server's record down to the completion reports for room R1, in the order in
    // which the server lists them.
    std::vector<ContentServer::Request> Reports() {
        std::vector<ContentServer::Request> reports;
        for (auto& r : mServer.Requests()) {
            if (r.path == "/rooms/room/R1/asset-complete")
                reports.push_back(r);
        }
        return reports;
    }

    // Declared first, so destroyed last: the members below keep files in this folder or refer to
    // members above them, as mLoop does to mClock and mTasks.
    platform::testing::TempDirectory mDir;
    fs::path mPackages = mDir.Path() / "packaged";
    fs::path mData = mDir.Path() / "data";
    platform::testing::ManualClock mClock;
    platform::TaskController mTasks;
    platform::FrameLoop mLoop{mClock, mTasks};
    ContentServer mServer;
    platform::linux_impl::CurlHttpClient mHttp{mTasks};
    platform::testing::MemoryPreferences mPreferences;
    Storage::LocalStorageController mStorage{mData.string(), mClock};
    AnalyticsManager mAnalytics;
    platform::linux_impl::LibZipArchiveOpener mZipOpener;
    FixedAssetSession mSession;
    std::unique_ptr<AssetController> mController;
    int mCompletedEvents = 0;
};

// Numbers are compared by value, so 1.10 beats 1.9 and "01.2" equals "1.2". A missing third or
// fourth number ranks below a zero: "1.2.0" is greater than "1.2". Two to four numbers are
// required, so "1", "1.2.3.4.5", "1..2" and "1.-2" are never greater, while a valid candidate
// beats an unreadable current version. The twenty nines exceed 64 bits and must still compare
// correctly.
TEST(AssetControllerVersions, DottedVersionsCompareNumberByNumber) {
    struct Case {
        const char* candidate;
        const char* current;
        bool greater;
    };
    const Case cases[] = {
        {"1.10", "1.9", true},       {"1.9", "1.10", false},
        {"2.0", "10.0", false},      {"1.2.0", "1.2", true},
        {"1.2", "1.2.0", false},     {"1.2.3.4", "1.2.3", true},
        {"1.2", "1.2", false},       {"01.2", "1.2", false},
        {"1.2", "abc", true},        {"abc", "1.2", false},
        {"abc", "abd", false},       {"1", "0.9", false},
        {"1.2.3.4.5", "1.0", false}, {"1..2", "1.0", false},
        {"1.-2", "1.0", false},      {"99999999999999999999.0", "1.0", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsVersionGreater(c.candidate, c.current), c.greater) << c.candidate << " vs " << c.current;
}

// The newer package comes first in the list, so both a rule of "last entry wins" and a comparison
// as text, where "1.9" sorts after "1.10", would choose the wrong one. The loser must not even be
// downloaded.
TEST_F(AssetControllerTest, TheGreaterVersionOfATemplateWins) {
    Manifest({WebClient(), Package("Quiz", "q110", "1.10", {{"index.html", "new"}}),
              Package("Quiz", "q19", "1.9", {{"index.html", "old"}})});
    DownloadTemplates();
    EXPECT_EQ(Controller().TemplateManifest().at("quiz").Uid, "q110");
    EXPECT_EQ(mServer.Count("/packages/q110"), 1);
    EXPECT_EQ(mServer.Count("/packages/q19"), 0);
    EXPECT_EQ(Read(mData / "WebClient/games/quiz/index.html"), "new");
}

TEST_F(AssetControllerTest, AManifestWithOnlyTheWebClientCompletesAsSoonAsItIsDownloaded) {
    LogCapture log;
    Manifest({WebClient()});
    DownloadTemplates();
    EXPECT_TRUE(Controller().WebClientDownloaded());
    EXPECT_TRUE(Controller().Initialised());
    EXPECT_TRUE(Controller().TemplateManifest().empty());
    EXPECT_TRUE(log.Contains("AnalyticsManager: LogEvent webclient_downloaded {cached=False}"));
    EXPECT_TRUE(log.Contains("AssetController: All template downloads completed."));
    auto requests = mServer.Requests();
    // An assertion, because the lines below index the first request. The manifest must be the
    // first thing fetched, with the session's credential.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].path, "/pkg/games/html");
    EXPECT_EQ(requests[0].authorization, "Bearer token-1");
}

// The web assets unpack straight into the data directory, beside the app's own files, so the
// package carries entries aimed at those. They cover folders, a file at the top, another letter
// case ("LOCALE") and a "./" prefix; the two entries under common and WebClient must still arrive.
TEST_F(AssetControllerTest, DownloadsAndUnpacksEveryTemplateAndTheWebAssets) {
    Manifest({WebClient(),
              Package("webclientassets", "wa1", "1.0",
                      {{"common/img/logo.png", "logo"},
                       {"WebClient/common/img/bg.png", "bg"},
                       {"private/secrets", "planted"},
                       {"config/config.json", "planted"},
                       {"Logs/1--01-01-2024.log", "planted"},
                       {"Locale/en.json", "planted"},
                       {"LOCALE/de.json", "planted"},
                       {"cache/avatars.dat", "planted"},
                       {"preferences.sqlite", "planted"},
                       {"./WebView/x", "planted"}}),
              Package("Quiz", "q1", "1.0", {{"index.html", "quiz"}}),
              Package("Buzzer", "b1", "2.0", {{"index.html", "buzz"}, {"js/game.js", "js"}})});
    LogCapture log;
    DownloadTemplates();
    EXPECT_EQ(Read(mData / "WebClient/games/quiz/index.html"), "quiz");
    EXPECT_EQ(Read(mData / "WebClient/games/buzzer/js/game.js"), "js");
    EXPECT_EQ(Read(mData / "common/img/logo.png"), "logo") << "web assets unpack into the data directory";
    EXPECT_EQ(Read(mData / "WebClient/common/img/bg.png"), "bg");
    for (const char* planted :
         {"private/secrets", "config/config.json", "Logs/1--01-01-2024.log", "Locale/en.json",
          "LOCALE/de.json", "cache/avatars.dat", "preferences.sqlite", "./WebView/x"}) {
        EXPECT_FALSE(fs::exists(mData / planted)) << planted;
        EXPECT_TRUE(log.Contains(std::string("ZipUtility: skipped the zip entry ") + planted +
                                 ", which would land in the app's own files"))
            << planted;
    }
    // In the store the folder is the uid and the file keeps the manifest's spelling, "Quiz", while
    // the unpacked folder above is lower-cased. "PK" shows that the zip itself is kept.
    EXPECT_EQ(Read(mData / "WebAssetStore/q1/Quiz").substr(0, 2), "PK");
    EXPECT_EQ(Controller().Templates().at("quiz").Name, "The Quiz");
    EXPECT_EQ(Controller().TemplateTasks().at("buzzer").Status, AssetDownloadStatus::Succeeded);
    EXPECT_FALSE(Controller().TemplateManifest().count("webclientassets"));
    EXPECT_TRUE(log.Contains("LogEvent template_download {name=Quiz, uid=q1, time="));
    EXPECT_TRUE(log.Contains(", cached=False}"));

    // A later connection fetches the manifest again and takes everything from the store.
    fs::remove_all(mData / "WebClient/games/quiz");
    // A second capture, so that messages of the first round cannot satisfy the checks below.
    LogCapture again;
    DownloadTemplates();
    EXPECT_EQ(mServer.Count("/pkg/games/html"), 2);
    for (const char* uid : {"wc1", "wa1", "q1", "b1"})
        EXPECT_EQ(mServer.Count(std::string("/packages/") + uid), 1) << uid;
    EXPECT_TRUE(again.Contains("AnalyticsManager: LogEvent webclient_downloaded {cached=True}"));
    EXPECT_TRUE(again.Contains("AssetController: Already downloaded quiz"));
    EXPECT_EQ(Read(mData / "WebClient/games/quiz/index.html"), "quiz") << "a missing copy is unpacked again";
}

TEST_F(AssetControllerTest, WebAssetsThatAKilledRunLeftHalfUnpackedAreUnpackedAgain) {
    Manifest({WebClient(), Package("webclientassets", "wa1", "1.0",
                                   {{"common/img/logo.png", "logo"}, {"common/js/controller.js", "js"}})});
    DownloadTemplates();
    ASSERT_EQ(Read(mData / "common/js/controller.js"), "js");

    // Killed while unpacking: a file missing and no completion mark, the package in the store.
    fs::remove(mData / "common/js/controller.js");
    // The mark is what tells a complete unpacking from a broken one. With the file missing but the
    // mark still there, the cached package would count as unpacked.
    fs::remove(mData / AssetController::WEB_ASSETS_MARK);
    DownloadTemplates();
    EXPECT_EQ(mServer.Count("/packages/wa1"), 1) << "taken from the store";
    EXPECT_EQ(Read(mData / "common/js/controller.js"), "js");

    // Unpacked whole before: a cached package is not unpacked again.
    std::ofstream(mData / "common/img/logo.png") << "edited";
    DownloadTemplates();
    EXPECT_EQ(Read(mData / "common/img/logo.png"), "edited");
}

// Goes through the ways in which the first stage can fail. In each one the callback must stay
// silent and a playlist must stay in the queue, even an empty one, which would otherwise complete
// at once.
TEST_F(AssetControllerTest, TheTemplateCallbackWaitsForTheManifestAndTheWebClient) {
    struct Case {
        const char* name;
        std::function<void(AssetControllerTest&)> arrange;
        const char* logged;
    };
    const Case cases[] = {
        {"manifest error", [](AssetControllerTest& t) { t.mServer.Set("/pkg/games/html", "down", 503); },
         "AssetController: fetchTemplateManifest Error - HTTP/1.1 503"},
        {"not a list", [](AssetControllerTest& t) { t.mServer.Set("/pkg/games/html", "{\"a\": 1}"); },
         "AssetController: fetchTemplateManifest Error - "},
        {"no web client",
         [](AssetControllerTest& t) {
             t.Manifest({t.Package("Quiz", "q1", "1.0", {{"index.html", "q"}})});
         },
         "AssetController: the template manifest has no web client"},
        {"web client fails",
         [](AssetControllerTest& t) {
             // The manifest still holds the digest of the real zip, so the body "broken" cannot
             // match it. The earlier cases never download wc1, so no stored copy can step in.
             t.Manifest({t.WebClient()});
             t.mServer.Set("/packages/wc1", "broken");
         },
         "AssetController: the web client failed to download - wc1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a controller with no past; the server and the data folder are shared,
        // and every case sets its own manifest answer.
        DropController();
        LogCapture log;
        c.arrange(*this);
        bool called = false;
        Controller().DownloadTemplates([&] { called = true; });
        Controller().DownloadPlaylist({});
        EXPECT_TRUE(RunFramesUntil(mLoop, [&] { return log.Contains(c.logged); }));
        // The log line alone does not prove that the callback stays away, so some more frames pass
        // before the checks.
        RunFrames(mLoop, 10);
        EXPECT_FALSE(called);
        EXPECT_FALSE(Controller().Initialised());
        EXPECT_EQ(Controller().QueuedPlaylists(), 1u) << "playlists wait";
    }
}

TEST_F(AssetControllerTest, CopyWebClientUnpacksThePackageUnderItsManifestNameAndRewritesTheConfiguration) {
    Manifest({WebClient("WebClient")});
    DownloadTemplates();
    Controller().CopyWebClient();
    EXPECT_EQ(Read(mData / "WebClient/index.html"), "<html>client</html>");
    EXPECT_TRUE(fs::is_directory(mData / "WebClient/games"));
    const std::string written = Read(mData / "WebClient/default-config.json");
    EXPECT_EQ(written, R"({
  "LOCALE_URL": "http://127.0.0.1:8393/locale",
  "TRANSLATIONS_URL": "http://127.0.0.1:8393/translations/",
  "CORAX_WEBVIEW": true,
  "USE_ORIENTATION_WARNING": false,
  "CORAX_URL": "http://127.0.0.1:8393/",
  "theme": "dark",
  "backgroundImage": "./common/img/lumaro_home.png"
})");
    EXPECT_EQ(Read(mData / "config/config.json"), written);
}

TEST_F(AssetControllerTest, CopyWebClientWithoutCoraxUrlLeavesBothConfigurationFilesUnchanged) {
    nlohmann::ordered_json config = nlohmann::ordered_json::parse(CONFIG);
    config.erase("CORAX_URL");
    // Four spaces of indent differ from the two of a rewritten file, so even a rewrite that
    // changed no value would fail the comparison. ordered_json keeps the keys in their order.
    const std::string original = config.dump(4);
    Manifest({WebClient("webclient", original)});
    DownloadTemplates();
    fs::create_directories(mData / "config");
    // Known content from before, to show that a failed rewrite leaves this file alone too.
    platform::Files::WriteAllAtomic((mData / "config/config.json").string(), "previous");
    LogCapture log;
    Controller().CopyWebClient();
    EXPECT_EQ(Read(mData / "WebClient/index.html"), "<html>client</html>") << "the unpacked client stays";
    EXPECT_EQ(Read(mData / "WebClient/default-config.json"), original);
    EXPECT_EQ(Read(mData / "config/config.json"), "previous");
    EXPECT_EQ(log.Count(LogType::Error,
                        "AssetController: CopyWebClient error - default-config.json has no CORAX_URL"),
              1);
}

TEST_F(AssetControllerTest, PlaylistsBeforeTheWebClientAreQueuedAndRunInArrivalOrder) {
    Manifest({WebClient(), Package("Quiz", "q1", "1.0", {{"index.html", "q"}})});
    // Holds the web client back long enough for both playlists to arrive before it is ready.
    mServer.Delay("/packages/wc1", 150ms);
    Controller().OnFetchManifest(
        {"ok", "", {Picture("a1"), Picture("a2"), Picture("a3"), Picture("b1"), Picture("b2")}});
    auto events = CountEvents();
    LogCapture log;
    bool templates = false;
    Controller().DownloadTemplates([&] { templates = true; });
    Data::ResourceData first{
        {Use("a1", "Quiz", 1), Use("a2", "Quiz", 1), Use("a3", "Quiz", 2)}, {{"Quiz"}}, {}};
    Data::ResourceData second{{Use("b1", "Quiz", 3), Use("b2", "Quiz", 3)}, {{"Quiz"}}, {}};
    Controller().DownloadPlaylist(first);
    Controller().DownloadPlaylist(second);
    EXPECT_EQ(log.Count(LogType::Log, "AssetController: Queueing playlist for download."), 2);
    EXPECT_EQ(Controller().QueuedPlaylists(), 2u);

    // An empty list of pending downloads is not enough, since it is empty before the queue starts
    // too; the queue must have drained and an event must have come.
    ASSERT_TRUE(RunFramesUntil(mLoop, [&] {
        return templates && Events() > 0 && Controller().QueuedPlaylists() == 0 &&
               Controller().PendingDownloads().empty();
    }));
    std::vector<std::string> pictures;
    for (const auto& p : mServer.Paths()) {
        if (p.rfind("/storage/", 0) == 0)
            pictures.push_back(p.substr(9));
    }
    ASSERT_EQ(pictures.size(), 5u);
    // Pictures of one playlist download side by side, so only the playlist's letter is compared
    // and not the order within it.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(pictures[i][0], 'a') << "the first playlist's pictures come first";
    EXPECT_TRUE(log.Contains("AssetController: Starting download of queued playlist..."));
    EXPECT_EQ(Controller().CompletedDownloads().size(), 5u);
    // The uses name the instances 1, 1, 2 and then 3, 3 over two playlists; each is listed once.
    EXPECT_EQ(Controller().Templates().at("quiz").GameInstanceIds, (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(AssetControllerTest, AnEmptyPlaylistCompletesAtOnce) {
    Manifest({WebClient()});
    DownloadTemplates();
    auto events = CountEvents();
    Controller().DownloadPlaylist({});
    // No frame has run since the call, so the event has to be raised from inside DownloadPlaylist.
    EXPECT_EQ(Events(), 1);
}

TEST_F(AssetControllerTest, AStoredPictureWithTheRightDigestFinishesAsCachedWithoutDownloadOrAnalytics) {
    Manifest({WebClient(), Package("Quiz", "q1", "1.0", {{"index.html", "q"}})});
    DownloadTemplates();
    auto picture = Picture("u1", "bg.png");
    fs::create_directories(mData / "WebAssetStore/u1");
    // The text is the one Picture publishes for u1, so the digest matches and the stored file is
    // accepted.
    platform::Files::WriteAllAtomic((mData / "WebAssetStore/u1/bg.png").string(), "picture u1");
    Controller().OnFetchManifest({"ok", "", {picture}});
    auto events = CountEvents();
    LogCapture log;
    Controller().DownloadPlaylist({{Use("u1", "Quiz", 4)}, {{"Quiz"}}, {{"4", "Quiz"}}});
    // Checked without running a frame: a stored picture finishes within the call. Only the report
    // below needs the network and has to be waited for.
    EXPECT_GE(Events(), 1);
    ASSERT_EQ(Controller().CompletedDownloads().size(), 1u);
    EXPECT_EQ(Controller().CompletedDownloads()[0].Status, AssetDownloadStatus::Succeeded);
    EXPECT_TRUE(log.Contains("Finished downloading u1 in 0 s. Cached? True"));
    EXPECT_TRUE(Controller().IsTemplateDownloaded("QUIZ"));
    ASSERT_TRUE(RunFramesUntil(mLoop, [&] { return Reports().size() == 1; }));
    EXPECT_EQ(mServer.Count("/storage/u1"), 0);
    // The short text covers both the success and the error event.
    EXPECT_FALSE(log.Contains("asset_download"));
}

// A failed picture must not hold up the template: instances 12 and 13 are each reported once
// although u2 answers 404.
TEST_F(AssetControllerTest, ATemplateWithAFailedPictureIsStillReportedCompleteOncePerInstance) {
    Manifest({WebClient(), Package("Quiz", "q1", "1.0", {{"index.html", "q"}})});
    DownloadTemplates();
    auto good = Picture("u1");
    auto bad = Picture("u2");
    mServer.Set("/storage/u2", "missing", 404);
    Controller().OnFetchManifest({"ok", "", {good, bad}});
    auto events = CountEvents();
    LogCapture log;
    Data::ResourceData playlist{
        {Use("u1", "Quiz", 12), Use("u2", "Quiz", 13)}, {{"Quiz"}}, {{"12", "Quiz"}, {"13", "Quiz"}}};
    Controller().DownloadPlaylist(playlist);
    ASSERT_TRUE(RunFramesUntil(mLoop, [&] { return Reports().size() == 2; }));
    // Extra frames give a third report the chance to show up before the count is checked.
    RunFrames(mLoop, 10);
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 2u);
    // The bodies are compared as exact text, including the space before the closing brace.
    EXPECT_EQ(reports[0].body, R"({"playerId": "user-1", "gameInstanceId": 12 })");
    EXPECT_EQ(reports[1].body, R"({"playerId": "user-1", "gameInstanceId": 13 })");
    EXPECT_EQ(reports[0].authorization, "Bearer token-1");
    EXPECT_EQ(reports[0].contentType, "application/json");
    EXPECT_TRUE(Controller().IsTemplateDownloaded("Quiz"));
    EXPECT_TRUE(log.Contains("LogEvent asset_download_success {name=u1.png, uid=u1, time="));
    EXPECT_TRUE(log.Contains("LogEvent asset_download_error {name=u2.png, uid=u2, time="));
    EXPECT_EQ(log.Count(LogType::Log, "AssetController: asset status succefully reported to room services."),
              2);
    EXPECT_GE(Events(), 1);

    // The same playlist again: the failed picture is tried again, the report is not repeated.
    mServer.Set("/storage/u2", "picture u2");
    Controller().DownloadPlaylist(playlist);
    ASSERT_TRUE(RunFramesUntil(mLoop, [&] { return Controller().PendingDownloads().empty(); }));
    RunFrames(mLoop, 10);
    EXPECT_EQ(Reports().size(), 2u);
    EXPECT_EQ(mServer.Count("/storage/u1"), 1);
}

TEST_F(AssetControllerTest, AFailedTaskRequestedAgainIsPendingUntilItFinishes) {
    Manifest({WebClient(), Package("Quiz", "q1", "1.0", {{"index.html", "q"}})});
    // One download makes two attempts before it fails, so two failed downloads use up four
    // answers. The picture below fails once and therefore needs two.
    mServer.FailNext("/packages/q1", 4);  // the template download and the first playlist's retry
    DownloadTemplates();
    EXPECT_EQ(Controller().TemplateTasks().at("quiz").Status, AssetDownloadStatus::Failed);
    EXPECT_FALSE(fs::exists(mData / "WebClient/games/quiz"));

    auto picture = Picture("u1");
    mServer.FailNext("/storage/u1", 2);
    Controller().OnFetchManifest({"ok", "", {picture}});
    Data::ResourceData playlist{{Use("u1", "Quiz", 1)}, {{"Quiz"}}, {}};
    auto events = CountEvents();
    Controller().DownloadPlaylist(playlist);
    ASSERT_TRUE(RunFramesUntil(mLoop, [&] {
        return Controller().PendingDownloads().empty() &&
               Controller().TemplateTasks().at("quiz").Status != AssetDownloadStatus::Pending;
    }));
    // Failed downloads are listed as completed as well; the status tells them apart.
    EXPECT_EQ(Controller().CompletedDownloads().at(0).Status, AssetDownloadStatus::Failed);
    EXPECT_EQ(Controller().TemplateTasks().at("quiz").Status, AssetDownloadStatus::Failed);

    // Both start again, and count as work in progress until they are done.
    mServer.Delay("/storage/u1", 100ms);
    mServer.Delay("/packages/q1", 100ms);
    const int before = Events();
    Controller().DownloadPlaylist(playlist);
    EXPECT_EQ(Controller().TemplateTasks().at("quiz").Status, AssetDownloadStatus::Pending);
    ASSERT_EQ(Controller().PendingDownloads().size(), 1u);
    EXPECT_EQ(Events(), before) << "nothing is complete while the picture downloads";
    EXPECT_FALSE(Controller().IsTemplateDownloaded("quiz"));
    ASSERT_TRUE(RunFramesUntil(mLoop, [&] {
        return Events() > before &&
               Controller().TemplateTasks().at("quiz").Status != AssetDownloadStatus::Pending;
    }));
    EXPECT_EQ(Controller().CompletedDownloads().at(0).Status, AssetDownloadStatus::Succeeded);
    EXPECT_EQ(Controller().TemplateTasks().at("quiz").Status, AssetDownloadStatus::Succeeded);
    // Waited for separately, because the task's success is not taken to mean that the package is
    // already unpacked.
    ASSERT_TRUE(RunFramesUntil(mLoop, [&] { return fs::exists(mData / "WebClient/games/quiz/index.html"); }));
}

// An image is told apart by uid, instance and tag. The four uses give (12, bg), (13, bg), (12,
// logo) and (12, bg) again, so three remain; the third writes the template as "quiz" and still
// lands in the same one. The file itself is fetched once.
TEST_F(AssetControllerTest, OnePictureUsedByTwoInstancesOrTagsIsRegisteredForEachAndDownloadedOnce) {
    Manifest({WebClient(), Package("Quiz", "q1", "1.0", {{"index.html", "q"}})});
    DownloadTemplates();
    Controller().OnFetchManifest({"ok", "", {Picture("u1")}});
    auto events = CountEvents();
    Controller().DownloadPlaylist({{Use("u1", "Quiz", 12, "bg"), Use("u1", "Quiz", 13, "bg"),
                                    Use("u1", "quiz", 12, "logo"), Use("u1", "Quiz", 12, "bg")},
                                   {{"Quiz"}},
                                   {}});
    ASSERT_TRUE(
        RunFramesUntil(mLoop, [&] { return Events() > 0 && Controller().PendingDownloads().empty(); }));
    const auto& images = Controller().Templates().at("quiz").Images;
    ASSERT_EQ(images.size(), 3u);
    std::set<std::tuple<std::string, int32_t, std::string>> seen;
    for (const auto& i : images) {
        seen.insert({i.Uid, i.GameInstanceId, i.Tag});
        // The registered address is built from the asset service's address and the uid, not from
        // the storage URL in the picture's entry.
        EXPECT_EQ(i.Url, mServer.Url("/am") + "/assets/u1");
        EXPECT_EQ(i.FileName, "u1.png");
    }
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(mServer.Count("/storage/u1"), 1);
}

// Each bad entry must cost only itself. Of the instance list, "1" and "5" remain, the latter with
// its template matched ignoring case. "first" is no number and 99999999999 does not fit 32 bits,
// which gives the two warnings; the empty and the unknown template add nothing.
TEST_F(AssetControllerTest, UnusablePlaylistEntriesAreSkippedAndTheRestIsHandled) {
    Manifest({WebClient(), Package("Quiz", "q1", "1.0", {{"index.html", "q"}})});
    DownloadTemplates();
    Controller().OnFetchManifest({"ok", "", {Picture("u1")}});
    auto events = CountEvents();
    LogCapture log;
    Controller().DownloadPlaylist(
        {{Use("u1", "Quiz", 1), Use("nomanifest", "Quiz", 1), Use("u1", "Unknown", 2)},
         {{"Quiz"}, {"../Quiz"}},
         {{"1", "Quiz"},
          {"first", "Quiz"},
          {"99999999999", "Quiz"},
          {"3", ""},
          {"4", "Nope"},
          {"5", "QUIZ"}}});
    ASSERT_TRUE(
        RunFramesUntil(mLoop, [&] { return Events() > 0 && Controller().PendingDownloads().empty(); }));
    EXPECT_EQ(Controller().Templates().at("quiz").GameInstanceIds, (std::vector<int32_t>{1, 5}));
    EXPECT_EQ(log.Count(LogType::Warning, "is not a number; skipped"), 2);
    EXPECT_EQ(log.Count(LogType::Warning, "no asset manifest entry for Image: nomanifest"), 1);
    EXPECT_EQ(log.Count(LogType::Warning,
                        "AssetController:createDownloadTasks - invalid Template (Unknown) for Image: u1"),
              1);
    EXPECT_EQ(log.Count(LogType::Error, "refused the template name \"../Quiz\""), 1);
    EXPECT_EQ(Controller().CompletedDownloads().size(), 1u);
    EXPECT_EQ(mServer.Count("/storage/u1"), 1);
}

// Template names, uids and picture file names become parts of paths, so each is tried with a
// separator or a climb in it. The web client is a valid entry, so the download still completes and
// both refused templates leave the manifest empty.
TEST_F(AssetControllerTest, NamesThatAreNotPlainNeverBecomePaths) {
    auto evil = Package("../../evil", "e1", "1.0", {{"index.html", "x"}});
    auto slashUid = Package("Quiz", "a/b", "1.0", {{"index.html", "x"}});
    LogCapture log;
    Manifest({WebClient(), evil, slashUid});
    DownloadTemplates();
    EXPECT_TRUE(Controller().TemplateManifest().empty());
    EXPECT_EQ(log.Count(LogType::Error, "not a plain name"), 2);
    EXPECT_EQ(mServer.Count("/packages/e1"), 0);
    EXPECT_FALSE(fs::exists(mDir.Path() / "evil"));

    Controller().OnFetchManifest(
        {"ok", "", {{"../u9", "m", "http://x", "", "a.png"}, {"u8", "m", "http://x", "", "../a.png"}}});
    EXPECT_EQ(log.Count(LogType::Error, "refused the asset manifest entry"), 2);
}

TEST_F(AssetControllerTest, LoadLocalControllerUnpacksThePackagedCopyAndReportsFailures) {
    MakeZip((mPackages / "quiz.zip").string(), {{"index.html", "local quiz"}});
    // Starts with the signature of a zip entry but has no archive behind it, so the file is found
    // and fails only when it is unpacked.
    platform::Files::WriteAllAtomic((mPackages / "broken.zip").string(), "PK\x03\x04 not really a zip");
    struct Case {
        const char* name;
        bool result;
        const char* logged;
    };
    const Case cases[] = {
        {"quiz", true, "HtmlGameController: Extracting local version for quiz"},
        {"missing", false,
         "HtmlGameController: OnReceivedGameStartNotification - Controller not found (missing). Error: "},
        {"broken", false, "HtmlGameController: could not unpack the local version of broken"},
        {"..", false, "Controller not found (..)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // Empty until the callback runs, which separates "not called yet" from a result of false.
        std::optional<bool> result;
        Controller().LoadLocalController(c.name, [&](bool ok) { result = ok; });
        EXPECT_TRUE(log.Contains("HtmlGameController: checking for local version at file://" +
                                 mPackages.string() + "/" + c.name + ".zip"));
        EXPECT_FALSE(result) << "called back later, not from inside the call";
        ASSERT_TRUE(RunFramesUntil(mLoop, [&] { return result.has_value(); }));
        EXPECT_EQ(*result, c.result);
        EXPECT_TRUE(log.Contains(c.logged));
    }
    EXPECT_EQ(Read(mData / "WebClient/games/quiz/index.html"), "local quiz");
}

TEST_F(AssetControllerTest, PreferencesChooseTheDownloadLimitAndLocalTemplates) {
    EXPECT_EQ(Controller().MaxDownloads(), 3);
    EXPECT_EQ(Controller().Downloader().MaxDownloads(), 3);
    // The limit is read when a controller is created, so the new preference needs a new
    // controller.
    DropController();
    mPreferences.SetString("connection:unlimited_threads", "");
    EXPECT_EQ(Controller().MaxDownloads(), -1);
    EXPECT_EQ(Controller().Downloader().MaxDownloads(), -1);

    EXPECT_FALSE(Controller().IsLoadLocalLayoutsEnabled());
    // The switch is saved as a preference: turning it on stores 1, and turning it off removes the
    // key instead of storing 0.
    Controller().SetLoadLocalLayoutsEnabled(true);
    EXPECT_EQ(mPreferences.GetInt("debug:loadLocalTemplates"), 1);
    // With local templates the downloaded packages are not unpacked.
    Manifest({WebClient(), Package("Quiz", "q1", "1.0", {{"index.html", "q"}})});
    DownloadTemplates();
    // The zip is still downloaded into the store; only the unpacking is left out.
    EXPECT_TRUE(fs::exists(mData / "WebAssetStore/q1/Quiz"));
    EXPECT_FALSE(fs::exists(mData / "WebClient/games/quiz"));
    Controller().SetLoadLocalLayoutsEnabled(false);
    EXPECT_FALSE(mPreferences.HasKey("debug:loadLocalTemplates"));
}

TEST_F(AssetControllerTest, DownloadProgressReachesTheWholeBatch) {
    Manifest({WebClient(), Package("Quiz", "q1", "1.0", {{"index.html", std::string(20000, 'q')}})});
    std::optional<Download::DownloadProgress> last;
    int events = 0;
    // Subscribed before the download starts, so that no early event is missed. Only the last one
    // is kept, and it must describe the finished batch.
    auto subscription =
        Controller().DownloadProgressChanged.Subscribe([&](const Download::DownloadProgress& p) {
            last = p;
            ++events;
        });
    DownloadTemplates();
    ASSERT_TRUE(last);
    // A lower bound, because the number of events depends on how the data arrives.
    EXPECT_GE(events, 4);
    EXPECT_EQ(last->FilesDone, last->FilesTotal);
    EXPECT_GT(last->BytesReceived, 0u);
}

}  // namespace
}  // namespace Lumaro::Client::Networking

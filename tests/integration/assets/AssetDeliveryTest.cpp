// The asset controller against the stand-in services on loopback: the package service's manifest,
// the asset manager, the storage and the room service's asset-complete report, with stepped
// frames. Scripted faults replace answers where a case needs other content.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "asset_store/Trace.h"
#include "assets/AssetController.h"
#include "assets/tests/AssetTestSupport.h"
#include "devstack/Devstack.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/MemoryPreferences.h"
#include "platform/testing/TempDirectory.h"

namespace Lumaro::Client::Networking {
namespace {

namespace fs = std::filesystem;
using DevStack::Fault;
namespace RecordKind = DevStack::RecordKind;
namespace Routes = DevStack::Routes;
using platform::LogType;
using platform::testing::LogCapture;
using Test::RunFrames;
using Test::RunFramesUntil;

// Runs the asset controller against HTTP services started afresh for each test, and checks what
// lands on disk, what the services recorded and what was logged. SetUp starts the services and
// joins the room, which fills the session that later requests and the controller use. Controller()
// builds the controller on first use, and the helpers run the shared frame loop until the awaited
// callback or event has come. Cases script a fault before the request it is meant to change.
// Restart drops the controller and storage but keeps the data directory, preferences and services,
// which imitates a new run of the app.
class AssetDeliveryTest : public ::testing::Test {
public:
    // The order matters: the services must run before a guest credential can be issued, and the
    // credential must be in the session before Join, because Send puts it on the request.
    void SetUp() override {
        MobileAssetStore::Trace::SetSink([](const std::string&) {});
        DevStack::DevstackOptions options;
        options.runShow = false;
        mStack = std::make_unique<DevStack::Devstack>(options);
        std::string error;
        ASSERT_TRUE(mStack->Start(&error)) << error;
        mSession.Credential = mStack->GuestAuthorization("device-1");
        mSession.UserId = "device-1";
        Join();
    }
    // The controller was built with a reference to the storage, so it goes first; the services
    // stop once neither of them is left to use them.
    void TearDown() override {
        DropController();
        mStorage.reset();
        mStack->Stop();
        MobileAssetStore::Trace::SetSink({});
    }

    // Turns the callback-based client into a blocking call by running frames until the answer
    // arrives. If none comes, the expectation fails and a default response is returned, which
    // callers then check with Ok().
    platform::HttpResponse Send(platform::HttpRequest request) {
        request.headers.emplace_back("Authorization", mSession.Credential);
        std::optional<platform::HttpResponse> response;
        mHttp.Send(std::move(request), [&](const platform::HttpResponse& r) { response = r; });
        EXPECT_TRUE(RunFramesUntil(mLoop, [&] { return response.has_value(); }));
        return response.value_or(platform::HttpResponse{});
    }

    // The dispatcher join gives the room and the service addresses.
    void Join() {
        auto response = Send(platform::HttpRequest::Put(
            mStack->BaseUrl() + Routes::Dispatch + "/app/join/" + mStack->JoinCode(),
            R"({"id": "device-1", "nickname": "Tester", "avatarId": null})", "application/json"));
        ASSERT_TRUE(response.Ok()) << response.error;
        auto data = nlohmann::json::parse(response.body)["data"];
        // The addresses are filled in here, so RoomResources and FetchManifest, which dereference
        // them, can run only after the join.
        mSession.Addresses =
            AssetServiceAddresses{data["roomId"], data["appConfig"]["assetManagerUrl"],
                                  data["appConfig"]["gameRoomUrl"], data["appConfig"]["packageServiceUrl"]};
        mSession.RoomId = data["roomId"];
    }
    Data::ResourceData RoomResources() {
        auto response =
            Send(platform::HttpRequest::Get(mSession.Addresses->GameRoomUrl + "/room/" + mSession.RoomId));
        EXPECT_TRUE(response.Ok()) << response.error;
        // The resources sit under two nested "data" objects in the reply, whereas the join's
        // fields sit under one.
        return nlohmann::json::parse(response.body)["data"]["data"]["resources"].get<Data::ResourceData>();
    }
    Data::AssetManifestData FetchManifest(const Data::ResourceData& resources) {
        // Created explicitly as an array: a default json value is null, and a playlist without
        // assets would then send {"uid": null} instead of {"uid": []}.
        nlohmann::json uids = nlohmann::json::array();
        for (const auto& a : resources.Assets)
            uids.push_back(a.Uid);
        auto response =
            Send(platform::HttpRequest::Post(mSession.Addresses->AssetManagerUrl + "/assets/",
                                             nlohmann::json{{"uid", uids}}.dump(), "application/json"));
        EXPECT_TRUE(response.Ok()) << response.error;
        return nlohmann::json::parse(response.body).get<Data::AssetManifestData>();
    }

    // Building on first use lets a case script faults, or empty the data directory after Restart,
    // before the controller starts. Later calls return the same object until DropController or
    // Restart.
    AssetController& Controller() {
        if (!mStorage)
            mStorage = std::make_unique<Storage::LocalStorageController>(mData.string(), mClock);
        if (!mController) {
            mController = std::make_unique<AssetController>(mLoop, mHttp, mPreferences, *mStorage, mAnalytics,
                                                            mZipOpener, mSession, AssetController::Options{});
            mController->Start();
            // The loop is given a plain pointer, so DropController has to remove it before the
            // controller is destroyed.
            mLoop.Add(mController.get());
            // Counts completions for the whole test; Restart does not reset the count, so waits
            // compare it with an earlier value or start from zero.
            mEvents = mController->PlaylistDownloadCompleted.Subscribe([this] { ++mCompleted; });
        }
        return *mController;
    }
    // A new run of the app over the same data directory.
    void Restart() {
        DropController();
        // Comes after DropController because the controller refers to this storage. The next
        // Controller() call builds both again from what is on disk.
        mStorage.reset();
    }
    // Undoes Controller() in reverse: the subscription to the controller's event, then the loop's
    // pointer, then the object itself. With no controller built, just the empty handles are reset.
    void DropController() {
        mEvents.Reset();
        if (mController)
            mLoop.Remove(mController.get());
        mController.reset();
    }

    // Waits for the completion callback rather than for files, so it serves both a cold start and
    // a run where everything is already stored.
    void DownloadTemplates() {
        bool done = false;
        Controller().DownloadTemplates([&] { done = true; });
        ASSERT_TRUE(RunFramesUntil(mLoop, [&] { return done; }));
    }
    // Fetches the playlist's manifest and downloads it to completion.
    void DownloadPlaylist(const Data::ResourceData& resources) {
        Controller().OnFetchManifest(FetchManifest(resources));
        // Read before the call because a playlist can complete inside DownloadPlaylist, as an
        // empty one does. Read afterwards, the count would already include that completion and the
        // wait would run out.
        const int before = mCompleted;
        Controller().DownloadPlaylist(resources);
        // Waits for the event and for an empty pending list, so that callers can go on to inspect
        // CompletedDownloads and the files without running more frames.
        ASSERT_TRUE(RunFramesUntil(
            mLoop, [&] { return mCompleted > before && Controller().PendingDownloads().empty(); }));
    }
    // The playlist's games of one template only.
    static Data::ResourceData OnlyTemplate(Data::ResourceData r, const std::string& name) {
        // All three lists name the template, so all three are filtered; leaving one whole would
        // keep another game's templates or instances in the playlist. The argument is a copy, so
        // the caller's playlist stays complete.
        std::erase_if(r.Assets, [&](const auto& a) { return a.GameTemplate != name; });
        std::erase_if(r.GameTemplates, [&](const auto& t) { return t.GameTemplate != name; });
        std::erase_if(r.TemplateInstances, [&](const auto& i) { return i.second != name; });
        return r;
    }

    const DevStack::PackageInfo& PackageNamed(const std::string& name) {
        for (const auto& p : mStack->Content().packages) {
            if (p.name == name)
                return p;
        }
        // An exception ends the test as a failure here, since there is no package to return a
        // reference to.
        throw std::runtime_error("no package " + name);
    }
    // The name is separate from the package so that an entry can be called "quiz" while its uid,
    // address and digest are those of the buzzer package. The uid of the download then tells which
    // entry was chosen.
    nlohmann::json ManifestEntry(const DevStack::PackageInfo& p, const std::string& name,
                                 const std::string& version) {
        return {{"Uid", p.uid}, {"DisplayName", p.displayName},
                {"Name", name}, {"Url", DevStack::StorageUrl(mStack->BaseUrl(), p.uid, p.name)},
                {"Md5", p.md5}, {"Version", version}};
    }
    // The package service answers this manifest from now on.
    void ScriptManifest(const std::vector<nlohmann::json>& entries) {
        mStack->HttpFaults().Add(Fault::Answer(std::string(Routes::PackageService) + "/games/html", 200,
                                               nlohmann::json(entries).dump()));
    }
    // Gives the path a fault has to match: for "demo-quiz-reel" and "quiz-reel.png" it is the
    // storage route followed by /demo-quiz-reel/quiz-reel.png.
    std::string StoragePath(const std::string& uid, const std::string& fileName) {
        return std::string(Routes::Storage) + "/" + uid + "/" + fileName;
    }
    // Lists packages and pictures alike, in recorded order and with repeats, so a case can check
    // order and count as well as presence.
    std::vector<std::string> DownloadedUids() {
        std::vector<std::string> uids;
        for (const auto& r : mStack->Recorded().Get(RecordKind::Download))
            uids.push_back(r["uid"]);
        return uids;
    }
    size_t Reports() const { return mStack->Recorded().Count(RecordKind::AssetComplete); }
    // An unreadable file yields a fixed text instead of an empty string, so a failed comparison
    // shows that the file was absent.
    std::string Read(const fs::path& p) { return platform::Files::ReadAll(p.string()).value_or("<missing>"); }

    std::unique_ptr<DevStack::Devstack> mStack;
    platform::testing::TempDirectory mDir;
    // Initialised from mDir, so it must stay declared below it. Being a subdirectory, it can be
    // deleted whole by a case while mDir stays for other files, such as a zip built by the test.
    fs::path mData = mDir.Path() / "data";
    platform::testing::ManualClock mClock;
    platform::TaskController mTasks;
    // Built from the clock and the task controller above, so both must stay declared before it.
    platform::FrameLoop mLoop{mClock, mTasks};
    platform::linux_impl::CurlHttpClient mHttp{mTasks};
    platform::testing::MemoryPreferences mPreferences;
    std::unique_ptr<Storage::LocalStorageController> mStorage;
    AnalyticsManager mAnalytics;
    platform::linux_impl::LibZipArchiveOpener mZipOpener;
    FixedAssetSession mSession;
    std::unique_ptr<AssetController> mController;
    Subscription mEvents;
    int mCompleted = 0;
};

TEST_F(AssetDeliveryTest, AColdJoinBringsTheWholeShowOntoTheDeviceAndReportsEveryGame) {
    LogCapture log;
    DownloadTemplates();
    // Follows DownloadTemplates because the web client's package has to be on the device before it
    // can be copied.
    Controller().CopyWebClient();
    const auto resources = RoomResources();
    ASSERT_FALSE(resources.Assets.empty());
    DownloadPlaylist(resources);

    EXPECT_TRUE(fs::exists(mData / "WebClient/index.html"));
    auto config = nlohmann::json::parse(Read(mData / "WebClient/default-config.json"));
    EXPECT_EQ(config["CORAX_WEBVIEW"], true);
    EXPECT_EQ(config["backgroundImage"], "./common/img/lumaro_home.png");
    // The copy leaves the same configuration in two places. The parse above has already shown that
    // the web client's own file exists, so equality cannot come from two absent files.
    EXPECT_EQ(Read(mData / "config/config.json"), Read(mData / "WebClient/default-config.json"));
    for (const auto& t : resources.GameTemplates) {
        EXPECT_TRUE(fs::is_directory(mData / "WebClient/games" / t.GameTemplate)) << t.GameTemplate;
        EXPECT_TRUE(Controller().IsTemplateDownloaded(t.GameTemplate)) << t.GameTemplate;
    }
    for (const auto& asset : mStack->Content().assets) {
        EXPECT_TRUE(mStorage->HasWebAsset(asset.uid, asset.fileName, asset.md5)) << asset.uid;
    }
    // Reports travel to the room service after the playlist has ended, so their arrival needs its
    // own wait.
    ASSERT_TRUE(RunFramesUntil(mLoop, [&] { return Reports() >= resources.TemplateInstances.size(); }));
    // A few more frames give a surplus report the chance to arrive before the count is checked.
    RunFrames(mLoop, 5);
    std::set<int> reported;
    for (const auto& r : mStack->Recorded().Get(RecordKind::AssetComplete)) {
        EXPECT_EQ(r["playerId"], "device-1");
        EXPECT_EQ(r["roomId"], mSession.RoomId);
        reported.insert(r["gameInstanceId"].get<int>());
    }
    // Instance ids are text keys in the playlist and numbers in the reports, so "2001" is
    // converted to 2001. A set hides repeats, which is why the raw record count is compared as
    // well.
    std::set<int> instances;
    for (const auto& [id, name] : resources.TemplateInstances)
        instances.insert(std::stoi(id));
    EXPECT_EQ(reported, instances);
    EXPECT_EQ(mStack->Recorded().Count(RecordKind::AssetComplete), instances.size()) << "once per instance";
    // A cold run records four downloads besides the pictures, as the maximum-of-three case counts,
    // but two are logged under this event. The brace in the search text keeps out longer event
    // names.
    EXPECT_EQ(log.Count(LogType::Log, "LogEvent template_download {"), 2);
    EXPECT_EQ(log.Count(LogType::Log, "LogEvent asset_download_success {"),
              int(mStack->Content().assets.size()));
}

TEST_F(AssetDeliveryTest, TheManifestKeepsTheGreaterVersionAndOnlyAWebClientCompletesAtOnce) {
    // "quiz" twice: 1.9 names the buzzer package, 1.10 the quiz package.
    ScriptManifest({ManifestEntry(PackageNamed("webclient"), "webclient", "1.0"),
                    ManifestEntry(PackageNamed("buzzer"), "quiz", "1.9"),
                    ManifestEntry(PackageNamed("quiz"), "quiz", "1.10"),
                    ManifestEntry(PackageNamed("buzzer"), "quiz", "1.9.9")});
    DownloadTemplates();
    // Version parts compare as numbers: 10 is greater than 9, so 1.10 beats both 1.9 and 1.9.9,
    // while a text comparison would pick 1.9.9. The winner stands between the others in the
    // manifest, so position alone cannot select it.
    EXPECT_EQ(Controller().TemplateManifest().at("quiz").Version, "1.10");
    // The exact list also shows that the web client comes first and that the buzzer package, named
    // by the losing entries, is not fetched.
    EXPECT_EQ(DownloadedUids(), (std::vector<std::string>{"demo-webclient", "demo-template-quiz"}));

    Restart();
    // Drops the first scripted manifest, so that the one added below is the answer in force.
    mStack->HttpFaults().Clear();
    mStack->Recorded().Clear();
    // Without this the web client from the first half would still be stored, and no download would
    // be recorded.
    fs::remove_all(mData);
    ScriptManifest({ManifestEntry(PackageNamed("webclient"), "webclient", "1.0")});
    DownloadTemplates();
    EXPECT_EQ(DownloadedUids(), (std::vector<std::string>{"demo-webclient"}));
    EXPECT_TRUE(Controller().WebClientDownloaded());
}

TEST_F(AssetDeliveryTest, PlaylistsArrivingDuringTheWebClientDownloadRunInArrivalOrder) {
    const auto resources = RoomResources();
    const auto buzzer = OnlyTemplate(resources, "buzzer");
    const auto quiz = OnlyTemplate(resources, "quiz");
    ASSERT_FALSE(buzzer.Assets.empty());
    ASSERT_FALSE(quiz.Assets.empty());
    Controller().OnFetchManifest(FetchManifest(resources));
    // Holds the web client's download open long enough for both playlists to arrive while it is in
    // flight.
    mStack->HttpFaults().Add(Fault::Delay(StoragePath("demo-webclient", "webclient"), 0.3));

    bool templates = false;
    Controller().DownloadTemplates([&] { templates = true; });
    Controller().DownloadPlaylist(buzzer);
    Controller().DownloadPlaylist(quiz);
    // No frame has run since the calls above, so both playlists must still be waiting.
    EXPECT_EQ(Controller().QueuedPlaylists(), 2u);
    EXPECT_FALSE(Controller().Initialised());
    // An empty queue is not the end: the last playlist may have left it while its pictures are
    // still pending, so the pending list is checked too.
    ASSERT_TRUE(RunFramesUntil(mLoop, [&] {
        return templates && Controller().QueuedPlaylists() == 0 && mCompleted > 0 &&
               Controller().PendingDownloads().empty();
    }));

    std::vector<std::string> pictures;
    for (const auto& uid : DownloadedUids()) {
        // rfind with position 0 matches at the start only, so this is a prefix test that leaves
        // out the packages.
        if (uid.rfind("demo-template", 0) != 0 && uid.rfind("demo-webclient", 0) != 0)
            pictures.push_back(uid);
    }
    // The total must be right first, because the loop splits the list by index: with 3 buzzer
    // pictures, 0 to 2 must be buzzer and 3 onwards quiz. Order within one playlist is left open.
    ASSERT_EQ(pictures.size(), buzzer.Assets.size() + quiz.Assets.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        const bool fromFirst = i < buzzer.Assets.size();
        EXPECT_EQ(pictures[i].rfind(fromFirst ? "demo-buzzer" : "demo-quiz", 0), 0u)
            << i << " " << pictures[i];
    }
}

TEST_F(AssetDeliveryTest, AnEmptyPlaylistCompletesAtOnce) {
    DownloadTemplates();
    Controller().DownloadPlaylist({});
    // No frame runs between the call and this check, so the event must be raised inside
    // DownloadPlaylist. The templates are downloaded first because a playlist would otherwise wait
    // in the queue.
    EXPECT_EQ(mCompleted, 1);
}

TEST_F(AssetDeliveryTest, PicturesStoredByAnEarlierRunFinishAsCachedWithoutDownloadOrAnalytics) {
    DownloadTemplates();
    const auto resources = RoomResources();
    DownloadPlaylist(resources);

    Restart();
    // Cleared after the first run, and the log capture starts below it, so both show the second
    // run alone.
    mStack->Recorded().Clear();
    LogCapture log;
    DownloadTemplates();
    DownloadPlaylist(resources);
    EXPECT_TRUE(DownloadedUids().empty());
    // The shared beginning of the success and error event names, so one check excludes both.
    EXPECT_FALSE(log.Contains("asset_download"));
    EXPECT_TRUE(log.Contains("LogEvent webclient_downloaded {cached=True}"));
    for (const auto& task : Controller().CompletedDownloads()) {
        EXPECT_EQ(task.Status, AssetDownloadStatus::Succeeded) << task.Name;
    }
    // One line for each completed task plus two that belong to no task in that list: 6 tasks would
    // give 8 lines.
    EXPECT_EQ(log.Count(LogType::Log, "Cached? True"), int(Controller().CompletedDownloads().size() + 2));
}

TEST_F(AssetDeliveryTest, ATemplateWithAFailedPictureIsStillReportedComplete) {
    mStack->HttpFaults().Add(Fault::Answer(StoragePath("demo-quiz-reel", "quiz-reel.png"), 404));
    LogCapture log;
    DownloadTemplates();
    const auto quiz = OnlyTemplate(RoomResources(), "quiz");
    DownloadPlaylist(quiz);
    // The search text stops after the uid, so further fields of the event may change without
    // breaking this check.
    EXPECT_EQ(
        log.Count(LogType::Log, "LogEvent asset_download_error {name=quiz-reel.png, uid=demo-quiz-reel"), 1);
    // A template counts as downloaded once its pictures have finished, whether they succeeded or
    // not; otherwise one missing picture would hold back the game's report.
    EXPECT_TRUE(Controller().IsTemplateDownloaded("quiz"));
    ASSERT_TRUE(RunFramesUntil(mLoop, [&] { return Reports() >= 1; }));
    EXPECT_EQ(mStack->Recorded().Get(RecordKind::AssetComplete)[0]["gameInstanceId"], 2001);
}

TEST_F(AssetDeliveryTest, CopyWebClientWithoutCoraxUrlLeavesBothConfigurationFiles) {
    // CORAX_URL is left out on purpose. CORAX_WEBVIEW is false, so a rewritten file would differ
    // visibly: the cold join expects true after a successful copy.
    nlohmann::ordered_json config = {{"LOCALE_URL", "a"},
                                     {"TRANSLATIONS_URL", "b"},
                                     {"CORAX_WEBVIEW", false},
                                     {"USE_ORIENTATION_WARNING", true}};
    const std::string configText = config.dump(2);
    const std::string zip = Client::Test::MakeZip(
        (mDir.Path() / "wc.zip").string(), {{"index.html", "custom"}, {"default-config.json", configText}});
    const std::string path = StoragePath("custom-webclient", "webclient");
    mStack->HttpFaults().Add(Fault::Answer(path, 200, zip));
    // The digest is computed from the very bytes the fault serves; a wrong one would fail the
    // download before the copy is reached.
    ScriptManifest({nlohmann::json{{"Uid", "custom-webclient"},
                                   {"Name", "webclient"},
                                   {"Url", mStack->BaseUrl() + path},
                                   {"Md5", platform::Md5Base64(zip)},
                                   {"Version", "1.0"}}});
    DownloadTemplates();
    fs::create_directories(mData / "config");
    // Existing content that the failed copy must leave alone.
    platform::Files::WriteAllAtomic((mData / "config/config.json").string(), "earlier");
    LogCapture log;
    Controller().CopyWebClient();
    // The missing key stops the configuration step, not the page: the custom index.html is in
    // place while both configuration files keep their earlier text.
    EXPECT_EQ(Read(mData / "WebClient/index.html"), "custom");
    EXPECT_EQ(Read(mData / "WebClient/default-config.json"), configText);
    EXPECT_EQ(Read(mData / "config/config.json"), "earlier");
    EXPECT_TRUE(log.Contains("AssetController: CopyWebClient error - default-config.json has no CORAX_URL"));
}

TEST_F(AssetDeliveryTest, WithAMaximumOfThreeAFourthDownloadStartsOnlyAfterOneFinishes) {
    DownloadTemplates();
    const auto resources = RoomResources();
    // Added after the templates are downloaded, so just the pictures are slowed. The delay keeps
    // slots occupied across frames, where the samples below can see them.
    for (const auto& asset : mStack->Content().assets) {
        mStack->HttpFaults().Add(Fault::Delay(StoragePath(asset.uid, asset.fileName), 0.1));
    }
    Controller().OnFetchManifest(FetchManifest(resources));
    Controller().DownloadPlaylist(resources);
    auto& downloader = Controller().Downloader();
    int most = 0;
    bool waited = false;
    ASSERT_TRUE(RunFramesUntil(mLoop, [&] {
        most = std::max(most, downloader.ActiveDownloads());
        // Needs full slots and a waiting download in the same sample. A peak of 3 alone would also
        // be reached by a playlist of three pictures.
        waited = waited || (downloader.ActiveDownloads() == 3 && downloader.QueuedDownloads() > 0);
        return mCompleted > 0 && Controller().PendingDownloads().empty();
    }));
    EXPECT_EQ(most, 3);
    EXPECT_TRUE(waited) << "queued downloads waited for a free slot";
    // Four downloads besides the pictures, each picture fetched once.
    EXPECT_EQ(DownloadedUids().size(), 4 + mStack->Content().assets.size());
}

TEST_F(AssetDeliveryTest, ADigestMismatchIsDownloadedTwiceThenFailsWithNothingWritten) {
    const std::string path = StoragePath("demo-quiz-popcorn", "quiz-popcorn.png");
    // The status is 200, so the digest is what rejects the content. Five uses are more than the
    // controller should need, so the remainder shows the number of attempts: 5 - 2 = 3.
    const int fault = mStack->HttpFaults().Add(Fault::Answer(path, 200, "not the picture").Times(5));
    DownloadTemplates();
    DownloadPlaylist(OnlyTemplate(RoomResources(), "quiz"));
    // Stays -1 if the fault is no longer listed, so a fault that was used up also fails the check.
    int left = -1;
    for (const auto& entry : mStack->HttpFaults().List()) {
        if (entry.id == fault)
            left = entry.fault.count;
    }
    EXPECT_EQ(left, 3) << "two attempts";
    bool failed = false;
    for (const auto& task : Controller().CompletedDownloads()) {
        if (task.Name == "demo-quiz-popcorn")
            failed = task.Status == AssetDownloadStatus::Failed;
    }
    EXPECT_TRUE(failed);
    EXPECT_FALSE(fs::exists(mData / "WebAssetStore/demo-quiz-popcorn"));
    // The rejected bytes must not linger in the temporary directory. is_empty throws for a missing
    // path, so the directory itself has to exist.
    EXPECT_TRUE(fs::is_empty(mData / "AssetStoreTemp"));
}

}  // namespace
}  // namespace Lumaro::Client::Networking

/*
 * Runs HttpAssetDownloader from request to stored file against a loopback content server, with a
 * real HTTP client and a temporary directory. A test publishes content, queues a download with a
 * recording callback, then steps the frame loop until the outcome arrives; downloads start from
 * frames, so a queued one does not move without stepping. Results are judged from the recorded
 * outcomes, the requests the server counted and the files in the store.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "assets/HttpAssetDownloader.h"
#include "assets/tests/AssetTestSupport.h"
#include "platform/Files.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/TempDirectory.h"

namespace Lumaro::Client::Networking::Download {
namespace {

namespace fs = std::filesystem;
using Test::ContentServer;
using Test::RunFrames;
using Test::RunFramesUntil;

struct Outcome {
    std::string fileName, uid;
    bool success = false, fromCache = false;
};

class HttpAssetDownloaderTest : public ::testing::Test {
protected:
    // Publishes the content under a path made from the uid and returns a description whose digest
    // matches it, so a plain call gives a download that verifies. Tests that need a mismatch or
    // another address change the server or their copy afterwards.
    Data::AssetData Asset(const std::string& uid, const std::string& content,
                          const std::string& fileName = "pic.png") {
        const std::string path = "/files/" + uid;
        mServer.Set(path, content);
        return {uid, platform::Md5Base64(content), mServer.Url(path), "etag", fileName};
    }
    DownloadCallback Record() {
        return [this](const std::string& fileName, const std::string& uid, bool success, bool fromCache) {
            mOutcomes.push_back({fileName, uid, success, fromCache});
        };
    }
    std::string Stored(const std::string& uid, const std::string& fileName = "pic.png") {
        return platform::Files::ReadAll(mStorage.WebAssetPath(uid, fileName)).value_or("<missing>");
    }
    // fs::is_empty throws for a path that does not exist, so this may only be called once the temp
    // directory has been made.
    bool TempEmpty() const { return fs::is_empty(mStorage.TempDirectoryPath()); }

    // The order matters: the loop takes the clock and the tasks, the client takes the tasks, and
    // the downloader takes the client, the storage and the loop. Destruction runs the other way,
    // so the downloader goes before the objects it was given.
    platform::testing::TempDirectory mDir;
    platform::testing::ManualClock mClock;
    platform::TaskController mTasks;
    platform::FrameLoop mLoop{mClock, mTasks};
    ContentServer mServer;
    platform::linux_impl::CurlHttpClient mHttp{mTasks};
    Storage::LocalStorageController mStorage{mDir.Path().string(), mClock};
    HttpAssetDownloader mDownloader{mHttp, mStorage, &mLoop};
    std::vector<Outcome> mOutcomes;

    void SetUp() override {
        // The limit of three is what the test of a fourth download counts on.
        mDownloader.Init(3);
        mLoop.Add(&mDownloader);
    }
    // The loop outlives the downloader, so it must let go of the pointer while the downloader
    // still exists.
    void TearDown() override { mLoop.Remove(&mDownloader); }
};

TEST_F(HttpAssetDownloaderTest, StoresVerifiedFilesAndAnswersLaterRequestsFromTheStore) {
    auto asset = Asset("u1", "picture bytes");
    mDownloader.DownloadAsset(asset, Record());
    ASSERT_TRUE(RunFramesUntil(mLoop, [&] { return mOutcomes.size() == 1; }));
    EXPECT_TRUE(mOutcomes[0].success);
    EXPECT_FALSE(mOutcomes[0].fromCache);
    EXPECT_EQ(mOutcomes[0].fileName, "pic.png");
    EXPECT_EQ(mOutcomes[0].uid, "u1");
    EXPECT_EQ(Stored("u1"), "picture bytes");
    EXPECT_TRUE(TempEmpty());
    EXPECT_EQ(mDownloader.ActiveDownloads(), 0);

    // The store answers at once, on the caller's thread, without a request.
    mDownloader.DownloadAsset(asset, Record());
    ASSERT_EQ(mOutcomes.size(), 2u);
    EXPECT_TRUE(mOutcomes[1].success && mOutcomes[1].fromCache);
    EXPECT_EQ(mServer.Count("/files/u1"), 1);

    // Web packages take the manifest's name as the file name.
    mServer.Set("/files/pkg", "package");
    mDownloader.DownloadWebAsset(
        {"pkg", "Quiz", "Quiz", mServer.Url("/files/pkg"), platform::Md5Base64("package"), "1.0"}, Record());
    ASSERT_TRUE(RunFramesUntil(mLoop, [&] { return mOutcomes.size() == 3; }));
    EXPECT_EQ(Stored("pkg", "Quiz"), "package");
}

TEST_F(HttpAssetDownloaderTest, ADigestMismatchIsDownloadedTwiceThenFailsWithNothingWritten) {
    auto asset = Asset("u1", "the real bytes");
    // The body is replaced after the digest was taken, so the server answers with status 200 and
    // bytes that can never verify.
    mServer.Set("/files/u1", "other bytes");
    // An older copy in the store stays as it was.
    fs::create_directories(fs::path(mStorage.WebAssetPath("u1", "pic.png")).parent_path());
    platform::Files::WriteAllAtomic(mStorage.WebAssetPath("u1", "pic.png"), "old copy");
    platform::testing::LogCapture log;

    mDownloader.DownloadAsset(asset, Record());
    ASSERT_TRUE(RunFramesUntil(mLoop, [&] { return mOutcomes.size() == 1; }));
    EXPECT_FALSE(mOutcomes[0].success);
    EXPECT_FALSE(mOutcomes[0].fromCache);
    // Two requests are the first attempt and a single retry. The failure is then reported once,
    // and the earlier copy is left alone.
    EXPECT_EQ(mServer.Count("/files/u1"), 2);
    EXPECT_EQ(Stored("u1"), "old copy");
    EXPECT_TRUE(TempEmpty());
    EXPECT_TRUE(log.Contains("HttpTemplateDownloader: Retrying download " + asset.StorageUrl + "(1)"));
}

TEST_F(HttpAssetDownloaderTest, AnHttpErrorIsRetriedOnce) {
    struct Case {
        int failures;
        bool success;
        int requests;
    };
    // The server uses up one armed failure per request. With 1, the first request gets 503 and the
    // retry gets the bytes, so the download succeeds after 2 requests. With 2, both get 503, so it
    // fails, also after 2.
    for (Case c : {Case{1, true, 2}, Case{2, false, 2}}) {
        SCOPED_TRACE(c.failures);
        mOutcomes.clear();
        // The server and the store live through both rows, so each row takes its own uid to keep
        // request counts and stored files apart.
        const std::string uid = "u" + std::to_string(c.failures);
        auto asset = Asset(uid, "bytes");
        mServer.FailNext("/files/" + uid, c.failures, 503);
        platform::testing::LogCapture log;
        mDownloader.DownloadAsset(asset, Record());
        ASSERT_TRUE(RunFramesUntil(mLoop, [&] { return mOutcomes.size() == 1; }));
        EXPECT_EQ(mOutcomes[0].success, c.success);
        EXPECT_EQ(mServer.Count("/files/" + uid), c.requests);
        EXPECT_TRUE(log.Contains("HttpTemplateDownloader had an error while downloading from " +
                                 asset.StorageUrl + ": "));
        EXPECT_EQ(fs::exists(mStorage.WebAssetPath(uid, "pic.png")), c.success);
    }
}

TEST_F(HttpAssetDownloaderTest, WithAMaximumOfThreeAFourthStartsOnlyAfterOneFinishes) {
    for (int i = 1; i <= 4; ++i) {
        const std::string uid = "u" + std::to_string(i);
        auto asset = Asset(uid, "bytes " + uid);
        // The delay holds the early downloads open while later frames start more. Without it one
        // could finish at once and the active count would not climb through 1, 2 and 3.
        mServer.Delay("/files/" + uid, std::chrono::milliseconds(150));
        mDownloader.DownloadAsset(asset, Record());
    }
    // One start per frame.
    for (int frame = 1; frame <= 3; ++frame) {
        mLoop.RunFrame(1.0f / 60);
        EXPECT_EQ(mDownloader.ActiveDownloads(), frame);
    }
    // The fourth waits while three run, and starts in the frame in which one of them finished.
    ASSERT_TRUE(RunFramesUntil(mLoop, [&] {
        // The predicate runs before each step, so the limit is tested on every frame while the
        // fourth is still queued.
        EXPECT_LE(mDownloader.ActiveDownloads(), 3);
        return mDownloader.QueuedDownloads() == 0;
    }));
    // The queue can only become empty once a slot is free, so at least one outcome must have been
    // recorded by now.
    EXPECT_GE(mOutcomes.size(), 1u);
    ASSERT_TRUE(RunFramesUntil(mLoop, [&] { return mOutcomes.size() == 4; }));
    EXPECT_EQ(mServer.Paths().back(), "/files/u4");
}

TEST_F(HttpAssetDownloaderTest, UnlimitedStartsOnePerFrameWhileAnyAreQueued) {
    // A second Init replaces the limit of three set in SetUp.
    mDownloader.Init(HttpAssetDownloader::UNLIMITED);
    for (int i = 1; i <= 6; ++i) {
        mServer.Delay("/files/u" + std::to_string(i), std::chrono::milliseconds(200));
        mDownloader.DownloadAsset(Asset("u" + std::to_string(i), "b"), Record());
    }
    // The active count must reach six, well past the usual three, and still grow by one per frame.
    // The 200 ms delay keeps the earlier downloads open while this is counted.
    for (int frame = 1; frame <= 6; ++frame) {
        mLoop.RunFrame(1.0f / 60);
        EXPECT_EQ(mDownloader.ActiveDownloads(), frame);
    }
    EXPECT_EQ(mDownloader.QueuedDownloads(), 0u);
    ASSERT_TRUE(RunFramesUntil(mLoop, [&] { return mOutcomes.size() == 6; }));
}

TEST_F(HttpAssetDownloaderTest, TheSameUidQueuedTwiceDownloadsTwiceAndTheSecondReplacesTheFirst) {
    auto first = Asset("u1", "first");
    mDownloader.DownloadAsset(first, Record());
    auto second = first;
    // The uid and file name stay the same, so both downloads end at one stored path and whichever
    // is written last decides its content.
    second.StorageUrl = mServer.Url("/files/u1-second");
    second.Md5 = platform::Md5Base64("second");
    mServer.Set("/files/u1-second", "second");
    mDownloader.DownloadAsset(second, Record());
    ASSERT_TRUE(RunFramesUntil(mLoop, [&] { return mOutcomes.size() == 2; }));
    EXPECT_TRUE(mOutcomes[0].success && mOutcomes[1].success);
    EXPECT_EQ(Stored("u1"), "second");
}

// The second copy would finish first if both ran at once; it waits for the first instead.
TEST_F(HttpAssetDownloaderTest, TheSameUidQueuedTwiceRunsOneAfterTheOtherEvenWhenTheFirstIsSlow) {
    auto first = Asset("u1", "first");
    mServer.Delay("/files/u1", std::chrono::milliseconds(200));
    mDownloader.DownloadAsset(first, Record());
    auto second = first;
    second.StorageUrl = mServer.Url("/files/u1-second");
    second.Md5 = platform::Md5Base64("second");
    mServer.Set("/files/u1-second", "second");
    mDownloader.DownloadAsset(second, Record());
    // Five frames with 2 ms pauses take about 10 ms, well inside the 200 ms delay, so the first
    // copy is still running when the count is taken. At one start per frame the second would have
    // had its turn.
    RunFrames(mLoop, 5);
    EXPECT_EQ(mServer.Count("/files/u1-second"), 0) << "the second copy started beside the first";
    ASSERT_TRUE(RunFramesUntil(mLoop, [&] { return mOutcomes.size() == 2; }));
    EXPECT_TRUE(mOutcomes[0].success && mOutcomes[1].success);
    EXPECT_EQ(Stored("u1"), "second");
}

TEST_F(HttpAssetDownloaderTest, NamesThatAreNotPlainAreRefusedWithoutARequest) {
    platform::testing::LogCapture log;
    // The uid and the file name both become part of the store path, so each is tried with bad
    // values: a parent folder and a separator in the uid, a climbing path and an empty text in the
    // file name.
    for (auto [uid, file] : std::vector<std::pair<std::string, std::string>>{
             {"..", "pic.png"}, {"u1", "../../escape.png"}, {"a/b", "pic.png"}, {"u1", ""}}) {
        mOutcomes.clear();
        Data::AssetData asset{uid, platform::Md5Base64("x"), mServer.Url("/files/x"), "", file};
        mDownloader.DownloadAsset(asset, Record());
        // No frame has run yet, so the refusal must reach the callback before DownloadAsset
        // returns.
        ASSERT_EQ(mOutcomes.size(), 1u) << uid << " " << file;
        EXPECT_FALSE(mOutcomes[0].success);
    }
    // Stepping a few frames gives a request queued by mistake the chance to reach the server
    // before the check that none did.
    RunFrames(mLoop, 3);
    EXPECT_TRUE(mServer.Requests().empty());
    EXPECT_EQ(log.Count(platform::LogType::Error, "not a plain name"), 4);
}

TEST_F(HttpAssetDownloaderTest, ProgressCountsBytesAndFilesOfTheBatch) {
    std::vector<DownloadProgress> seen;
    auto subscription =
        mDownloader.OnProgress.Subscribe([&](const DownloadProgress& p) { seen.push_back(p); });
    mDownloader.DownloadAsset(Asset("u1", std::string(100'000, 'a')), Record());
    mDownloader.DownloadAsset(Asset("u2", std::string(50'000, 'b')), Record());
    ASSERT_TRUE(RunFramesUntil(mLoop, [&] { return mOutcomes.size() == 2; }));
    ASSERT_FALSE(seen.empty());
    const DownloadProgress& last = seen.back();
    // The last report must cover the whole batch: two files, and 100,000 plus 50,000 bytes both
    // received and expected.
    EXPECT_EQ(last.FilesDone, 2);
    EXPECT_EQ(last.FilesTotal, 2);
    EXPECT_EQ(last.BytesReceived, 150'000u);
    EXPECT_EQ(last.BytesExpected, 150'000u);
    // Neighbouring reports are compared, so the number of finished files may never fall, and
    // received bytes may never pass the expected ones along the way.
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_LE(seen[i - 1].FilesDone, seen[i].FilesDone);
        EXPECT_LE(seen[i].BytesReceived, seen[i].BytesExpected);
    }
    // The next request starts a new batch.
    EXPECT_EQ(mDownloader.Progress().FilesTotal, 0);
}

TEST_F(HttpAssetDownloaderTest, StopAbortsRunningDownloadsWithoutCallingBack) {
    mServer.Delay("/files/u1", std::chrono::milliseconds(100));
    mDownloader.DownloadAsset(Asset("u1", "a"), Record());
    mDownloader.DownloadAsset(Asset("u2", "b"), Record());
    // One frame starts u1 and leaves u2 queued, so Stop has both a running and a waiting download
    // to drop.
    mLoop.RunFrame(1.0f / 60);
    ASSERT_EQ(mDownloader.ActiveDownloads(), 1);
    mDownloader.Stop();
    EXPECT_EQ(mDownloader.QueuedDownloads(), 0u);
    // 80 frames with 2 ms pauses last at least 160 ms, longer than the 100 ms delay, so a download
    // that survived Stop would have had time to call back and store its file.
    RunFrames(mLoop, 80);
    EXPECT_TRUE(mOutcomes.empty());
    EXPECT_FALSE(fs::exists(mStorage.WebAssetPath("u1", "pic.png")));
}

}  // namespace
}  // namespace Lumaro::Client::Networking::Download

// The asset store's own downloaders against the devstack's asset servers: downloads over HTTP and
// over the TCP protocol into a store, digests that do not match are retried and never stored, the
// TCP worker limit, and the manager's view of a game instance's assets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "asset_store/MobileAssetStoreManager.h"
#include "asset_store/TcpAssetDownloader.h"
#include "asset_store/Trace.h"
#include "devstack/Devstack.h"
#include "platform/Crypto.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/testing/TempDirectory.h"

namespace MobileAssetStore {
namespace {

namespace fs = std::filesystem;
using Lumaro::DevStack::AssetStoreServers;
using Lumaro::DevStack::Devstack;
using Lumaro::DevStack::DevstackOptions;
using platform::testing::TempDirectory;

// Completions arrive on worker threads.
struct Completions {
    // One finished request as the callback reported it; fromCache tells an answer from the store
    // apart from a fresh download.
    struct Call {
        std::string uid;
        bool success, fromCache;
    };
    // The returned callback holds a pointer to this object, so the object must still exist
    // whenever a download may complete.
    DownloadCompleted Callback() {
        return [this](const std::string& uid, bool success, bool fromCache) {
            std::lock_guard g(lock);
            calls.push_back({uid, success, fromCache});
        };
    }
    // Tests poll this under the lock and look into calls directly only once the expected number
    // has arrived.
    size_t Count() {
        std::lock_guard g(lock);
        return calls.size();
    }
    std::mutex lock;  // guards calls
    std::vector<Call> calls;
};

// There is no frame loop to drive here: the downloaders work on their own threads, so polling with
// short sleeps is enough. On a timeout it returns false and leaves the failure to the caller's
// ASSERT.
template <class Predicate>
bool WaitUntil(Predicate done, double seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Gives each test a fresh devstack that serves the same assets over HTTP and TCP, an empty data
// folder and a record of the trace lines. The trace is how tests see retries and refusals, which
// no callback reports.
class AssetStoreDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the stack starts so that no line is missed. Lines can come from worker
        // threads, hence the lock.
        Trace::SetSink([this](const std::string& line) {
            std::lock_guard g(mTraceLock);
            mTrace.push_back(line);
        });
        DevstackOptions options;
        options.runShow = false;
        mStack = std::make_unique<Devstack>(options);
        std::string error;
        ASSERT_TRUE(mStack->Start(&error)) << error;
        // The tests pick assets by index, so an empty list should fail here with a clear message.
        ASSERT_FALSE(mStack->Content().assets.empty());
    }
    void TearDown() override {
        mStack->Stop();
        // The sink is global and holds a pointer to this fixture, so it has to be removed before
        // the fixture is destroyed.
        Trace::SetSink({});
    }
    // Pauses shrink to milliseconds so that several retries fit into one wait. DeleteDelay stays
    // at 100 ms, long enough for the clean-up test to measure.
    static MobileAssetStoreManager::Options FastOptions() {
        MobileAssetStoreManager::Options options;
        options.Store.RetryPause = std::chrono::milliseconds(1);
        options.Store.SweepPause = std::chrono::milliseconds(1);
        options.Http.FailurePause = std::chrono::milliseconds(20);
        options.Http.ItemPause = std::chrono::milliseconds(1);
        options.DeleteDelay = std::chrono::milliseconds(100);
        return options;
    }
    // The manager gets a factory instead of a client, because each client must be tied to the task
    // controller handed in. Dividing by 1000.0 keeps fractions of a second: 1500 ms would become
    // 1.5.
    static HttpAssetDownloader::HttpClientFactory Curl() {
        return [](platform::TaskController& completions) {
            platform::linux_impl::CurlHttpClientOptions options;
            options.connectTimeoutSeconds = HttpAssetDownloader::CONNECTION_TIMEOUT_MS / 1000.0;
            return std::make_unique<platform::linux_impl::CurlHttpClient>(completions, options);
        };
    }
    std::string TcpUri() const { return "tcp://127.0.0.1:" + std::to_string(mStack->AssetStore().TcpPort()); }
    const Lumaro::DevStack::AssetInfo& Asset(size_t i) const { return mStack->Content().assets.at(i); }
    // Counts matching lines, not matches: each comparison adds 0 or 1, however often the text
    // occurs in the line.
    int TraceCount(const std::string& part) {
        std::lock_guard g(mTraceLock);
        int n = 0;
        for (const auto& line : mTrace)
            n += line.find(part) != std::string::npos;
        return n;
    }

    TempDirectory mData;
    std::unique_ptr<Devstack> mStack;
    std::mutex mTraceLock;  // guards mTrace
    std::vector<std::string> mTrace;
};

TEST_F(AssetStoreDownloadTest, BothProtocolsDownloadIntoTheStoreAndTheManagerFindsTheAssets) {
    struct Case {
        const char* name;
        bool tcp;
    };
    for (const Case& c : {Case{"http", false}, Case{"tcp", true}}) {
        SCOPED_TRACE(c.name);
        // Each protocol gets its own store; otherwise the TCP case would find the assets the HTTP
        // case had already downloaded.
        const std::string data = mData / c.name;
        // The server's counter runs on through both cases, so only the difference belongs to this
        // one.
        const int httpBefore = mStack->AssetStore().HttpRequests();
        auto manager = c.tcp ? std::make_unique<MobileAssetStoreManager>(data, TcpUri(), 2, FastOptions())
                             : std::make_unique<MobileAssetStoreManager>(
                                   data, mStack->BaseUrl() + "/assetstore", mStack->AssetStore().ApiKey(),
                                   Curl(), FastOptions());
        EXPECT_EQ(manager->IsUsingTCP(), c.tcp);
        Completions done;
        EXPECT_TRUE(manager->HasAllAssetsForGameInstance(7));  // nothing recorded yet
        // The result is true when a download is needed. The request also records the asset for
        // instance 7 under the name "background".
        EXPECT_TRUE(manager->RequestDownload(Asset(0).uid, Asset(0).fileName, "background", Asset(0).md5, 7,
                                             done.Callback()));
        EXPECT_TRUE(manager->RequestDownload(Asset(1).uid, Asset(1).fileName, "logo", Asset(1).md5, 7,
                                             done.Callback()));
        // The name is recorded by the request itself, so the lookup works before the download has
        // finished.
        EXPECT_EQ(manager->GetAssetUId(7, "logo"), Asset(1).uid);
        ASSERT_TRUE(WaitUntil([&] { return done.Count() == 2; }));
        // One HTTP request per asset, none for the TCP downloader.
        EXPECT_EQ(mStack->AssetStore().HttpRequests() - httpBefore, c.tcp ? 0 : 2);
        // Both completions are in, so the list no longer changes and can be read without the lock.
        for (const auto& call : done.calls) {
            EXPECT_TRUE(call.success);
            EXPECT_FALSE(call.fromCache);
        }
        EXPECT_TRUE(manager->HasAllAssetsForGameInstance(7));
        const std::string path = manager->GetPathToAsset(7, "background");
        // Folder and file are both named after the uid, and the served file name contributes only
        // its extension: uid "abc" with "logo.png" is stored as AssetStore/abc/abc.png.
        EXPECT_EQ(path, (fs::path(data) / "AssetStore" / Asset(0).uid /
                         (Asset(0).uid + fs::path(Asset(0).fileName).extension().string()))
                            .string());
        EXPECT_EQ(platform::Md5Base64OfFile(path), Asset(0).md5);
        EXPECT_EQ(manager->GetPathToAsset(7, "unknown"), "");
        EXPECT_EQ(manager->GetPathToAsset(8, "background"), "");
        EXPECT_EQ(manager->GetNumberOfAssets(), 2);
        // Temporary files are gone once stored.
        EXPECT_TRUE(fs::is_empty(manager->TemporaryDirectory()));

        // Already stored: answered at once from the store, and still recorded for the instance.
        Completions again;
        EXPECT_FALSE(manager->RequestDownload(Asset(0).uid, Asset(0).fileName, "backdrop", Asset(0).md5, 9,
                                              again.Callback()));
        // No wait is needed, since the callback ran inside RequestDownload, which returned false
        // because nothing had to be fetched.
        ASSERT_EQ(again.Count(), 1u);
        EXPECT_TRUE(again.calls[0].success && again.calls[0].fromCache);
        // The store is keyed by uid, so another instance using another name gets the same file.
        EXPECT_EQ(manager->GetPathToAsset(9, "backdrop"), path);
        // An instance whose recorded asset is missing from the store.
        manager->RequestDownload("never-served", "x.png", "x", "AAAAAAAAAAAAAAAAAAAAAA==", 11, {});
        // The request alone records the asset for instance 11, so the answer is false until the
        // file is in the store.
        EXPECT_FALSE(manager->HasAllAssetsForGameInstance(11));
        // The last request is still open, so the manager is stopped before the next case begins.
        manager->ShutDown();
    }
}

TEST_F(AssetStoreDownloadTest, GameTemplatesDownloadUnderTheTemplateFileName) {
    const auto& package = mStack->Content().packages.at(0);
    MobileAssetStoreManager manager(mData / "t", TcpUri(), 1, FastOptions());
    Completions done;
    // A template is requested by uid and digest alone; with no file name to take an extension
    // from, it is stored as the uid plus ".zip".
    EXPECT_TRUE(manager.RequestDownloadGameTemplate(package.uid, package.md5, done.Callback()));
    ASSERT_TRUE(WaitUntil([&] { return done.Count() == 1; }));
    EXPECT_TRUE(manager.HasGameTemplate(package.uid));
    EXPECT_EQ(fs::path(manager.GetPathToGameTemplate(package.uid)).filename(), package.uid + ".zip");
}

TEST_F(AssetStoreDownloadTest, AWrongDigestIsRetriedAndNeverStored) {
    // HTTP: every answer carries the wrong file; the item is retried after each pause.
    {
        MobileAssetStoreManager manager(mData / "http", mStack->BaseUrl() + "/assetstore",
                                        mStack->AssetStore().ApiKey(), Curl(), FastOptions());
        Completions done;
        manager.RequestDownload(Asset(0).uid, Asset(0).fileName, "a", "wrong-digest-AAAAAAAAAA==", 1,
                                done.Callback());
        // Three requests mean one attempt and two retries. Waiting on the server's counter is
        // necessary because a failing item never calls back.
        ASSERT_TRUE(WaitUntil([&] { return mStack->AssetStore().HttpRequests() >= 3; }));
        // Stopped first, so that no further attempt puts a file into the temporary folder while it
        // is checked.
        manager.ShutDown();
        // A mismatch is not reported as a failed completion; the callback simply has not run.
        EXPECT_EQ(done.Count(), 0u);
        EXPECT_FALSE(manager.Store().HasAsset(Asset(0).uid));
        EXPECT_EQ(manager.GetNumberOfAssets(), 0);
        EXPECT_TRUE(fs::is_empty(manager.TemporaryDirectory()));
        EXPECT_GE(TraceCount("does not match its digest"), 3);
    }
    // A wrong API key gets 401, an empty file, and the same retries.
    {
        MobileAssetStoreManager manager(mData / "key", mStack->BaseUrl() + "/assetstore", "not-the-key",
                                        Curl(), FastOptions());
        const int before = mStack->AssetStore().HttpRequests();
        // Uid and digest are right this time, so the key alone keeps the asset out of the store.
        manager.RequestDownload(Asset(0).uid, Asset(0).fileName, "a", Asset(0).md5, 1, {});
        ASSERT_TRUE(WaitUntil([&] { return mStack->AssetStore().HttpRequests() >= before + 2; }));
        manager.ShutDown();
        EXPECT_EQ(manager.GetNumberOfAssets(), 0);
    }
    // TCP: bytes that do not match, a first byte of 0 and a closed connection each cost an attempt;
    // after two the request goes back to the queue and is tried again, then it succeeds.
    for (auto mode : {AssetStoreServers::TcpMode::WrongBytes, AssetStoreServers::TcpMode::NotDelivered,
                      AssetStoreServers::TcpMode::CloseAtOnce}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const int before = mStack->AssetStore().TcpConnections();
        // The next three connections misbehave and later ones are served properly.
        mStack->AssetStore().SetTcpMode(mode, 3);
        MobileAssetStoreManager manager(mData / ("tcp" + std::to_string(static_cast<int>(mode))), TcpUri(), 1,
                                        FastOptions());
        Completions done;
        manager.RequestDownload(Asset(2).uid, Asset(2).fileName, "a", Asset(2).md5, 1, done.Callback());
        ASSERT_TRUE(WaitUntil([&] { return done.Count() == 1; }));
        // Attempts 1 and 2 fail and the request returns to the queue; attempt 3 fails and attempt
        // 4 succeeds, which makes four connections.
        EXPECT_EQ(mStack->AssetStore().TcpConnections() - before, 4);
        EXPECT_TRUE(done.calls[0].success);
        EXPECT_TRUE(manager.Store().HasAsset(Asset(2).uid));
    }
}

TEST_F(AssetStoreDownloadTest, StatusesUpTo226CountAsSuccess) {
    // The digest is correct for the body served below, so only the status decides whether the file
    // is accepted.
    const std::string md5 = platform::Md5Base64("hello");
    for (int status : {226, 227}) {
        SCOPED_TRACE(status);
        // Removes the fault of the previous round, which would otherwise still apply to the same
        // route.
        mStack->HttpFaults().Clear();
        mStack->HttpFaults().Add(Lumaro::DevStack::Fault::Answer("/assetstore", status, "hello"));
        MobileAssetStoreManager manager(mData / std::to_string(status), mStack->BaseUrl() + "/assetstore",
                                        mStack->AssetStore().ApiKey(), Curl(), FastOptions());
        Completions done;
        manager.RequestDownload("greeting", "hello.txt", "g", md5, 1, done.Callback());
        if (status == 226) {
            ASSERT_TRUE(WaitUntil([&] { return done.Count() == 1; }));
            EXPECT_TRUE(manager.Store().HasAsset("greeting"));
        } else {
            // With status 227 the body is not used although it is correct, so the item fails its
            // digest check and is retried. The 226 round leaves no such line, so both counted
            // lines belong to this one.
            ASSERT_TRUE(WaitUntil([&] { return TraceCount("greeting does not match its digest") >= 2; }));
            manager.ShutDown();
            EXPECT_EQ(done.Count(), 0u);
            EXPECT_FALSE(manager.Store().HasAsset("greeting"));
        }
    }
}

TEST_F(AssetStoreDownloadTest, TcpWorkersStayWithinTheLimitAndUnlimitedOnesLeaveWhenIdle) {
    // Up to six requests, so that there can be more downloads than the two workers allowed below.
    const size_t count = std::min<size_t>(mStack->Content().assets.size(), 6);
    {
        // Declared before the downloader, which uses it by reference and has to be gone first.
        FileSystemStore limitedStore(mData / "store2");
        TcpAssetDownloader downloader("127.0.0.1", mStack->AssetStore().TcpPort(), mData / "tmp2",
                                      limitedStore, 2);
        Completions done;
        // Created is a total for the whole process, so the test compares it before and after.
        const int created = TcpDownloader::Created();
        for (size_t i = 0; i < count; ++i)
            downloader.RequestAssetDownload(Asset(i).uid, Asset(i).md5, Asset(i).fileName, done.Callback());
        EXPECT_LE(downloader.LiveWorkers(), 2u);
        ASSERT_TRUE(WaitUntil([&] { return done.Count() == count; }));
        // Two workers handled every request, taking the next one from the queue instead of being
        // replaced by new ones.
        EXPECT_EQ(TcpDownloader::Created() - created, 2);
        downloader.Stop();
        // Holds straight after Stop, without polling, so Stop returns only when the workers have
        // left.
        EXPECT_EQ(downloader.LiveWorkers(), 0u);
    }
    FileSystemStore store(mData / "store3");
    // A limit of -1 stands for no limit.
    TcpAssetDownloader unlimited("127.0.0.1", mStack->AssetStore().TcpPort(), mData / "tmp3", store, -1);
    EXPECT_TRUE(unlimited.Unlimited());
    Completions done;
    const int created = TcpDownloader::Created();
    for (size_t i = 0; i < count; ++i)
        unlimited.RequestAssetDownload(Asset(i).uid, Asset(i).md5, Asset(i).fileName, done.Callback());
    // Checked without waiting: each request creates its worker at once, so there are as many
    // workers as requests.
    EXPECT_EQ(TcpDownloader::Created() - created, static_cast<int>(count));
    ASSERT_TRUE(WaitUntil([&] { return done.Count() == count; }));
    // Each found the queue empty after its request and left at once.
    ASSERT_TRUE(WaitUntil([&] { return unlimited.LiveWorkers() == 0; }));
    EXPECT_EQ(store.GetNumberOfAssets(), static_cast<int>(count));
}

TEST_F(AssetStoreDownloadTest, CleanUpWaitsThenDeletesOnlyForAPositiveNumberOfDays) {
    MobileAssetStoreManager manager(mData / "c", TcpUri(), 1, FastOptions());
    Completions done;
    manager.RequestDownload(Asset(0).uid, Asset(0).fileName, "a", Asset(0).md5, 1, done.Callback());
    ASSERT_TRUE(WaitUntil([&] { return done.Count() == 1; }));
    // Last used long ago.
    MobileAssetStoreHelper::WriteAllText(
        (fs::path(manager.Store().BaseDirectory()) / Asset(0).uid / "lastused.txt").string(),
        std::to_string(MobileAssetStoreHelper::ToBinaryDate(std::chrono::time_point_cast<Ticks>(
            std::chrono::system_clock::now() - std::chrono::hours(24 * 30)))));
    // The asset was last used 30 days ago, so any positive limit below that would delete it. Zero
    // and negative values still count as a finished clean-up but must leave it in place.
    for (int days : {0, -3}) {
        manager.CleanUpOldAssets(days);
        ASSERT_TRUE(WaitUntil([&] { return manager.CleanUpsFinished() == (days == 0 ? 1 : 2); }));
        EXPECT_EQ(manager.GetNumberOfAssets(), 1);
    }
    // Taken before the call, so the measured time includes the whole DeleteDelay of 100 ms.
    const auto started = std::chrono::steady_clock::now();
    manager.CleanUpOldAssets(7);
    EXPECT_EQ(manager.GetNumberOfAssets(), 1);  // returns at once; the sweep waits first
    ASSERT_TRUE(WaitUntil([&] { return manager.CleanUpsFinished() == 3; }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
    // 30 days without use is more than the 7 allowed, so the asset is gone.
    EXPECT_EQ(manager.GetNumberOfAssets(), 0);
}

TEST_F(AssetStoreDownloadTest, NamesThatCannotNameAFileAreRefused) {
    MobileAssetStoreManager manager(mData / "n", TcpUri(), 1, FastOptions());
    // Uid and file name both become part of a path on disk, so each is tried in turn with ".." in
    // it. The refusal happens inside the call, which is why no wait follows.
    manager.RequestDownload("../escape", "a.png", "a", "x", 1, {});
    manager.RequestDownload("ok", "../../a.png", "a", "x", 1, {});
    EXPECT_EQ(TraceCount("refusing a download"), 2);
    auto* downloader = static_cast<TcpAssetDownloader*>(manager.Downloader());
    // A refused request never reaches the queue, so no worker can act on it later.
    EXPECT_EQ(downloader->Queued(), 0u);
}

}  // namespace
}  // namespace MobileAssetStore

/*
 * Runs a FileSystemStore on a fresh temporary directory and checks both what its calls return and
 * what they leave on disk. The fixture plays the two outside parties: it puts finished downloads
 * under "tmp" for Store to pick up, and it writes item folders by hand so that lookups and sweeps
 * meet states an earlier run could have left. Dates in the control files pass through the same
 * helper encoding the store uses, so tests compare raw file text. The last test adds threads, to
 * check the sweep's locking and its stop token.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "asset_store/FileSystemStore.h"
#include "asset_store/Trace.h"
#include "platform/Files.h"
#include "platform/testing/TempDirectory.h"

namespace MobileAssetStore {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::system_clock;

// A file that cannot be read gives the text "<missing>", so a comparison fails with a readable
// message and nothing is dereferenced.
std::string Read(const fs::path& path) {
    return platform::Files::ReadAll(path.string()).value_or("<missing>");
}

// The parent directories come first because an ofstream does not create them. The stream is a
// temporary, so it is closed, and the text written out, by the end of its statement.
void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class FileSystemStoreTest : public ::testing::Test {
protected:
    // The sink needs no lock of its own for mTrace, because the trace calls it under its lock, one
    // line at a time.
    void SetUp() override {
        Trace::SetSink([this](const std::string& line) { mTrace.push_back(line); });
    }
    // The sink captures this fixture, so it has to be gone before mTrace is destroyed. An empty
    // sink puts stderr back.
    void TearDown() override { Trace::SetSink({}); }

    // A downloaded file waiting in the temporary directory.
    std::string Downloaded(const std::string& name, const std::string& content = "bytes") {
        fs::path p = mDir.Path() / "tmp" / name;
        Write(p, content);
        return p.string();
    }
    // An item as an earlier run left it, last used at `lastUsed` (the raw text of "lastused.txt").
    void Item(const std::string& id, std::optional<std::string> lastUsed) {
        // The item is built without Store, so a test can choose a missing, empty or malformed
        // "lastused.txt". An absent `lastUsed` writes no file at all, while an empty string writes
        // an empty file; the sweep test uses both.
        Write(mBase / id / (id + ".png"), "old");
        Write(mBase / id / FileSystemStore::FILENAME_FILE, (mBase / id / (id + ".png")).string());
        if (lastUsed)
            Write(mBase / id / FileSystemStore::LASTUSED_FILE, *lastUsed);
    }
    // The cast drops whatever the system clock holds below one tick, since the encoded number
    // counts whole ticks.
    static std::string Encoded(system_clock::time_point t) {
        return std::to_string(MobileAssetStoreHelper::ToBinaryDate(std::chrono::time_point_cast<Ticks>(t)));
    }

    // Declaration order matters here: mBase is built from mDir and mStore from mBase, and the
    // directory is destroyed after the store that works in it.
    platform::testing::TempDirectory mDir;
    fs::path mBase = mDir.Path() / "AssetStore";
    // Pauses of 1 ms keep retries and sweeps from slowing the tests down.
    FileSystemStore mStore{mBase.string(), {.RetryPause = 1ms, .SweepPause = 1ms}};
    std::vector<std::string> mTrace;
};

// The stored name is the item's id plus the extension of the source: "abc_picture.png" stored as
// "abc" becomes "abc/abc.png". The rest of the source name is dropped.
TEST_F(FileSystemStoreTest, StoreMovesTheFileAndWritesBothControlFiles) {
    const auto when = system_clock::time_point(std::chrono::seconds(1'700'000'000));
    std::string source = Downloaded("abc_picture.png", "first");
    std::string stored = mStore.Store({"abc", source, when});

    EXPECT_EQ(stored, (mBase / "abc" / "abc.png").string());
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(Read(stored), "first");
    EXPECT_EQ(Read(mBase / "abc" / "filename.txt"), stored) << "full path, no line end";
    EXPECT_EQ(Read(mBase / "abc" / "lastused.txt"), Encoded(when));
    EXPECT_EQ(Read(mBase / "abc" / "lastused.txt").front(), '-') << "local dates are negative";

    // A second download of the same item replaces the stored file.
    EXPECT_EQ(mStore.Store({"abc", Downloaded("again.png", "second"), when}), stored);
    EXPECT_EQ(Read(stored), "second");
    EXPECT_EQ(mStore.GetNumberOfAssets(), 1);
    EXPECT_TRUE(mStore.HasAsset("abc"));

    // No extension stays no extension.
    EXPECT_EQ(mStore.Store({"raw", Downloaded("raw"), when}), (mBase / "raw" / "raw").string());
}

TEST_F(FileSystemStoreTest, StoringTheStoredFileItselfMovesNothingAndRewritesTheControlFiles) {
    const auto first = system_clock::time_point(std::chrono::seconds(1'600'000'000));
    const auto later = first + 24h;
    std::string stored = mStore.Store({"abc", Downloaded("x.png", "kept"), first});
    // The stale text proves that the control file is written again even though the source and the
    // target are the same path.
    Write(mBase / "abc" / "filename.txt", "stale");

    EXPECT_EQ(mStore.Store({"abc", stored, later}), stored);
    EXPECT_EQ(Read(stored), "kept");
    EXPECT_EQ(Read(mBase / "abc" / "filename.txt"), stored);
    EXPECT_EQ(Read(mBase / "abc" / "lastused.txt"), Encoded(later));
}

TEST_F(FileSystemStoreTest, ItemsThatCannotBeStoredReturnAnEmptyPath) {
    const auto now = system_clock::now();
    // Each id would have to serve as a single directory name. "../escape" would land beside the
    // store's base directory, which is why the test looks for "escape" there afterwards.
    for (std::string id : {"", ".", "..", "../escape", "a/b", "a\\b"}) {
        EXPECT_EQ(mStore.Store({id, Downloaded("f.png"), now}), "") << id;
    }
    EXPECT_EQ(mStore.Store({"gone", (mDir.Path() / "missing.png").string(), now}), "");
    EXPECT_FALSE(fs::exists(mDir.Path() / "escape"));
    EXPECT_EQ(mStore.GetNumberOfAssets(), 0);
    // A refusal shows only as an empty path to the caller; the reason goes to the trace.
    EXPECT_FALSE(mTrace.empty());
}

TEST_F(FileSystemStoreTest, GetPathToFileUpdatesOnlyAnExistingLastUsedFile) {
    EXPECT_EQ(mStore.GetPathToFile("never"), "");
    EXPECT_FALSE(mStore.HasAsset("never"));
    EXPECT_FALSE(fs::exists(mBase / "never"));

    Item("nolastused", std::nullopt);
    EXPECT_EQ(mStore.GetPathToFile("nolastused"), (mBase / "nolastused" / "nolastused.png").string());
    EXPECT_FALSE(fs::exists(mBase / "nolastused" / "lastused.txt"));

    // Thirty days back, so a refreshed date cannot be confused with the one written here.
    const std::string old = Encoded(system_clock::now() - 30 * 24h);
    Item("used", old);
    // Rounded down to ticks like the recorded date. With a finer clock, an unrounded `before`
    // could be later than a date recorded within the same tick.
    const auto before = std::chrono::time_point_cast<Ticks>(system_clock::now());
    // HasAsset counts as a use: it refreshes "lastused.txt" just as GetPathToFile does.
    EXPECT_TRUE(mStore.HasAsset("used"));
    auto recorded = MobileAssetStoreHelper::ParseBinaryDate(Read(mBase / "used" / "lastused.txt"));
    ASSERT_TRUE(recorded);
    EXPECT_GE(*recorded, before);

    // The control file names a file that is gone.
    fs::remove(mBase / "used" / "used.png");
    EXPECT_FALSE(mStore.HasAsset("used"));
}

// With a limit 30 days back, the items of 40 and 31 days go and the one of an hour stays. Items
// whose date is absent or cannot be parsed are kept, because their age is unknown. Seven items
// less two leaves five, so the loose file is neither swept nor counted.
TEST_F(FileSystemStoreTest, SweepDeletesOnlyItemsLastUsedBeforeTheDate) {
    const auto now = system_clock::now();
    Item("old1", Encoded(now - 40 * 24h));
    Item("old2", Encoded(now - 31 * 24h));
    Item("recent", Encoded(now - 1h));
    Item("nolastused", std::nullopt);
    Item("garbage", "not a number");
    Item("empty", "");
    Item("overflow", "99999999999999999999999");
    Write(mBase / "loose-file.txt", "not an item");

    EXPECT_EQ(mStore.DeleteAssetsOlderThan(now - 30 * 24h), 2);
    for (const char* kept : {"recent", "nolastused", "garbage", "empty", "overflow"}) {
        EXPECT_TRUE(fs::exists(mBase / kept)) << kept;
    }
    EXPECT_FALSE(fs::exists(mBase / "old1"));
    EXPECT_FALSE(fs::exists(mBase / "old2"));
    EXPECT_EQ(mStore.GetNumberOfAssets(), 5);

    // A base directory that does not exist counts as an empty store.
    FileSystemStore missing((mDir.Path() / "nothing").string());
    EXPECT_EQ(missing.DeleteAssetsOlderThan(now), 0);
    EXPECT_EQ(missing.GetNumberOfAssets(), 0);
}

TEST_F(FileSystemStoreTest, SweepWaitsForTheStoreLockAndStopsWhenAsked) {
    const auto now = system_clock::now();
    Item("old", Encoded(now - 40 * 24h));
    // Starts at -1, a value no sweep returns here, so a result of 1 can only come from the thread.
    std::atomic<int> deleted{-1};
    {
        // The store is itself lockable, so a caller can hold it across several steps. The sweep
        // thread has to wait for this lock before it deletes.
        std::unique_lock holder(mStore);
        std::thread sweep([&] { deleted = mStore.DeleteAssetsOlderThan(now); });
        // Gives the sweep time to reach the lock before the item is checked.
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(fs::exists(mBase / "old")) << "an item is never deleted while the store is held";
        // Must be released before the join: the sweep needs the lock to finish, so joining first
        // would deadlock.
        holder.unlock();
        sweep.join();
    }
    EXPECT_EQ(deleted, 1);

    for (int i = 0; i < 5; ++i)
        Item("old" + std::to_string(i), Encoded(now - 40 * 24h));
    // A second store on the same directory, with a pause long enough that the stop request arrives
    // during the first one.
    FileSystemStore slow(mBase.string(), {.RetryPause = 1ms, .SweepPause = 10s});
    std::stop_source stop;
    std::thread sweep([&] { deleted = slow.DeleteAssetsOlderThan(now, stop.get_token()); });
    // The count falls from 5 to 4 when the first item is deleted, which shows that the sweep has
    // got as far as its pause or is about to enter it.
    while (slow.GetNumberOfAssets() == 5)
        std::this_thread::sleep_for(1ms);
    stop.request_stop();
    sweep.join();
    EXPECT_EQ(deleted, 1) << "the pause after the first item was cut short and the sweep ended";
}

}  // namespace
}  // namespace MobileAssetStore

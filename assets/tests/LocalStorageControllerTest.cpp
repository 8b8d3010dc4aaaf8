/*
 * Exercises a storage controller that keeps downloaded web assets under a base directory, finds
 * them by uid, file name and MD5 digest, or by game instance and tag, and deletes old ones after a
 * delay. Each test builds its own controller over the fixture's temporary directory and clock,
 * then checks both the controller's answers and the files on disk. A download begins in
 * AssetStoreTemp and moves into AssetStore when it is stored. The first live controller is also
 * reachable through a static instance pointer, and the pointer is null again once that controller
 * is destroyed.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "asset_store/Trace.h"
#include "assets/LocalStorageController.h"
#include "platform/Crypto.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/TempDirectory.h"

namespace Lumaro::Client::Storage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Parent folders are made first because an ofstream does not create them. The stream is a
// temporary, so the file is flushed and closed when the statement ends and can be read as soon as
// the call returns.
void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class LocalStorageControllerTest : public ::testing::Test {
protected:
    // The trace sink is set through a static call and so outlives a single test; TearDown has to
    // replace it with an empty one.
    void SetUp() override {
        MobileAssetStore::Trace::SetSink([](const std::string&) {});
    }
    void TearDown() override { MobileAssetStore::Trace::SetSink({}); }
    // Cuts the clean-up delay and the store's pauses to milliseconds, so that a test can wait for
    // a real clean-up run.
    LocalStorageController::Options Fast() {
        return {.CleanUpDelay = 10ms, .Store = {.RetryPause = 1ms, .SweepPause = 1ms}};
    }
    // Controllers are locals of the test bodies, so they are destroyed before this directory goes
    // away with the fixture.
    platform::testing::TempDirectory mDir;
    platform::testing::ManualClock mClock{std::chrono::system_clock::now()};
};

TEST_F(LocalStorageControllerTest, StartUpEmptiesTheTemporaryDirectoryOnceForTheFirstInstance) {
    Write(mDir.Path() / "AssetStoreTemp" / "left-over.part", "x");
    Write(mDir.Path() / "AssetStoreTemp" / "sub" / "deep.part", "x");
    {
        LocalStorageController first(mDir.Path().string(), mClock);
        EXPECT_EQ(LocalStorageController::Instance(), &first);
        EXPECT_TRUE(fs::is_directory(mDir.Path() / "AssetStoreTemp"));
        EXPECT_TRUE(fs::is_empty(mDir.Path() / "AssetStoreTemp"));
        EXPECT_EQ(first.FileStore().BaseDirectory(), (mDir.Path() / "AssetStore").string());

        Write(mDir.Path() / "AssetStoreTemp" / "in-progress.part", "x");
        {
            // Created while the first is alive, this one must neither empty the temporary
            // directory nor take over the instance pointer. Its destruction at the end of the
            // block must not clear the pointer either.
            LocalStorageController second(mDir.Path().string(), mClock);
            EXPECT_EQ(LocalStorageController::Instance(), &first);
        }
        EXPECT_TRUE(fs::exists(mDir.Path() / "AssetStoreTemp" / "in-progress.part"))
            << "a second instance leaves the first one's downloads alone";
        EXPECT_EQ(LocalStorageController::Instance(), &first);
    }
    EXPECT_EQ(LocalStorageController::Instance(), nullptr);
}

TEST_F(LocalStorageControllerTest, WebAssetsArePresentOnlyWithTheirExactDigest) {
    LocalStorageController storage(mDir.Path().string(), mClock);
    // The hex escape ends at P, which is no hex digit, so the text starts with the single byte
    // 0x89.
    const std::string bytes = "\x89PNG picture bytes";
    Write(storage.WebAssetPath("u1", "pic.png"), bytes);
    const std::string md5 = platform::Md5Base64(bytes);
    std::string oneByteOff = bytes;
    // Flips the lowest bit of the last byte: 's' (0x73) becomes 'r' (0x72), with the length
    // unchanged.
    oneByteOff.back() ^= 1;
    const auto digest = platform::Md5(bytes);
    std::string hex;
    for (auto b : digest) {
        // Room for two hex digits and the terminating null; %02x keeps a leading zero, so a byte
        // of 10 gives "0a".
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }

    struct Case {
        std::string uid, file, md5;
        bool present;
    };
    // The right digest in hex is refused because the Base64 form is expected, and an empty digest
    // does not count as "no check wanted". The uid "u1/../u1" would lead back to the existing
    // folder of u1, yet it is refused even with the correct digest.
    const Case cases[] = {
        {"u1", "pic.png", md5, true},     {"u1", "pic.png", platform::Md5Base64(oneByteOff), false},
        {"u1", "pic.png", hex, false},    {"u1", "pic.png", "", false},
        {"u1", "other.png", md5, false},  {"u2", "pic.png", md5, false},
        {"..", "u1/pic.png", md5, false}, {"u1/../u1", "pic.png", md5, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(storage.HasWebAsset(c.uid, c.file, c.md5), c.present)
            << c.uid << "/" << c.file << " " << c.md5;
    }

    EXPECT_TRUE(LocalStorageController::CheckFileIntegrity(std::string_view(bytes), md5));
    // No content at all fails, while content of length zero is compared with its digest like any
    // other.
    EXPECT_FALSE(LocalStorageController::CheckFileIntegrity(std::nullopt, md5));
    EXPECT_TRUE(LocalStorageController::CheckFileIntegrity(std::string_view(), platform::Md5Base64("")));
    std::string lower = md5;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_FALSE(LocalStorageController::CheckFileIntegrity(std::string_view(bytes), lower))
        << "case-sensitive";
}

TEST_F(LocalStorageControllerTest, StoredItemsAreFoundByGameInstanceAndTag) {
    LocalStorageController storage(mDir.Path().string(), mClock);
    const std::string downloaded = (fs::path(storage.TempDirectoryPath()) / "u1_pic.png").string();
    Write(downloaded, "bytes");
    EXPECT_TRUE(storage.StoreDownloadedItem("u1", downloaded));
    EXPECT_TRUE(storage.HasAsset("u1"));
    EXPECT_FALSE(storage.StoreDownloadedItem("u2", downloaded)) << "the file was taken already";
    EXPECT_FALSE(storage.StoreDownloadedItem("../u3", downloaded));

    // Links instance 7 and the tag to a uid; the path is then looked up through that uid. The
    // stored file takes the uid as its name and keeps the extension, so u1_pic.png ends up as
    // u1/u1.png.
    storage.AddAssetToList(7, "background", "u1");
    EXPECT_EQ(storage.GetPathToAsset(7, "background"),
              (mDir.Path() / "AssetStore" / "u1" / "u1.png").string());
    EXPECT_EQ(storage.GetPathToAsset(7, "logo"), "");
    EXPECT_EQ(storage.GetPathToAsset(8, "background"), "");
    storage.AddAssetToList(7, "background", "u9");
    EXPECT_EQ(storage.GetPathToAsset(7, "background"), "") << "overwritten by a uid never stored";
}

TEST_F(LocalStorageControllerTest, ImagesAreRegisteredByTag) {
    LocalStorageController storage(mDir.Path().string(), mClock);
    platform::testing::LogCapture log;
    EXPECT_EQ(storage.GetImage("logo"), nullptr);
    EXPECT_EQ(log.Count(platform::LogType::Warning, "LocalStorageController: No Image found for tag: logo"),
              1);
    auto image = std::make_shared<const Image>(Image{"logo.png", "bytes"});
    storage.AddImage("logo", image);
    // Comparing shared pointers compares addresses, so this proves that the very object registered
    // comes back.
    EXPECT_EQ(storage.GetImage("logo"), image);
    EXPECT_EQ(log.Count(platform::LogType::Log, "LocalStorageController: Image to Download: logo"), 2);
}

TEST_F(LocalStorageControllerTest, CleanUpDeletesOnlyItemsOlderThanTheDaysGiven) {
    LocalStorageController storage(mDir.Path().string(), mClock, Fast());
    // Stores an item dated `age` before the fixture clock's present, so items of different ages
    // need no waiting.
    auto store = [&](const std::string& uid, std::chrono::hours age) {
        const std::string file = (fs::path(storage.TempDirectoryPath()) / uid).string();
        Write(file, uid);
        storage.FileStore().Store({uid, file, mClock.UtcNow() - age});
    };
    store("old", 24h * 40);
    store("recent", 24h * 2);

    // Zero or negative days must delete nothing, although both items are older than zero days. The
    // 100 ms pause is ten times the clean-up delay, which gives a wrongly started run time to show
    // itself.
    for (int days : {0, -3}) {
        storage.CleanUpOldAssets(days);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(storage.FileStore().GetNumberOfAssets(), 2) << days;
    }
    // With a limit of 30 days the item of 40 days goes and the one of 2 days stays.
    storage.CleanUpOldAssets(30);
    // The clean-up runs in the background, so its effect is polled for. The deadline keeps a
    // failed clean-up from hanging the test; the checks below then report it.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (storage.FileStore().GetNumberOfAssets() == 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(fs::exists(mDir.Path() / "AssetStore" / "old"));
    EXPECT_TRUE(fs::exists(mDir.Path() / "AssetStore" / "recent"));
}

TEST_F(LocalStorageControllerTest, DestroyingDuringTheCleanUpDelayDoesNotWaitForIt) {
    auto storage = std::make_unique<LocalStorageController>(
        mDir.Path().string(), mClock, LocalStorageController::Options{.CleanUpDelay = 60s});
    storage->CleanUpOldAssets(1);
    // Taken after the clean-up was requested, so only the destruction is timed.
    const auto started = std::chrono::steady_clock::now();
    storage.reset();
    // Waiting for the delay would take the whole 60 s, well inside the test's time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s)
        << "the destruction waited for the clean-up delay";
}

}  // namespace
}  // namespace Lumaro::Client::Storage

/*
 * Checks how DataCache keeps named sets of keys and values as JSON files, and how it answers when
 * a file is absent, damaged or holds another type than the one asked for. Each test points the
 * process-wide application paths at its own temporary directory, so no test sees another's files.
 * Data makes the round trip through Set, Save, Load and Read, and log lines are counted beside the
 * results.
 */
#include "assets/DataCache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/TempDirectory.h"

namespace Lumaro::Client::Data {
namespace {

namespace fs = std::filesystem;
using platform::LogType;

class DataCacheTest : public ::testing::Test {
protected:
    // DataCache is given no directory, so its folder is steered through the global paths. TearDown
    // clears them because the temporary directory belongs to the fixture and must not be used
    // after it.
    void SetUp() override { platform::SetCurrentAppPaths({mDir.Path().string(), ""}); }
    void TearDown() override { platform::SetCurrentAppPaths({}); }
    platform::testing::TempDirectory mDir;
    platform::testing::LogCapture mLog;
};

TEST_F(DataCacheTest, PathsLieInTheCacheFolderOfTheDataDirectory) {
    EXPECT_EQ(DataCache::FolderPath(), mDir / "cache");
    EXPECT_EQ(DataCache::GetPath("avatars"), mDir / "cache/avatars.dat");
    EXPECT_EQ(DataCache().FilePath(), mDir / "cache/default.dat");
}

TEST_F(DataCacheTest, SavingFewerEntriesLoadsBackExactlyThose) {
    auto cache = DataCache::Create("avatars");
    ASSERT_TRUE(cache);
    cache->Set("avatarsJson", R"({"categories":[]})");
    cache->Set("avatarsJsonEtag", "W/\"123\"");
    cache->Set("count", 3);
    ASSERT_TRUE(cache->Save());
    // The first save wrote three entries and the second must leave two, with nothing of the longer
    // file behind. Deleting an unknown key must not disturb the others.
    cache->Delete("count");
    cache->Delete("not-there");
    ASSERT_TRUE(cache->Save());

    auto loaded = DataCache::Load("avatars");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Items().size(), 2u);
    EXPECT_EQ(loaded->Read<std::string>("avatarsJsonEtag"), "W/\"123\"");
    EXPECT_EQ(loaded->Read<std::string>("avatarsJson"), R"({"categories":[]})");
    EXPECT_EQ((*loaded)["count"], std::nullopt);
    // This count has to come before the second cache is saved, which adds its own file to the
    // folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(mDir / "cache"), {}), 1);  // no temporary files left

    DataCache single("single");
    single.Set("k", "text");
    ASSERT_TRUE(single.Save());
    // Pins the file format byte for byte: a key maps to an object with Item, Timestamp and
    // Duration, and the last two are zero when Set gets only a value.
    EXPECT_EQ(platform::Files::ReadAll(DataCache::GetPath("single")),
              R"({"k":{"Item":"text","Timestamp":0,"Duration":0}})");
    EXPECT_EQ(mLog.Count(LogType::Log, "DataCache: saved cache: " + DataCache::GetPath("single") + "."), 1);
    // Three saves ran in this test, yet the folder is created and logged once.
    EXPECT_EQ(mLog.Count(LogType::Log, "DataCache: created a new cache directory called: cache"), 1);
}

TEST_F(DataCacheTest, CreateOfAnExistingCacheFailsWithTheMessage) {
    ASSERT_TRUE(DataCache::Create("avatars"));
    EXPECT_EQ(mLog.Count(LogType::Log, "DataCache: created a new cache called: avatars"), 1);
    EXPECT_TRUE(DataCache::Exists("avatars"));
    std::string error;
    EXPECT_FALSE(DataCache::Create("avatars", &error));
    EXPECT_NE(error.find("\"avatars\""), std::string::npos);
    EXPECT_NE(error.find("already exists"), std::string::npos);
    const std::string ending = "Check if the cache exists before attempting to create a new one.";
    ASSERT_GE(error.size(), ending.size());
    EXPECT_EQ(error.substr(error.size() - ending.size()), ending);
}

TEST_F(DataCacheTest, ADamagedFileIsDeletedAndAnEmptyCacheReturned) {
    fs::create_directories(mDir / "cache");
    // The four texts fail at different depths: JSON that is cut off, an array where an object is
    // needed, an entry that is a bare number, and an entry whose Timestamp is text.
    for (const std::string content : {"{\"avatarsJson\": {\"Item\": \"trunc", "[1, 2]", "{\"a\": 5}",
                                      "{\"a\": {\"Item\": 1, \"Timestamp\": \"soon\"}}"}) {
        std::ofstream(DataCache::GetPath("avatars")) << content;
        auto cache = DataCache::Load("avatars");
        ASSERT_TRUE(cache) << content;
        EXPECT_EQ(cache->FileName, "avatars");
        EXPECT_TRUE(cache->Items().empty());
        // Each load removes the file, so every round writes a new one and both log counts below
        // reach four.
        EXPECT_FALSE(DataCache::Exists("avatars")) << content;
    }
    EXPECT_EQ(mLog.Count(LogType::Error, "\"avatars\""), 4);
    EXPECT_EQ(mLog.Count(LogType::Log, "DataCache: deleted cache:avatars"), 4);
    // A cache that has no file gives nullopt, while a damaged one gives an empty cache.
    EXPECT_EQ(DataCache::Load("never-made"), std::nullopt);
}

TEST_F(DataCacheTest, ReadGivesTheTypeAskedForOrAbsent) {
    DataCache cache("typed");
    cache.Set("text", "abc");
    cache.Set("number", 42);
    cache.Set("nothing", nullptr);
    cache.Set("list", nlohmann::json::array({1, 2}));
    ASSERT_TRUE(cache.Save());
    auto loaded = DataCache::Load("typed");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Read<int64_t>("number"), 42);
    EXPECT_EQ(loaded->Read<std::vector<int>>("list"), (std::vector<int>{1, 2}));
    EXPECT_EQ(loaded->Read<std::string>("missing"), std::nullopt);
    EXPECT_EQ(loaded->Read<std::string>("nothing"), std::nullopt);
    EXPECT_EQ((*loaded)["nothing"], std::nullopt);
    std::string error;
    // Asking for a string where 42 is stored fills in the error and logs once with the key. The
    // earlier read of the same key as int64_t adds no log entry.
    EXPECT_EQ(loaded->Read<std::string>("number", &error), std::nullopt);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(mLog.Count(LogType::Error, "number"), 1);
}

}  // namespace
}  // namespace Lumaro::Client::Data

/*
 * Stores secrets in a file and, where one runs, in the desktop's Secret Service, then reads them
 * back. The file store is checked through fresh objects on the same path, through the permission
 * bits on disk and through captured log output, which must not contain secret text. The combined
 * store is run without a session bus to make it fall back to the file.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/Files.h"
#include "platform/linux/FileSecretStore.h"
#include "platform/linux/LinuxSecretStore.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/TempDirectory.h"

namespace platform::linux_impl {
namespace {

namespace fs = std::filesystem;

// Keeps only the permission bits, without the file type.
unsigned Mode(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

const std::string kRecord = R"({"access_token":"Bearer eyJhbGciOi.eyJzdWIi.c2ln","refresh_token":"r-123"})";

TEST(FileSecretStore, KeepsSecretsAcrossReopeningInAFileOnlyTheUserCanRead) {
    platform::testing::TempDirectory dir;
    // The "private" folder does not exist yet; the store has to create it with the right mode.
    std::string path = dir / "private/secrets";
    {
        FileSecretStore store(path);
        EXPECT_EQ(store.Get("credentials:oauth:u1"), std::nullopt);
        EXPECT_TRUE(store.Set("credentials:oauth:u1", kRecord));
        // The explicit length is needed because the value starts with a zero byte, where a plain C
        // string would end.
        EXPECT_TRUE(store.Set("binary", std::string("\0\xff\xfe", 3)));
        EXPECT_TRUE(store.Set("gone", "x"));
        EXPECT_TRUE(store.Delete("gone"));
        // Deleting an absent key counts as success.
        EXPECT_TRUE(store.Delete("never-there"));
    }
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(Mode(dir / "private"), 0700u);
    FileSecretStore store(path);
    EXPECT_EQ(store.Get("credentials:oauth:u1"), kRecord);
    EXPECT_EQ(store.Get("binary"), std::string("\0\xff\xfe", 3));
    EXPECT_EQ(store.Get("gone"), std::nullopt);
    // The token text is not stored as it stands (Base64 inside the file).
    EXPECT_EQ(Files::ReadAll(path)->find("eyJzdWIi"), std::string::npos);
}

TEST(FileSecretStore, TightensAWiderFolderAndReplacesADamagedFileWithoutLoggingIt) {
    platform::testing::TempDirectory dir;
    fs::create_directories(dir / "private");
    ::chmod((dir / "private").c_str(), 0755);
    std::string path = dir / "private/secrets";
    std::ofstream(path) << "{ not json, token=SECRET-VALUE";
    ::chmod(path.c_str(), 0644);
    // Capturing has to begin before the store is built, as the damage is reported while it opens
    // the file.
    platform::testing::LogCapture log;
    FileSecretStore store(path);
    // Nothing has been written yet, so opening alone must tighten both modes.
    EXPECT_EQ(Mode(dir / "private"), 0700u);
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(log.Count(LogType::Error, "damaged"), 1);
    EXPECT_FALSE(log.Contains("SECRET-VALUE"));
    EXPECT_TRUE(store.Set("k", "v"));
    // A second store reads the file anew, which proves that the value reached the disk.
    EXPECT_EQ(FileSecretStore(path).Get("k"), "v");
}

TEST(LinuxSecretStore, WithoutASecretServiceFallsBackToTheFileWithOneWarning) {
    platform::testing::TempDirectory dir;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::string fallback = LinuxSecretStore::DefaultFallbackFile(dir.Path().string());
    EXPECT_EQ(fallback, dir / "private/secrets");
    EXPECT_EQ(fs::path(fallback).extension(), "");  // never served by extension
    platform::testing::LogCapture log;
    LinuxSecretStore store(fallback);
    EXPECT_FALSE(store.UsesSecretService());
    EXPECT_TRUE(store.Set("credentials:oauth:u1", kRecord));
    EXPECT_EQ(store.Get("credentials:oauth:u1"), kRecord);
    // The fallback is announced once, not for each of the calls above.
    EXPECT_EQ(log.Count(LogType::Warning), 1);
    EXPECT_FALSE(log.Contains("Bearer"));
    EXPECT_TRUE(fs::exists(fallback));
}

TEST(LibSecretStore, RoundTripWhenASecretServiceRuns) {
    if (!LibSecretStore::ServiceAvailable())
        GTEST_SKIP() << "no Secret Service on this machine";
    LibSecretStore store;
    // The process id keeps test runs at the same time from touching each other's entry in the
    // user's real secret store.
    std::string key = "lumaro-test:" + std::to_string(::getpid());
    ASSERT_TRUE(store.Set(key, kRecord));
    EXPECT_EQ(store.Get(key), kRecord);
    // Also cleans up, since this entry would otherwise outlive the test.
    EXPECT_TRUE(store.Delete(key));
    EXPECT_EQ(store.Get(key), std::nullopt);
}

}  // namespace
}  // namespace platform::linux_impl

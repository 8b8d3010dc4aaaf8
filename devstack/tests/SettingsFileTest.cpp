/*
 * Generates a settings file from the packaged template and reads it back with the ordinary
 * settings loader, checking that the local environment is replaced and the rest carried over.
 * Broken or missing templates must fail without leaving an output file. The tests share a fixture
 * that gives each its own temporary directory, deleted afterwards.
 */
#include "devstack/SettingsFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "foundation/Settings.h"

namespace Lumaro::DevStack {
namespace {

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id separates parallel runs of the binary, and the test name separates tests
        // within one run.
        dir = std::filesystem::temp_directory_path() /
              ("devstack-settings-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::filesystem::path dir;
};

TEST_F(SettingsFileTest, WrittenFileIsACompleteSettingsFileForTheLocalDevstack) {
    LocalSettings local;
    local.baseUrl = "http://127.0.0.1:45678";
    local.guestPassword = "11111111-2222-3333-4444-555555555555";
    local.portalAuthorization = "Basic cG9ydGFs";
    const std::string path = (dir / "settings.json").string();
    std::string error;
    ASSERT_TRUE(WriteSettingsFile(path, DefaultSettingsTemplate(), local, &error)) << error;

    Settings written, packaged;
    ASSERT_TRUE(Settings::LoadFromFile(path, written, error)) << error;
    // Loading the template itself gives the expected values, so the comparisons below hold
    // whatever the packaged file contains.
    ASSERT_TRUE(Settings::LoadFromFile(DefaultSettingsTemplate(), packaged, error)) << error;
    ASSERT_TRUE(written.hasLocal);
    EXPECT_EQ(written.local.baseUrl, local.baseUrl);
    EXPECT_EQ(written.local.services.dispatchUrl, "http://127.0.0.1:45678/dispatch/");
    EXPECT_EQ(written.local.accounts.authUrl,
              "http://127.0.0.1:45678/auth/realms/Users/protocol/openid-connect/");
    EXPECT_EQ(written.local.accounts.guestPassword, local.guestPassword);
    EXPECT_EQ(written.portalV2Authorization, "Basic cG9ydGFs");
    // What the devstack does not stand in for is the packaged file's.
    EXPECT_EQ(written.contentFilterAuthorization, packaged.contentFilterAuthorization);
    EXPECT_EQ(written.production.dispatchUrl, packaged.production.dispatchUrl);
    EXPECT_EQ(written.stagingAccounts.authUrl, packaged.stagingAccounts.authUrl);

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "it holds credentials";
}

TEST_F(SettingsFileTest, ABrokenTemplateWritesNothing) {
    const auto broken = dir / "broken.json";
    // The temporary stream closes at the end of this statement, so the truncated JSON is on disk
    // before it is read.
    std::ofstream(broken) << "{\"environments\": ";
    const auto target = dir / "out.json";
    std::string error;
    EXPECT_FALSE(WriteSettingsFile(target.string(), broken.string(), {}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(target));
    // Only the return value counts here, since error still holds the text of the first failure.
    EXPECT_FALSE(WriteSettingsFile(target.string(), (dir / "missing.json").string(), {}, &error));
    EXPECT_EQ(TemplateGuestPassword(broken.string()), "");
}

TEST_F(SettingsFileTest, TemplateGuestPasswordIsThePackagedLocalOne) {
    Settings packaged;
    std::string error;
    ASSERT_TRUE(Settings::LoadFromFile(DefaultSettingsTemplate(), packaged, error)) << error;
    EXPECT_EQ(TemplateGuestPassword(DefaultSettingsTemplate()), packaged.local.accounts.guestPassword);
}

}  // namespace
}  // namespace Lumaro::DevStack

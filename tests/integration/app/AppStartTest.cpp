// The app started headless on a data directory, as `lumaro --headless --env local` starts it
// against a devstack: what its log file says about the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "accounts/UserManager.h"
#include "app/App.h"
#include "devstack/Devstack.h"
#include "devstack/SettingsFile.h"
#include "platform/linux/SqlitePreferences.h"
#include "platform/testing/TempDirectory.h"

namespace Lumaro {
namespace {

namespace fs = std::filesystem;
using Client::Users::UserManager;
using platform::linux_impl::SqlitePreferences;

// Starts and stops the complete app on a temporary data directory and checks which device id its
// log header names. SetUp starts a devstack and writes a settings file pointing at it.
// StartAndReadDeviceIdLine then runs the app once and reads the newest log file, while
// StoredDeviceId opens the same preferences from outside. The data directory lasts for a whole
// test, so a second start sees what the first one stored.
class AppStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        DevStack::DevstackOptions options;
        options.runShow = false;
        mStack = std::make_unique<DevStack::Devstack>(options);
        std::string error;
        ASSERT_TRUE(mStack->Start(&error)) << error;
        ASSERT_TRUE(DevStack::WriteSettingsFile(mSettingsPath, DevStack::DefaultSettingsTemplate(),
                                                mStack->Local(), &error))
            << error;
    }

    // One start and stop of the app; the "Device ID: " line of the log file it wrote.
    std::string StartAndReadDeviceIdLine() {
        const auto before = LogFiles();
        App::AppOptions options;
        options.headless = true;
        options.dataDir = mDataDir.Path().string();
        options.settingsPath = mSettingsPath;
        options.environment = "local";
        options.runForSeconds = 0;
        {
            App::App app(options);
            EXPECT_TRUE(app.Initialise());
            EXPECT_EQ(app.Run(), 0);
        }
        const auto after = LogFiles();
        EXPECT_EQ(after.size(), before.size() + 1) << "one new log file per start";
        // The EXPECT above does not stop the function, and back() on an empty vector is undefined.
        if (after.empty())
            return {};
        // LogFiles sorts by age, so the last entry is the file this start wrote.
        std::ifstream in(after.back());
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("Device ID: ", 0) == 0)
                return line;
            // This line ends the header, and a device line further down would not count. The text
            // returned then cannot equal an expected line, so the comparison fails with a readable
            // message.
            if (line == "----")
                break;
        }
        return "(no Device ID line in the header)";
    }

    std::vector<fs::path> LogFiles() const {
        std::vector<fs::path> files;
        // Before the first start there may be no Logs folder. With an error code the iterator
        // yields nothing instead of throwing.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(mDataDir.Path() / "Logs", ec))
            files.push_back(entry.path());
        // Two quick starts can leave equal write times; the file name then decides, so the order
        // stays fixed.
        std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
            return fs::last_write_time(a) < fs::last_write_time(b) ||
                   (fs::last_write_time(a) == fs::last_write_time(b) && a.filename() < b.filename());
        });
        return files;
    }

    std::string StoredDeviceId() {
        // Opened only for this call, between runs of the app, so it reads what was really saved to
        // disk.
        SqlitePreferences prefs((mDataDir.Path() / SqlitePreferences::FILE_NAME).string());
        return prefs.GetString(UserManager::KEY_DEVICE_ID);
    }

    platform::testing::TempDirectory mDataDir;
    // The settings live in a folder of their own, which leaves the data directory empty for a true
    // first start.
    platform::testing::TempDirectory mSettingsDir;
    std::string mSettingsPath = (mSettingsDir.Path() / "settings.json").string();
    std::unique_ptr<DevStack::Devstack> mStack;
};

TEST_F(AppStartTest, FirstStartNamesTheNewDeviceInTheLogHeaderAndTheNextStartKeepsIt) {
    const std::string first = StartAndReadDeviceIdLine();
    const std::string id = StoredDeviceId();
    // A GUID in text form is 32 hex digits and 4 hyphens.
    ASSERT_EQ(id.size(), 36u) << "a GUID is made on the first start";
    EXPECT_EQ(first, "Device ID: " + id);
    EXPECT_EQ(StartAndReadDeviceIdLine(), "Device ID: " + id);
}

TEST_F(AppStartTest, FirstStartAfterTheLegacyLayoutNamesTheLegacyDevice) {
    const std::string legacy = "0f8fad5b-d9cb-469f-a165-70867728950e";
    {
        // Only the legacy key is written, and the inner block closes the database before the app
        // opens it.
        SqlitePreferences prefs((mDataDir.Path() / SqlitePreferences::FILE_NAME).string());
        prefs.SetString(UserManager::KEY_LEGACY_DEVICE_ID, legacy);
        prefs.Save();
    }
    EXPECT_EQ(StartAndReadDeviceIdLine(), "Device ID: " + legacy);
    // The legacy id has moved to the current key, not just been shown in the log.
    EXPECT_EQ(StoredDeviceId(), legacy);
}

}  // namespace
}  // namespace Lumaro

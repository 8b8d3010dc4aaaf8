/*
 * Runs AssetInstaller against a real data directory and checks what is left on disk when it
 * succeeds and when it refuses. Both tests are table driven: a row wipes the data directory,
 * plants a package in the web asset store and older files where the installer writes, runs the
 * installer, then reads the results back. The fixture supplies the store, the zip opener and the
 * helpers that plant and read files. Because the wipe comes first, no row depends on the one
 * before it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "assets/AssetInstaller.h"
#include "assets/tests/AssetTestSupport.h"
#include "platform/Files.h"
#include "platform/linux/LibZipArchive.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/TempDirectory.h"

namespace Lumaro::Client::Networking {
namespace {

namespace fs = std::filesystem;
using platform::LogType;
using platform::testing::LogCapture;
using Test::MakeZip;

class AssetInstallerTest : public ::testing::Test {
protected:
    // Stores a package in the web asset store as the downloader would.
    void Store(const std::string& uid, const std::string& name,
               const std::map<std::string, std::string>& entries) {
        const fs::path path = mStorage.WebAssetPath(uid, name);
        fs::create_directories(path.parent_path());
        MakeZip(path.string(), entries);
    }
    // The bytes begin with the zip local header signature but have no central directory, so the
    // file looks like an archive at its start and still cannot be opened as one.
    void StoreDamaged(const std::string& uid, const std::string& name) {
        const fs::path path = mStorage.WebAssetPath(uid, name);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << "PK\x03\x04 not a whole archive";
    }
    // A file that cannot be read gives a fixed marker text, so one string comparison covers both
    // content and absence. The tables use the same marker as an expected value.
    std::string Read(const fs::path& p) { return platform::Files::ReadAll(p.string()).value_or("<missing>"); }
    void Write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

    // Members are built in declaration order and the later ones rely on it: mData needs the
    // directory, mStorage needs mData and the clock, and mInstaller is handed mStorage and
    // mOpener.
    platform::testing::TempDirectory mDir;
    fs::path mData = mDir.Path() / "data";
    platform::testing::ManualClock mClock;
    Storage::LocalStorageController mStorage{mData.string(), mClock};
    platform::linux_impl::LibZipArchiveOpener mOpener;
    AssetInstaller mInstaller{mStorage, mOpener};
};

TEST_F(AssetInstallerTest, ATemplateFolderIsEitherTheWholeNewPackageOrLeftAsItWas) {
    const WebAssetInfo quiz{"q2", "The Quiz", "Quiz", "", "", "1.1"};
    struct Case {
        const char* name;
        bool cached;
        bool folderBefore;  // an earlier version is unpacked
        bool partialLeft;   // a killed run left its half-unpacked folder
        bool damaged;       // the stored package is not a whole archive
        bool installed;
        const char* index;  // the folder's index.html afterwards
    };
    const Case cases[] = {
        {"cached and present: kept", true, true, false, false, true, "old"},
        {"cached and absent: unpacked", true, false, false, false, true, "new"},
        {"new version: replaced whole", false, true, false, false, true, "new"},
        {"damaged: the earlier version stays", false, true, false, true, false, "old"},
        {"damaged and absent: nothing appears", false, false, false, true, false, "<missing>"},
        {"a killed run's leftover is dropped", true, false, true, false, true, "new"},
    };
    const fs::path folder = mData / "WebClient/games/quiz";
    const fs::path partial = mData / "WebClient/games/.quiz.partial";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // mStorage is rooted at mData, so the wipe takes the store and the unpacked folders
        // together. Without it the old index.html of the first row would still be there in the
        // second, whose folder must start absent.
        fs::remove_all(mData);
        if (c.damaged) {
            StoreDamaged(quiz.Uid, quiz.Name);
        } else {
            Store(quiz.Uid, quiz.Name, {{"index.html", "new"}, {"js/game.js", "js"}});
        }
        if (c.folderBefore) {
            Write(folder / "index.html", "old");
            // No package contains stale.js, so its absence after an install shows that the new
            // files were not merged into the earlier folder.
            Write(folder / "stale.js", "stale");
        }
        if (c.partialLeft)
            Write(partial / "index.html", "half");
        LogCapture log;
        EXPECT_EQ(mInstaller.InstallTemplate(quiz, c.cached), c.installed);
        EXPECT_EQ(Read(folder / "index.html"), c.index);
        if (std::string(c.index) == "new") {
            EXPECT_EQ(Read(folder / "js/game.js"), "js");
            EXPECT_FALSE(fs::exists(folder / "stale.js")) << "nothing of the earlier version is kept";
        }
        // Both working names are checked on every row, so a refused install has to tidy up just as
        // a successful one does.
        EXPECT_FALSE(fs::exists(partial));
        EXPECT_FALSE(fs::exists(mData / "WebClient/games/.quiz.old"));
    }
}

TEST_F(AssetInstallerTest, AWebClientConfigurationItCannotUseLeavesBothFilesAsTheyWere) {
    struct Case {
        const char* name;
        const char* config;  // nullptr: the package has none
        const char* error;
    };
    // 300 open brackets go past the 256 levels named in the expected error, so the depth limit has
    // to answer before the unclosed text is reported as a parse error. The table keeps only the
    // c_str() pointer, so this string must outlive it.
    const std::string deep(300, '[');
    const Case cases[] = {
        {"missing", nullptr, "AssetController: CopyWebClient error - "},
        {"not JSON",
         "{\"LOCALE_URL\": ", "AssetController: CopyWebClient error - [json.exception.parse_error"},
        {"not an object", "[1, 2]",
         "AssetController: CopyWebClient error - default-config.json is not a JSON object"},
        {"a key missing",
         R"({"LOCALE_URL": "", "TRANSLATIONS_URL": "", "CORAX_WEBVIEW": false, "CORAX_URL": ""})",
         "AssetController: CopyWebClient error - default-config.json has no USE_ORIENTATION_WARNING"},
        {"too deep", deep.c_str(),
         "AssetController: CopyWebClient error - JSON nested deeper than 256 levels refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(mData);
        std::map<std::string, std::string> entries{{"index.html", "client"}};
        // A null config leaves the entry out of the zip altogether, which is not the same as an
        // empty file. The check further down tests for the same null to expect an absent file.
        if (c.config)
            entries["default-config.json"] = c.config;
        Store("wc1", "WebClient", entries);
        Write(mData / "config/config.json", "previous");
        // Unpacking has to come first, since the configuration step works on the
        // default-config.json it puts in place. The two checks after it show that the unpack went
        // through, so the failure that follows belongs to ConfigureWebClient.
        mInstaller.InstallWebClient("wc1", "WebClient");
        EXPECT_EQ(Read(mData / "WebClient/index.html"), "client");
        EXPECT_TRUE(fs::is_directory(mData / "WebClient/games"));

        // Capture starts after the install, so the count of exactly one error covers
        // ConfigureWebClient alone.
        LogCapture log;
        EXPECT_FALSE(mInstaller.ConfigureWebClient("http://127.0.0.1:8393/"));
        EXPECT_EQ(Read(mData / "WebClient/default-config.json"), c.config ? c.config : "<missing>");
        EXPECT_EQ(Read(mData / "config/config.json"), "previous");
        EXPECT_TRUE(log.Contains(c.error));
        EXPECT_EQ(log.Count(LogType::Error), 1);
    }
}

}  // namespace
}  // namespace Lumaro::Client::Networking

// Files, paths, reachability and the zip reader.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/Files.h"
#include "platform/linux/LibZipArchive.h"
#include "platform/linux/LinuxPaths.h"
#include "platform/linux/LinuxReachability.h"
#include "platform/testing/TempDirectory.h"

namespace platform::linux_impl {
namespace {

namespace fs = std::filesystem;

TEST(Files, AtomicRewriteReplacesTheWholeFileAndLeavesNothingElse) {
    // The flushed writer and the one that does not wait for the disk replace files alike.
    for (auto* write : {&Files::WriteAllAtomic, &Files::WriteAllReplacing}) {
        // Each writer gets its own directory, so the entry count below sees just that writer's
        // leftovers.
        platform::testing::TempDirectory dir;
        std::string path = dir / "cache.dat";
        ASSERT_TRUE(write(path, std::string(10000, 'a'), nullptr, 0644));
        // The second text is far shorter than the first 10000 bytes, so overwriting in place
        // without truncation would leave old bytes behind "short". The mode differs too, which
        // shows that a rewrite takes the new permissions and does not keep those of the replaced
        // file.
        ASSERT_TRUE(write(path, "short", nullptr, 0600));
        EXPECT_EQ(Files::ReadAll(path), "short");
        struct stat st {};
        ::stat(path.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The default-constructed iterator is the end of the listing, so the distance is the
        // number of entries. One entry means that no temporary file stayed beside the target.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 1);

        std::string error;
        // The writer does not create absent parent folders; it fails and names the path in the
        // error.
        EXPECT_FALSE(write(dir / "no/such/dir/file", "x", &error, 0644));
        EXPECT_NE(error.find("no/such/dir"), std::string::npos);
        // An absent file gives no value at all, which keeps it apart from an empty file.
        EXPECT_EQ(Files::ReadAll(dir / "absent", &error), std::nullopt);
    }
}

TEST(Paths, DataDirectoryFromOptionElseXdgElseHome) {
    ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(ResolvePersistentDataPath("/given"), "/given");
    EXPECT_EQ(ResolvePersistentDataPath(""), "/xdg/data/lumaro");
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    // A relative XDG value is treated as if it were unset, so the path falls back to the one under
    // HOME.
    EXPECT_EQ(ResolvePersistentDataPath(""), "/home/someone/.local/share/lumaro");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(ResolvePersistentDataPath(""), "/home/someone/.local/share/lumaro");

    AppPaths paths = ResolveAppPaths("/given");
    EXPECT_EQ(paths.persistentDataPath, "/given");
    EXPECT_FALSE(paths.resourcesPath.empty());
    EXPECT_FALSE(ExecutableDirectory().empty());
}

TEST(Paths, CacheAndConfigurationFollowTheXdgRules) {
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_CACHE_HOME", "/xdg/cache", 1);
    // With a data directory given, the cache lives inside it and XDG_CACHE_HOME, though set, has
    // no say.
    EXPECT_EQ(ResolveCachePath("/given"), "/given/cache");
    EXPECT_EQ(ResolveCachePath(""), "/xdg/cache/lumaro");
    ::setenv("XDG_CACHE_HOME", "relative", 1);
    EXPECT_EQ(ResolveCachePath(""), "/home/someone/.cache/lumaro");
    ::unsetenv("XDG_CACHE_HOME");

    ::unsetenv("XDG_CONFIG_DIRS");
    EXPECT_EQ(XdgConfigDirectories(), std::vector<std::string>{"/etc/xdg"});
    ::setenv("XDG_CONFIG_DIRS", "/a::relative:/b/", 1);
    // The list splits at colons into "/a", an empty entry, "relative" and "/b/". Only the absolute
    // ones stay, in their order, and the trailing slash is kept as written.
    EXPECT_EQ(XdgConfigDirectories(), (std::vector<std::string>{"/a", "/b/"}));
    ::unsetenv("XDG_CONFIG_DIRS");
}

TEST(Paths, SettingsFromTheUserThenTheSystemThenThePackage) {
    platform::testing::TempDirectory dir;
    // Neither folder exists yet; they are created step by step below, so that each lookup finds
    // one more candidate than the last.
    const fs::path user = dir.Path() / "user", system = dir.Path() / "system";
    ::setenv("XDG_CONFIG_HOME", user.c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", ("/nowhere:" + system.string()).c_str(), 1);
    // With no user or system file, the packaged path is the last resort.
    EXPECT_EQ(ResolveSettingsPath("/packaged"), "/packaged/settings.json");
    fs::create_directories(system / "lumaro");
    ASSERT_TRUE(Files::WriteAllAtomic(system / "lumaro" / "settings.json", "{}"));
    EXPECT_EQ(ResolveSettingsPath("/packaged"), (system / "lumaro" / "settings.json").string());
    // A folder of that name is not a settings file.
    fs::create_directories(user / "lumaro" / "settings.json");
    EXPECT_EQ(ResolveSettingsPath("/packaged"), (system / "lumaro" / "settings.json").string());
    // The folder has to go first, because a file cannot be put in place of a directory.
    fs::remove(user / "lumaro" / "settings.json");
    ASSERT_TRUE(Files::WriteAllAtomic(user / "lumaro" / "settings.json", "{}"));
    EXPECT_EQ(ResolveSettingsPath("/packaged"), (user / "lumaro" / "settings.json").string());
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_CONFIG_DIRS");
}

TEST(Paths, TheBuildTreeIsUsedWhenNotInstalled) {
    // A test executable sits in the build tree, with no share/lumaro beside its bin folder.
    EXPECT_EQ(InstalledDataDirectory(), "");
    // With no installed data directory, the second argument comes back unchanged.
    EXPECT_EQ(PackagedPath("demo", "/build/demo"), "/build/demo");
    EXPECT_TRUE(fs::exists(fs::path(ResolveResourcesPath()) / "settings.json"));
}

TEST(Reachability, LoopbackServicesCountAsReachable) {
    LinuxReachability reachability;
    // Whether the machine has a network is unknown here, so the expectations compare with this
    // value and hold online and offline.
    bool interfaces = LinuxReachability::NonLoopbackInterfaceUp();
    EXPECT_EQ(reachability.IsInternetAvailable(), interfaces);
    // All named services are on this machine, so the answer is true even without a network. The
    // empty entry does not count as a remote service.
    reachability.SetServiceUrls({"http://127.0.0.1:4100/dispatch/", "http://localhost:4100/portal", ""});
    EXPECT_TRUE(reachability.IsInternetAvailable());
    // One service elsewhere is enough to make the answer depend on the interfaces again.
    reachability.SetServiceUrls({"http://127.0.0.1:4100/", "https://portal.example.com/"});
    EXPECT_EQ(reachability.IsInternetAvailable(), interfaces);
}

TEST(LibZipArchive, ReportsEntriesSymlinksAndCorruptData) {
    platform::testing::TempDirectory dir;
    std::string path = dir / "a.zip";
    std::string content(50000, 'q');
    {
        ZipWriter writer(path);
        ASSERT_TRUE(writer.AddFile("folder/data.txt", content)) << writer.Error();
        ASSERT_TRUE(writer.AddDirectory("empty/"));
        ASSERT_TRUE(writer.AddSymlink("link", "/etc/passwd"));
        ASSERT_TRUE(writer.Close()) << writer.Error();
    }
    LibZipArchiveOpener opener;
    std::string error;
    auto archive = opener.OpenFile(path, true, &error);
    ASSERT_TRUE(archive) << error;
    // Entries are numbered in the order they were added: file, directory, symlink.
    ASSERT_EQ(archive->EntryCount(), 3u);
    auto file = archive->Entry(0);
    EXPECT_EQ(file->name, "folder/data.txt");
    EXPECT_EQ(file->size, content.size());
    EXPECT_FALSE(file->isDirectory || file->isSymlink);
    EXPECT_TRUE(archive->Entry(1)->isDirectory);
    EXPECT_TRUE(archive->Entry(2)->isSymlink);
    auto reader = archive->Open(0);
    std::string read(content.size() + 10, '\0');
    size_t total = 0;
    int64_t n;
    while ((n = reader->Read(read.data() + total, 4096)) > 0)
        total += static_cast<size_t>(n);
    // Zero marks a proper end of the data, while a negative count would mean a failed read.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(read.substr(0, total), content);

    // Stored (uncompressed) data with one byte changed fails its CRC at the end.
    std::string stored = dir / "stored.zip";
    {
        ZipWriter writer(stored);
        ASSERT_TRUE(writer.AddFile("plain.txt", std::string(1000, 'p'), false));
        ASSERT_TRUE(writer.Close());
    }
    std::string bytes = *Files::ReadAll(stored);
    // Finding the whole run of 1000 letters in the archive proves that it was stored uncompressed,
    // and gives the place to damage.
    size_t at = bytes.find(std::string(1000, 'p'));
    ASSERT_NE(at, std::string::npos);
    // The length and the zip directory stay intact, so the archive still opens and the damage
    // shows only when the entry is read.
    bytes[at + 500] = 'X';
    auto damaged = opener.OpenBuffer(std::make_shared<const std::string>(bytes), true, &error);
    ASSERT_TRUE(damaged) << error;
    auto bad = damaged->Open(0);
    char buffer[4096];
    // Bytes may be handed out before the checksum can be compared, so the entry must be read until
    // the count is no longer positive.
    while ((n = bad->Read(buffer, sizeof buffer)) > 0) {
    }
    EXPECT_EQ(n, -1);
    EXPECT_FALSE(bad->Error().empty());

    // Data that is no archive at all is already refused on opening, with a null result and an
    // error text.
    EXPECT_EQ(opener.OpenBuffer(std::make_shared<const std::string>("not a zip"), true, &error), nullptr);
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace platform::linux_impl

/*
 * Checks the unpacking of zip archives from a file, a stream or a block of bytes, including a
 * variant that swaps a whole folder. UnZip examines the archive before it writes and reports
 * trouble through its result and the log. The stream and byte routes write entry by entry, hand an
 * error text to the caller and keep what was finished before the error. Archives are made on the
 * spot in a temporary directory, which also holds the target folder, so a test can see files that
 * land beside the target as well as in it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "assets/ZipUtility.h"
#include "platform/Files.h"
#include "platform/linux/LibZipArchive.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/TempDirectory.h"

namespace Lumaro::Client::Util {
namespace {

namespace fs = std::filesystem;
using platform::LogType;
using platform::linux_impl::LibZipArchiveOpener;
using platform::linux_impl::ZipWriter;

// One archive entry to write. For a link, `data` is the target path; for a directory it is
// ignored. The link flag is tested first, so it wins if both flags are set.
struct Entry {
    std::string name, data;
    bool symlink = false;
    bool directory = false;
};

class ZipUtilityTest : public ::testing::Test {
protected:
    // Builds an archive from the entries in the order given and returns its path. With `compress`
    // false the data is stored as it is, which lets a test find and damage it inside the archive.
    std::string MakeZip(const std::string& name, const std::vector<Entry>& entries, bool compress = true) {
        std::string path = mDir / name;
        ZipWriter writer(path);
        for (const auto& e : entries) {
            bool ok = e.symlink     ? writer.AddSymlink(e.name, e.data)
                      : e.directory ? writer.AddDirectory(e.name)
                                    : writer.AddFile(e.name, e.data, compress);
            EXPECT_TRUE(ok) << e.name << ": " << writer.Error();
        }
        // The archive has to be closed before anyone reads it, because a zip file's directory of
        // entries is written last.
        EXPECT_TRUE(writer.Close()) << writer.Error();
        return path;
    }
    // Every file below `folder`, as relative paths.
    std::set<std::string> Files(const fs::path& folder) {
        std::set<std::string> out;
        std::error_code ec;
        // With an error code, a missing folder gives an end iterator instead of an exception, so
        // the result is an empty set.
        for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
             ++it) {
            // is_directory follows links, so links are tested for first. A link to a folder is
            // therefore listed as an item of its own, and the iterator does not descend into it by
            // default.
            if (it->is_symlink() || !it->is_directory())
                out.insert(it->path().lexically_relative(folder).string());
        }
        return out;
    }
    std::string Out() const { return mDir / "out"; }

    platform::testing::TempDirectory mDir;
    // Must stay above mZip, which is built from it; members are initialised in the order of
    // declaration.
    LibZipArchiveOpener mOpener;
    ZipUtility mZip{mOpener};
    platform::testing::LogCapture mLog;
};

TEST_F(ZipUtilityTest, UnpacksEveryFileEntryExceptDsStore) {
    // "js/deep/" has no entry of its own, so unpacking must create missing parent folders. The
    // "._DS_Store" below __MACOSX is skipped just like the plain .DS_Store.
    std::string zip = MakeZip("web.zip", {{"index.html", "<html>"},
                                          {"css/", "", false, true},
                                          {"css/site.css", "body{}"},
                                          {".DS_Store", "junk"},
                                          {"__MACOSX/css/._DS_Store", "junk"},
                                          {"js/deep/app.js", std::string(100000, 'j')}});
    EXPECT_TRUE(mZip.UnZip(zip, Out()));
    EXPECT_EQ(Files(Out()), (std::set<std::string>{"index.html", "css/site.css", "js/deep/app.js"}));
    EXPECT_EQ(platform::Files::ReadAll(mDir / "out/js/deep/app.js"), std::string(100000, 'j'));
    EXPECT_EQ(mLog.Count(LogType::Log, "Unpacking zip file entry: css/site.css"), 1);
    EXPECT_EQ(mLog.Count(LogType::Log, "Unpacking zip file entry: .DS_Store"), 0);

    // Unpacking again overwrites what is there.
    std::string second = MakeZip("again.zip", {{"index.html", "<html>new"}});
    EXPECT_TRUE(mZip.UnZip(second, Out()));
    EXPECT_EQ(platform::Files::ReadAll(mDir / "out/index.html"), "<html>new");
}

TEST_F(ZipUtilityTest, ReplacingUnpackLeavesAWholePackageOrTheFolderAsItWas) {
    const std::string folder = mDir / "games/quiz";
    // The trailing slash must make no difference: later calls name the same folder without it.
    EXPECT_TRUE(
        mZip.UnZipReplacing(MakeZip("v1.zip", {{"index.html", "v1"}, {"old.js", "old"}}), folder + "/"));
    EXPECT_EQ(Files(folder), (std::set<std::string>{"index.html", "old.js"}));

    // A package that fails halfway (its second file would need its first as a folder) changes nothing.
    const std::string broken = MakeZip("broken.zip", {{"index.html", "v2"}, {"index.html/x.js", "x"}});
    EXPECT_FALSE(mZip.UnZipReplacing(broken, folder));
    EXPECT_EQ(platform::Files::ReadAll(folder + "/index.html"), "v1");
    // Listing the parent shows working files left next to the folder, as well as the files of v1
    // that must have survived.
    EXPECT_EQ(Files(mDir / "games"), (std::set<std::string>{"quiz/index.html", "quiz/old.js"}))
        << "nothing is left beside the folder";

    // What a run killed while unpacking or swapping leaves behind is cleared by the next unpack,
    // and a new version replaces the old one whole.
    fs::create_directories(mDir / "games/.quiz.partial");
    std::ofstream(mDir / "games/.quiz.partial/index.html") << "half";
    fs::create_directories(mDir / "games/.quiz.old");
    EXPECT_TRUE(mZip.UnZipReplacing(MakeZip("v3.zip", {{"index.html", "v3"}}), folder));
    // old.js from the first version is gone: this route replaces the whole folder, whereas UnZip
    // overwrites file by file and leaves other files in place.
    EXPECT_EQ(Files(mDir / "games"), (std::set<std::string>{"quiz/index.html"}));
    EXPECT_EQ(platform::Files::ReadAll(folder + "/index.html"), "v3");
}

TEST_F(ZipUtilityTest, DamagedArchiveUnpacksNothingAndWarns) {
    // Stored without compression, so that the run of 2000 b's appears unchanged in the archive
    // bytes.
    std::string good = MakeZip(
        "good.zip", {{"first.txt", std::string(2000, 'a')}, {"second.txt", std::string(2000, 'b')}}, false);
    std::string bytes = *platform::Files::ReadAll(good);
    struct Case {
        std::string name, bytes;
    };
    std::string flipped = bytes;
    flipped[flipped.find(std::string(2000, 'b')) + 1000] = 'X';  // the second entry's data: a CRC error
    // Half the file is cut away with the list of entries at its end, and the third case has no zip
    // structure at all.
    std::vector<Case> cases = {{"flipped.zip", flipped},
                               {"truncated.zip", bytes.substr(0, bytes.size() / 2)},
                               {"not-a-zip.zip", "PK but not really an archive"}};
    for (const Case& c : cases) {
        std::string path = mDir / c.name;
        std::ofstream(path, std::ios::binary) << c.bytes;
        EXPECT_FALSE(mZip.UnZip(path, Out())) << c.name;
        EXPECT_EQ(mLog.Count(LogType::Warning, "Zip file failed integrity check! " + path), 1) << c.name;
        // In the flipped archive first.txt is intact, but it must not appear either: the check
        // covers the whole archive before anything is written.
        EXPECT_TRUE(Files(Out()).empty()) << c.name << " wrote something";
    }
    // A missing file does nothing at all.
    EXPECT_FALSE(mZip.UnZip(mDir / "absent.zip", Out()));
    EXPECT_EQ(mLog.Count(LogType::Warning, "absent.zip"), 0);
}

TEST_F(ZipUtilityTest, EntriesThatWouldLeaveTheFolderAreNeverWritten) {
    // Lies outside the temporary directory, so the test removes it itself. The process id keeps
    // parallel runs from sharing the name.
    std::string rooted = "/tmp/lumaro-rooted-" + std::to_string(::getpid()) + ".txt";
    fs::create_directories(mDir / "outside");
    fs::create_directories(Out());
    // Links planted in the target folder beforehand.
    fs::create_directory_symlink(mDir / "outside", mDir / "out/planted-dir");
    // The target does not exist yet. Writing through this link would create it in "outside", which
    // is later expected to be empty.
    fs::create_symlink(mDir / "outside/target.txt", mDir / "out/planted-file");
    // Paths are judged by where they end up: "a/../../escape2.txt" enters a, returns to the target
    // and climbs one level above it, while "ok/../inside.txt" ends inside the target and is kept.
    // Absolute paths, drive letters, backslash steps, links and paths through planted links are
    // all refused.
    std::vector<Entry> entries = {{"../escape.txt", "x"},
                                  {"a/../../escape2.txt", "x"},
                                  {rooted, "x"},
                                  {"C:/windows.txt", "x"},
                                  {"dir\\..\\..\\backslash.txt", "x"},
                                  {"link", (mDir / "outside/linked.txt"), true},
                                  {"planted-dir/through.txt", "x"},
                                  {"planted-file", "x"},
                                  {"ok/../inside.txt", "kept"},
                                  {"safe.txt", "kept"}};
    // Both routes must leave the same files, but they report differently: the stream route
    // succeeds in spite of the skipped entries, while UnZip returns false.
    for (bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "stream" : "file");
        std::string zip = MakeZip(stream ? "s.zip" : "f.zip", entries);
        if (stream) {
            std::ifstream in(zip, std::ios::binary);
            std::string error;
            EXPECT_TRUE(mZip.UnzipFromStream(in, Out(), &error)) << error;
        } else {
            EXPECT_FALSE(mZip.UnZip(zip, Out()));  // not every entry was written
        }
        EXPECT_EQ(Files(Out()),
                  (std::set<std::string>{"inside.txt", "safe.txt", "planted-dir", "planted-file"}));
        EXPECT_TRUE(fs::is_empty(mDir / "outside"));
        EXPECT_FALSE(fs::exists(mDir / "escape.txt"));
        EXPECT_FALSE(fs::exists(mDir / "escape2.txt"));
        EXPECT_FALSE(fs::exists(rooted));
        EXPECT_TRUE(fs::is_symlink(mDir / "out/planted-file"));
        EXPECT_EQ(platform::Files::ReadAll(mDir / "out/inside.txt"), "kept");
        // Cleared so that the second round has to write both files itself.
        fs::remove(mDir / "out/inside.txt");
        fs::remove(mDir / "out/safe.txt");
    }
    fs::remove(rooted);
}

TEST_F(ZipUtilityTest, ArchiveBombIsStoppedByTheSizeLimit) {
    // The limit is 10 << 20 bytes, or 10 MiB. The 64 MiB of zeros exceed it although they pack
    // into less than 1 MiB, so the size of the archive file tells nothing about the unpacked size.
    ZipUtility limited(mOpener, 10 << 20);
    std::string bomb =
        MakeZip("bomb.zip", {{"small.txt", "fine"}, {"zeros.bin", std::string(64 << 20, '\0')}});
    EXPECT_LT(fs::file_size(bomb), 1u << 20);
    EXPECT_FALSE(limited.UnZip(bomb, Out()));
    EXPECT_EQ(mLog.Count(LogType::Error, "Zip file error! "), 1);
    EXPECT_TRUE(Files(Out()).empty());  // stopped before anything was written

    std::ifstream in(bomb, std::ios::binary);
    std::string error;
    EXPECT_FALSE(limited.UnzipFromStream(in, Out(), &error));
    EXPECT_NE(error.find("limit"), std::string::npos) << error;
    // Just the oversized entry is checked here, because the stream route may already have written
    // the small file that comes before it.
    EXPECT_FALSE(fs::exists(mDir / "out/zeros.bin"));
}

TEST_F(ZipUtilityTest, StreamCreatesDirectoriesAndPassesErrorsToTheCaller) {
    // An explicit directory entry creates its folder even if no file follows in it, as
    // "games/empty/" shows.
    std::string zip = MakeZip(
        "s.zip", {{"games/", "", false, true}, {"games/empty/", "", false, true}, {"games/a.txt", "A"}},
        false);
    std::string bytes = *platform::Files::ReadAll(zip);
    std::istringstream in(bytes);
    std::string error;
    ASSERT_TRUE(mZip.UnzipFromStream(in, Out(), &error)) << error;
    EXPECT_TRUE(fs::is_directory(mDir / "out/games/empty"));
    EXPECT_EQ(platform::Files::ReadAll(mDir / "out/games/a.txt"), "A");

    std::string damaged =
        MakeZip("d.zip", {{"one.txt", std::string(3000, '1')}, {"two.txt", std::string(3000, '2')}}, false);
    std::string damagedBytes = *platform::Files::ReadAll(damaged);
    // Changes one byte ten places into the second file's data and leaves the first file and the
    // headers intact, so the error appears after one.txt is complete.
    damagedBytes[damagedBytes.find(std::string(3000, '2')) + 10] = 'X';
    EXPECT_FALSE(mZip.UnzipFromBytes(std::make_shared<std::string>(damagedBytes), mDir / "out2", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(fs::exists(mDir / "out2/one.txt"));   // written before the error
    EXPECT_FALSE(fs::exists(mDir / "out2/two.txt"));  // never left half-written

    // Input without any zip structure fails with an error text and no exception.
    std::istringstream junk("not a zip at all");
    EXPECT_FALSE(mZip.UnzipFromStream(junk, mDir / "out3", &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace Lumaro::Client::Util

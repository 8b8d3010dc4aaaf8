/*
 * Tests the Log recorder from end to end: messages enter through platform::Debug and come out in a
 * viewer text held in memory and in a numbered file in a Logs folder. The fixture supplies a
 * temporary folder, a fixed clock and a fixed time zone, so file names and time stamps are known
 * in advance. Entries wait in a buffer until WriteToDisk, a move to the background or a buffer
 * past its threshold puts them on disk, so a test has to cause one of these before it reads the
 * file. The later tests cover threads, a deleted folder and the size limits.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Log.h"
#include "platform/Debug.h"
#include "platform/linux/LinuxDeviceInfo.h"
#include "platform/testing/ManualClock.h"

namespace Lumaro::Client {

// Logs from a named frame, so a test knows the first frame a call stack must show.
struct LogStackProbe {
    // Must not be inlined, or the first frame of the stack would be the test body. The struct also
    // stands outside the unnamed namespace, which would otherwise become part of the frame's name
    // and break the comparison with the expected text.
    [[gnu::noinline]] static void Emit(platform::LogType type, const std::string& message,
                                       const std::string& stack = {});
};
void LogStackProbe::Emit(platform::LogType type, const std::string& message, const std::string& stack) {
    platform::Debug::Write(type, message, stack);
    asm volatile("" ::: "memory");  // keeps this frame: no tail call
}

namespace {

namespace fs = std::filesystem;
using platform::LogType;

// 2024-03-21 23:30:00.250 UTC; local time is two hours ahead, so the file's date (UTC) and the
// entries' time stamps (local) fall on different days.
const auto kNow =
    std::chrono::system_clock::time_point{std::chrono::seconds{1711063800}} + std::chrono::milliseconds{250};
constexpr const char* kDate = "03-21-2024";
constexpr const char* kStamp = "2024-03-22 01:30:00.250";

// Binary mode keeps the line ends as they are, so sizes and contents compare byte for byte. A file
// that cannot be opened gives an empty string, not an error.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // POSIX counts the offset westwards, so "ABC-2" is a zone called ABC two hours ahead of
        // UTC. 23:30 on the 21st therefore becomes 01:30 on the 22nd. tzset makes the C library
        // pick up the change.
        setenv("TZ", "ABC-2", 1);
        tzset();
        std::string tmpl = (fs::temp_directory_path() / "lumaro-log-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs the string's own writable
        // buffer, and tmpl holds the real folder name afterwards.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Each call stands for one run of the app on the same folder. The device and the clock belong
    // to the fixture, so they outlive a recorder held by a test body, and TearDown deletes the
    // folder after that recorder is gone.
    std::unique_ptr<Log> Open(Log::Options options = {}) {
        return std::make_unique<Log>(dir.string(), "3.12.1", "42", "device-1", device, clock, options);
    }
    fs::path Logs() const { return dir / "Logs"; }
    // Creates log files whose last write lies `age` seconds in the past.
    void Existing(const std::vector<std::pair<std::string, int>>& files) {
        fs::create_directories(Logs());
        for (auto& [name, age] : files) {
            std::ofstream(Logs() / name) << "old";
            // Uses the real file clock, not the manual one, because the recorder's own file gets
            // its write time from the system. With ages of at least one second, the file written
            // during the test is the newest.
            fs::last_write_time(Logs() / name, fs::file_time_type::clock::now() - std::chrono::seconds(age));
        }
    }
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (auto& e : fs::directory_iterator(Logs()))
            names.insert(e.path().filename().string());
        return names;
    }

    fs::path dir;
    platform::linux_impl::LinuxDeviceInfo device;
    platform::testing::ManualClock clock{kNow};
};

TEST_F(LogTest, StartNumbersTheRunAndKeepsAtMostTenFiles) {
    auto numbered = [](int from, int to) {
        std::vector<std::pair<std::string, int>> files;
        // Higher numbers get smaller ages: file 1 is 99 seconds old and file 10 is 90. The lowest
        // number is thus the oldest file and the one expected to be deleted.
        for (int n = from; n <= to; ++n)
            files.push_back({std::to_string(n) + "--01-01-2024.log", 100 - n});
        return files;
    };
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int>> existing;
        int expectedNumber;
        std::string deleted;
    };
    // The expected numbers fit the larger of two values plus one: the count of .log files and the
    // number of the most recently written one. For 9--a.log and the newer 3--b.log that is 3 + 1 =
    // 4. In the last row the newest log has no number, so its three .log files give 4; counting
    // readme.txt as well would give 5.
    const std::vector<Case> cases = {
        {"no folder yet", {}, 1, ""},
        {"three", numbered(1, 3), 4, ""},
        {"ten: the oldest goes", numbered(1, 10), 11, "1--01-01-2024.log"},
        {"ten renumbered", numbered(5, 14), 15, "5--01-01-2024.log"},
        {"number above the count", {{"7--01-01-2024.log", 5}}, 8, ""},
        {"newest by write time, not by name", {{"9--a.log", 20}, {"3--b.log", 10}}, 4, ""},
        {"names without a number count but never crash",
         {{"1--a.log", 30}, {"notes.log", 10}, {"--x.log", 5}, {"readme.txt", 1}},
         4,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Logs());
        Existing(c.existing);
        // Existing creates the folder even for an empty list, so it is removed again to get a
        // start with no folder at all.
        if (c.existing.empty())
            fs::remove_all(Logs());
        std::set<std::string> before = fs::exists(Logs()) ? Names() : std::set<std::string>{};

        auto log = Open();
        std::string expected = std::to_string(c.expectedNumber) + "--" + kDate + ".log";
        EXPECT_EQ(log->FilePath(), (Logs() / expected).string());
        EXPECT_EQ(log->GetFolderPath(), Logs().string());
        // Going to the background writes the buffer out. Until then the new file does not exist,
        // and the folder comparison below would miss it.
        log->OnPause(true);
        EXPECT_EQ(ReadAll(log->FilePath()).rfind("App Version: 3.12.1\n", 0), 0u);

        std::set<std::string> after = before;
        if (!c.deleted.empty())
            after.erase(c.deleted);
        // With ten files present one goes and one comes, so the total stays at ten. With fewer,
        // nothing is deleted.
        after.insert(expected);
        EXPECT_EQ(Names(), after);
        auto files = log->GetFiles();
        ASSERT_FALSE(files.empty());
        EXPECT_EQ(files.back(), log->FilePath()) << "oldest write first";
        for (auto& f : files)
            EXPECT_TRUE(f.ends_with(".log")) << f;
    }
}

TEST_F(LogTest, ConsecutiveRunsMakeConsecutiveFiles) {
    for (int run = 1; run <= 2; ++run) {
        auto log = Open();
        // Without this write the first run would leave no file behind, and the second would find
        // nothing to count from.
        log->OnPause(true);
    }
    EXPECT_EQ(Names(), (std::set<std::string>{std::string("1--") + kDate + ".log",
                                              std::string("2--") + kDate + ".log"}));
}

TEST_F(LogTest, HeaderOpensBothBuffers) {
    platform::DeviceInfo info = device.Get();
    std::string header =
        "App Version: 3.12.1\nBuild Number: 42\nDevice ID: device-1\nDevice Model: " + info.model +
        "\nDevice Name: " + info.name + "\nDevice OS: " + info.operatingSystem +
        "\nGraphics Device Name: " + info.graphicsDeviceName +
        "\nGraphics Device Vendor: " + info.graphicsDeviceVendor +
        "\nGraphics Device Version: " + info.graphicsDeviceVersion + "\nTimezone: ABC\n----\n";
    // Nothing has been logged yet, so the viewer text and the file must both equal the header
    // exactly, with no time stamp on it.
    auto log = Open();
    EXPECT_EQ(log->Stream(), header);
    log->WriteToDisk();
    EXPECT_EQ(ReadAll(log->FilePath()), header);
    EXPECT_EQ(log->FileBufferPosition(), 0u);
}

TEST_F(LogTest, EntriesStartInColumnTwelveWithTimeStampsMarksAndStacks) {
    const std::string probeFrame = "at Lumaro::Client::LogStackProbe.Emit\n";
    // One row for each kind of entry. Own means a stack taken by the recorder itself, which it
    // does for errors and asserts, and for plain messages once everything is switched on. Given
    // means the stack passed in with the message is used instead.
    struct Case {
        LogType type;
        const char* message;
        std::string givenStack;
        bool everything;
        const char* kindColumn;  // the first 11 characters
        const char* mark;        // "" for none
        enum { None, Given, Own } stack;
    };
    const std::vector<Case> cases = {
        {LogType::Log, "plain", "", false, "LOG        ", "", Case::None},
        {LogType::Warning, "careful", "", false, "WARNING    ", Log::mHtmlYellow, Case::None},
        {LogType::Error, "bad", "", false, "ERROR      ", Log::mHtmlRed, Case::Own},
        {LogType::Assert, "broken", "", false, "ASSERT     ", Log::mHtmlRed, Case::Own},
        {LogType::Exception, "boom", "at Game.Throw\nat Game.Update", false, "EXCEPTION  ", Log::mHtmlRed,
         Case::Given},
        {LogType::Log, "traced", "", true, "LOG        ", "", Case::Own},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto log = Open();
        log->SetStackTraceEverything(c.everything);
        std::vector<std::string> received;
        auto sub = Log::LogReceived([&](const std::string& e) { received.push_back(e); });
        // The viewer already holds the header, so the entry under test is whatever follows this
        // position.
        size_t viewerStart = log->Stream().size();
        log->WriteToDisk();  // leave only this entry in the file buffer

        LogStackProbe::Emit(c.type, c.message, c.givenStack);
        log->WriteToDisk();
        std::string file = ReadAll(log->FilePath());
        // The offset of 5 is the length of the header's closing line "----" with its line end, so
        // the text starts at the first entry.
        std::string written = file.substr(file.find("----\n") + 5);
        std::string viewer = log->Stream().substr(viewerStart);

        std::string head = std::string(c.kindColumn) + c.message + "\n";
        ASSERT_EQ(written.rfind(std::string(kStamp) + "  " + head, 0), 0u) << written;
        // Drops the time stamp and the two spaces after it. What remains has the form of a viewer
        // entry without its colour mark, which allows the comparison further down.
        std::string entry = written.substr(strlen(kStamp) + 2);
        ASSERT_TRUE(entry.ends_with("\n"));
        entry.pop_back();  // the line end after each file entry
        std::string stack = entry.substr(head.size());
        switch (c.stack) {
            case Case::None:
                EXPECT_EQ(stack, "");
                break;
            case Case::Given:
                EXPECT_EQ(stack, c.givenStack + "\n");
                break;
            case Case::Own:
                EXPECT_EQ(stack.rfind(probeFrame, 0), 0u) << "the recorder's own frames are skipped:\n"
                                                          << stack;
                EXPECT_TRUE(stack.ends_with("\n\n")) << "an empty line closes the listing";
                // A frame of platform::Debug would contain this word, so its absence shows that
                // the logging functions themselves are cut from the listing.
                EXPECT_EQ(stack.find("Debug"), std::string::npos) << stack;
                break;
        }
        // The viewer text is the file entry without its stamp, wrapped in the colour mark and its
        // closing tag where there is one. The line end comes after the closing tag. Subscribers
        // must receive exactly the same text, once.
        std::string expectedViewer =
            *c.mark ? std::string(c.mark) + entry + Log::mHtmlClose + "\n" : entry + "\n";
        EXPECT_EQ(viewer, expectedViewer);
        EXPECT_EQ(received, std::vector<std::string>{expectedViewer});
        EXPECT_EQ(viewer.find(kStamp), std::string::npos) << "no time stamps in the viewer";
        sub.Reset();
        platform::Debug::Log("after");
        EXPECT_EQ(received.size(), 1u) << "an ended subscription receives nothing";
    }
}

TEST_F(LogTest, FileBufferIsWrittenOutOnlyOncePastTheThreshold) {
    auto log = Open();
    // A plain entry takes 23 (stamp) + 2 + 11 (kind column) + message + 2 line ends.
    auto entrySize = [](size_t message) { return 38 + message; };
    const std::string chunk(1000, 'm');
    // Stops while there is still room for an entry with an empty message, 38 bytes. Without that
    // reserve the subtraction below could go under zero and, being unsigned, ask for a huge
    // string.
    while (log->FileBufferPosition() + entrySize(chunk.size()) + entrySize(0) <= Log::FlushThreshold) {
        platform::Debug::Log(chunk);
    }
    // The message length is the remaining space less the 38 fixed bytes, so this entry ends
    // exactly on the threshold.
    platform::Debug::Log(std::string(Log::FlushThreshold - log->FileBufferPosition() - entrySize(0), 'f'));
    ASSERT_EQ(log->FileBufferPosition(), Log::FlushThreshold);

    platform::Debug::Log("x");  // at the threshold, not past it: still buffered
    EXPECT_FALSE(fs::exists(log->FilePath()));
    size_t full = log->FileBufferPosition();
    EXPECT_EQ(full, Log::FlushThreshold + entrySize(1));

    // The size is checked before an entry is added. "y" finds the buffer past the threshold, so
    // everything up to and including "x" goes to disk and "y" starts the emptied buffer.
    platform::Debug::Log("y");
    EXPECT_EQ(fs::file_size(log->FilePath()), full);
    EXPECT_EQ(log->FileBufferPosition(), entrySize(1));
    EXPECT_TRUE(ReadAll(log->FilePath()).ends_with("LOG        x\n\n"));
}

TEST_F(LogTest, BackgroundPutsEveryEntryOnDiskAndAKilledAppLosesTheRest) {
    std::string path;
    {
        auto log = Open();
        path = log->FilePath();
        for (const char* m : {"one", "two", "three"})
            platform::Debug::Log(m);
        EXPECT_FALSE(fs::exists(path));
        // The recorder logs its own background message first and writes afterwards, so that
        // message is expected in the file along with the three entries.
        log->OnPause(true);
        std::string file = ReadAll(path);
        for (const char* m : {"LOG        one\n", "LOG        two\n", "LOG        three\n",
                              "LOG        Log: Application has moved to background.\n"}) {
            EXPECT_NE(file.find(m), std::string::npos) << m;
        }
        EXPECT_EQ(log->FileBufferPosition(), 0u);

        log->OnPause(false);
        EXPECT_NE(log->Stream().find("LOG        Log: Application has moved to foreground.\n"),
                  std::string::npos);
        // Still in the buffer when the block ends. Destroying the recorder does not write it out,
        // so the file must not contain it.
        platform::Debug::Log("never written");
    }
    // The recorder's handler has to be detached by now; a message sent to a destroyed object would
    // be undefined behaviour.
    platform::Debug::Log("after the recorder is gone");
    EXPECT_EQ(ReadAll(path).find("never written"), std::string::npos);
}

TEST_F(LogTest, DeletedFolderIsMadeAgainOnTheNextWrite) {
    auto log = Open();
    platform::Debug::Log("before");
    log->WriteToDisk();
    // Removes the parent folder along with Logs, so the next write has to create both levels again
    // before it can open the file.
    fs::remove_all(dir);  // the app's data cleared under the running recorder
    platform::Debug::Log("after");
    log->WriteToDisk();
    const std::string file = ReadAll(log->FilePath());
    EXPECT_NE(file.find("LOG        after\n"), std::string::npos);
    EXPECT_EQ(log->FileBufferPosition(), 0u);
}

TEST_F(LogTest, MessagesFromManyThreadsStayWhole) {
    auto log = Open();
    constexpr int kThreads = 4, kEach = 400;
    const std::string padding(60, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Mixing two kinds of entry checks that the kind column also stays with its own
                // message. Neither kind carries a stack, so each entry is one line of text and one
                // empty line.
                if (i % 2) {
                    platform::Debug::Log("T" + std::to_string(t) + " #" + std::to_string(i) + " " + padding);
                } else {
                    platform::Debug::LogWarning("T" + std::to_string(t) + " #" + std::to_string(i) + " " +
                                                padding);
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // Runs after all threads have been joined, so no entry can still be on its way when the rest
    // of the buffer is written.
    log->WriteToDisk();

    // Over 64000 bytes, so the buffer was written out several times on the logging threads.
    std::string file = ReadAll(log->FilePath());
    // The 1600 entries take 104 to 106 bytes each, 169160 in all. This guards the test itself:
    // with a file that fits in one buffer, writing out under contention would not be exercised.
    ASSERT_GT(file.size(), 2 * Log::mStreamSize);
    std::istringstream lines(file.substr(file.find("----\n") + 5));
    const std::regex entry(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  (LOG        |WARNING    )T(\d) #(\d+) p{60})");
    std::vector<int> next(kThreads, 0);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        std::smatch m;
        // regex_match has to cover the whole line, so two messages mixed into each other, or a
        // stamp in the wrong place, fail here.
        ASSERT_TRUE(std::regex_match(line, m, entry)) << line;
        int t = std::stoi(m[2]), i = std::stoi(m[3]);
        // The counter moves on by one for each entry of a thread, so a lost, repeated or swapped
        // entry shows up as a mismatch.
        EXPECT_EQ(i, next[t]++) << "each thread's entries keep their order";
        ++count;
    }
    EXPECT_EQ(count, kThreads * kEach);
}

TEST_F(LogTest, AFloodKeepsTheViewerAndTheFileWithinTheirLimitsAndCountsWhatWasLeftOut) {
    Log::Options options;
    // Both limits are far below what the loop logs. A file entry takes about 250 bytes, so 65536
    // bytes hold roughly 260 of the 2000 entries, which puts the number left out well above the
    // 1000 expected below.
    options.MaxViewerBytes = 16 * 1024;
    options.MaxFileBytes = 64 * 1024;
    auto log = Open(options);
    const std::string filler(200, 'f');
    const int count = 2000;  // about 450 KB of entries
    for (int i = 0; i < count; ++i)
        platform::Debug::Log("flood #" + std::to_string(i) + " " + filler);
    log->WriteToDisk();

    const std::string viewer = log->Stream();
    // The viewer may pass its limit by up to 1024 bytes. It drops old entries to make room for new
    // ones, while the file keeps its first entries and turns later ones away.
    EXPECT_LE(viewer.size(), options.MaxViewerBytes + 1024);
    EXPECT_EQ(viewer.rfind("App Version: 3.12.1\n", 0), 0u) << "the header stays";
    EXPECT_NE(viewer.find("flood #" + std::to_string(count - 1) + " "), std::string::npos)
        << "the newest stays";
    EXPECT_EQ(viewer.find("flood #0 "), std::string::npos) << "the oldest went";

    const std::string file = ReadAll(log->FilePath());
    // No tolerance here: the header and both warnings have to fit within the limit too, so room
    // for them must be kept free.
    EXPECT_LE(file.size(), options.MaxFileBytes);
    EXPECT_NE(file.find("flood #0 "), std::string::npos) << "the file keeps the first entries";
    const uint64_t left = log->EntriesOverFileLimit();
    EXPECT_GT(left, 1000u);
    EXPECT_NE(file.find("WARNING    Log: this file reached its limit of 65536 bytes"), std::string::npos);
    EXPECT_NE(file.find("WARNING    Log: " + std::to_string(left) + " entries ("), std::string::npos)
        << "nothing is lost silently";
    // Every flood entry is either in the file or in the count.
    size_t written = 0;
    for (size_t at = file.find("flood #"); at != std::string::npos; at = file.find("flood #", at + 1))
        ++written;
    // Catches an entry that is dropped without being counted as well as one that is both written
    // and counted.
    EXPECT_EQ(written + left, static_cast<size_t>(count));

    // The count of later entries follows with the next write.
    platform::Debug::Log("after " + filler);
    log->WriteToDisk();
    EXPECT_NE(ReadAll(log->FilePath()).find("WARNING    Log: " + std::to_string(left + 1) + " entries ("),
              std::string::npos);
}

}  // namespace
}  // namespace Lumaro::Client

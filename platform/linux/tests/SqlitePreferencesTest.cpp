/*
 * Checks the SQLite preference store against real files: typed values across reopening, the move
 * to WAL, damaged and uncreatable files, a writer killed mid-loop, and several threads on one
 * object. The usual pattern is to write through one store object, then open another on the same
 * path and read back. Some tests go below the store and inspect the file header or the "-wal"
 * file, or write the file themselves before the store opens it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/linux/SqlitePreferences.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/TempDirectory.h"

namespace platform::linux_impl {
namespace {

// The framework builds a new fixture object for each test, so each one starts with its own
// directory and no store file.
class SqlitePreferencesTest : public ::testing::Test {
protected:
    std::string Path() const { return mDir / SqlitePreferences::FILE_NAME; }
    platform::testing::TempDirectory mDir;
};

TEST_F(SqlitePreferencesTest, ValuesSurviveReopening) {
    // Used as a key below: if it were pasted into SQL text, the quote would end the literal and
    // the rest would run as a statement. It survives only when keys are passed as data.
    const std::string hostile = "x'); DROP TABLE preferences; --";
    {
        SqlitePreferences prefs(Path());
        ASSERT_TRUE(prefs.IsOpen());
        prefs.SetString("users:deviceId", "0f8fad5b-d9cb-469f-a165-70867728950e");
        prefs.SetInt("NickNameId", -42);
        // The value mixes a two-byte UTF-8 character, a newline and double quotes, which must come
        // back byte for byte.
        prefs.SetString(hostile, "caf\xC3\xA9\n\"quoted\"");
        prefs.SetString("empty", "");
        prefs.SetInt("replaced", 1);
        // Overwriting with the other type must replace the integer, not leave both kinds stored
        // under one key.
        prefs.SetString("replaced", "now text");
        prefs.SetInt("gone", 7);
        prefs.DeleteKey("gone");
        prefs.Save();
    }
    SqlitePreferences prefs(Path());
    EXPECT_EQ(prefs.GetString("users:deviceId"), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(prefs.GetInt("NickNameId"), -42);
    EXPECT_EQ(prefs.GetString(hostile), "caf\xC3\xA9\n\"quoted\"");
    EXPECT_TRUE(prefs.HasKey("empty"));
    // A stored empty string counts as present, so the default must not be returned for it.
    EXPECT_EQ(prefs.GetString("empty", "default"), "");
    EXPECT_EQ(prefs.GetString("replaced"), "now text");
    EXPECT_FALSE(prefs.HasKey("gone"));
    // A value of the other kind reads as the default.
    EXPECT_EQ(prefs.GetInt("replaced", 5), 5);
    EXPECT_EQ(prefs.GetString("NickNameId", "none"), "none");

    prefs.DeleteAll();
    // The first object is still open and Save was not called after DeleteAll, so the deletion must
    // already be visible to a second connection.
    SqlitePreferences reopened(Path());
    EXPECT_FALSE(reopened.HasKey("users:deviceId"));
    EXPECT_FALSE(reopened.HasKey(hostile));
}

// Byte 18 of a SQLite file: 1 for a rollback journal, 2 for WAL.
int FileFormatVersion(const std::string& path) {
    // If the file cannot be opened or is too short, the zeroed buffer makes the result 0, which
    // matches neither expected version.
    std::ifstream in(path, std::ios::binary);
    char header[20] = {};
    in.read(header, sizeof header);
    return header[18];
}

TEST_F(SqlitePreferencesTest, NewAndOlderStoresBothEndInWalWithTheirValues) {
    {
        SqlitePreferences fresh(Path());
        fresh.SetInt("first", 1);
        fresh.Save();
    }
    EXPECT_EQ(FileFormatVersion(Path()), 2);
    EXPECT_EQ(SqlitePreferences(Path()).GetInt("first"), 1);

    // A store written with a rollback journal moves to WAL and keeps what it holds.
    const std::string older = mDir / "older.sqlite";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(older.c_str(), &db), SQLITE_OK);
    // Builds the table by hand through the SQLite API, without setting a journal mode, so the file
    // begins with the library's default rollback journal.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE preferences (key TEXT PRIMARY KEY NOT NULL, value NOT NULL) "
                           "WITHOUT ROWID; INSERT INTO preferences VALUES ('kept', 7);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closed first, so that the store is the only connection when it changes the journal mode.
    sqlite3_close(db);
    // Confirms the starting state; without it the WAL check at the end could pass on a file that
    // was in WAL from the start.
    ASSERT_EQ(FileFormatVersion(older), 1);
    SqlitePreferences prefs(older);
    EXPECT_EQ(prefs.GetInt("kept"), 7);
    EXPECT_EQ(FileFormatVersion(older), 2);
}

TEST_F(SqlitePreferencesTest, ClosingLeavesTheCommitsInTheLogForTheNextOpen) {
    {
        SqlitePreferences prefs(Path());
        prefs.SetInt("saved", 1);
        prefs.Save();
        // No Save follows this call, so the value must reach the disk by the setter itself or by
        // the destructor.
        prefs.SetString("set after the save", "kept");
    }
    // No checkpoint at close: the log still holds the commits.
    std::error_code ec;
    EXPECT_GT(std::filesystem::file_size(Path() + "-wal", ec), 0u);
    SqlitePreferences prefs(Path());
    EXPECT_EQ(prefs.GetInt("saved"), 1);
    EXPECT_EQ(prefs.GetString("set after the save"), "kept");
}

TEST_F(SqlitePreferencesTest, ADamagedFileIsSetAsideAndANewStoreBegins) {
    // The temporary stream is closed at the end of the statement, so all 4096 bytes are on file
    // before the store opens it. They do not begin with the SQLite header text, so the library
    // rejects them as a database.
    std::ofstream(Path(), std::ios::binary) << std::string(4096, 'Z');
    // Must exist before the store, because the message it counts is logged during construction.
    platform::testing::LogCapture log;
    SqlitePreferences prefs(Path());
    EXPECT_TRUE(prefs.IsOpen());
    EXPECT_EQ(log.Count(LogType::Error, "cannot read the preference store"), 1);
    EXPECT_TRUE(std::filesystem::exists(Path() + ".damaged"));
    prefs.SetInt("after", 1);
    prefs.Save();
    // Read through a second object, which shows that the replacement store really writes to the
    // original path.
    EXPECT_EQ(SqlitePreferences(Path()).GetInt("after"), 1);
}

TEST_F(SqlitePreferencesTest, AStoreThatCannotBeCreatedKeepsValuesInMemory) {
    platform::testing::LogCapture log;
    SqlitePreferences prefs(mDir / "missing-folder/prefs.sqlite");
    EXPECT_FALSE(prefs.IsOpen());
    EXPECT_EQ(log.Count(LogType::Error, "cannot create the preference store"), 1);
    // The two failures have separate messages: a store that could not be created must not also be
    // reported as unreadable.
    EXPECT_EQ(log.Count(LogType::Error, "cannot read the preference store"), 0);
    prefs.SetString("k", "v");
    prefs.Save();
    EXPECT_EQ(prefs.GetString("k"), "v");
}

// A writer killed with SIGKILL at random moments, again and again: the store always opens and holds
// every value the writer had saved before it died.
TEST_F(SqlitePreferencesTest, KilledWriterNeverLosesASavedValue) {
    // The fixed seed repeats the same series of delays on every run, though where each kill lands
    // still depends on scheduling.
    std::mt19937 random(12345);
    std::vector<int> lastSaved;  // per round: the highest index the writer reported as saved
    auto key = [](int round, int i) { return "r" + std::to_string(round) + ":" + std::to_string(i); };
    for (int round = 0; round < 12; ++round) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(pipeFds[0]);
            SqlitePreferences prefs(Path());
            // The limit is only a ceiling. A writer that got through it would exit normally and
            // fail the WIFSIGNALED check.
            for (int i = 0; i < 1000000; ++i) {
                prefs.SetInt(key(round, i), i);
                // Text lengths run from 0 to 299 and start over, so the kill can hit commits of
                // different sizes.
                prefs.SetString(key(round, i) + ":text", std::string(static_cast<size_t>(i % 300), 'v'));
                prefs.Save();
                // The index is reported only after Save returns. A kill between the two leaves a
                // saved value unreported, which is harmless; the reverse order would make the test
                // demand values that were never saved.
                if (::write(pipeFds[1], &i, sizeof i) != sizeof i)
                    ::_exit(2);
            }
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        // Once the writer is under way, kill it at a random moment of its loop.
        int last = -1, value;
        // Blocks until the first index arrives, so the delay starts after at least one save. If
        // the writer ends early, the read returns no data and last stays -1.
        if (::read(pipeFds[0], &value, sizeof value) == sizeof value)
            last = value;
        // The remainder is 0 to 39, giving a delay of 5 to 44 milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 40));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        // Data already in the pipe outlives the writer. With the parent's write end closed and the
        // child dead, the loop stops at end of file, and last holds the final reported index.
        while (::read(pipeFds[0], &value, sizeof value) == sizeof value)
            last = value;
        ::close(pipeFds[0]);
        lastSaved.push_back(last);

        // Destroyed at the end of the round, before the next fork, because a SQLite connection
        // must not be carried into a child process.
        SqlitePreferences prefs(Path());
        ASSERT_TRUE(prefs.IsOpen()) << "round " << round;
        // Earlier rounds are checked again too: after round 2 the keys of r0, r1 and r2 must all
        // be there, so a later recovery may not damage older data.
        for (int r = 0; r <= round; ++r) {
            for (int i = 0; i <= lastSaved[r]; ++i) {
                // Saved indexes start at 0, so the default of -1 cannot be mistaken for a stored
                // value.
                ASSERT_EQ(prefs.GetInt(key(r, i), -1), i) << key(r, i) << " lost after round " << round;
                ASSERT_EQ(prefs.GetString(key(r, i) + ":text").size(), static_cast<size_t>(i % 300))
                    << key(r, i);
            }
        }
    }
    for (int last : lastSaved)
        EXPECT_GE(last, 0);  // every writer got to save before it died
    // Recovery after a kill must work on the store itself; setting it aside as damaged and
    // starting afresh would lose values.
    EXPECT_FALSE(std::filesystem::exists(Path() + ".damaged"));
}

TEST_F(SqlitePreferencesTest, ConcurrentWritersAndReadersKeepEveryValue) {
    SqlitePreferences prefs(Path());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop variable changes while threads
        // run. The store is captured by reference and outlives them, since they are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                prefs.SetInt("t" + std::to_string(t) + ":" + std::to_string(i), i);
                // The result is ignored; the call is there to mix reads with the other threads'
                // writes.
                prefs.GetInt("t0:0");
            }
        });
    }
    for (auto& th : threads)
        th.join();
    prefs.Save();
    SqlitePreferences reopened(Path());
    for (int t = 0; t < 4; ++t) {
        // Each thread wrote under its own prefix, so all 4 × 200 = 800 values must be present,
        // with no overwriting between threads.
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(reopened.GetInt("t" + std::to_string(t) + ":" + std::to_string(i), -1), i);
    }
}

}  // namespace
}  // namespace platform::linux_impl

/*
 * Exercises a SQLite-backed queue through its public calls: order and ids across a reopen, the
 * size bound, survival of a killed process, and the fallback when the file cannot be opened. Each
 * test makes its own temporary directory. Persistence is checked by opening a second queue object
 * on the same path and comparing what it peeks with what the first one appended.
 */
#include "platform/linux/SqliteDurableQueue.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/testing/TempDirectory.h"

namespace platform::linux_impl {
namespace {

using platform::testing::TempDirectory;

// Reads through Peek, which leaves the records in place, so a test can call it repeatedly. The
// limit of 1000 is above what any caller here stores.
std::vector<std::string> Payloads(const IDurableQueue& queue) {
    std::vector<std::string> out;
    for (const auto& record : queue.Peek(1000))
        out.push_back(record.payload);
    return out;
}

TEST(SqliteDurableQueueTest, KeepsOrderAcrossReopeningAndRemovesOnlyWhatItIsTold) {
    TempDirectory dir;
    // Declared outside the block because the ids are needed again after the first queue object is
    // destroyed.
    std::vector<int64_t> ids;
    {
        SqliteDurableQueue queue(dir / "q.sqlite", 10);
        ASSERT_TRUE(queue.IsOpen());
        for (const char* payload : {"a", "b", "c", "d"})
            ids.push_back(queue.Append(payload).id);
        EXPECT_TRUE(ids[0] < ids[1] && ids[1] < ids[2] && ids[2] < ids[3]);
        // An id that matches no record must be ignored: of the two ids given only "b" exists, so
        // four records become three.
        queue.Remove({ids[1], 99999});
        EXPECT_EQ(queue.Count(), 3u);
    }
    SqliteDurableQueue reopened(dir / "q.sqlite", 10);
    EXPECT_EQ(reopened.Count(), 3u);
    EXPECT_EQ(Payloads(reopened), (std::vector<std::string>{"a", "c", "d"}));
    ASSERT_EQ(reopened.Peek(2).size(), 2u);
    // Ids are never handed out twice, even after the newest record was removed.
    reopened.Remove({ids[3]});
    // The newest record is gone by now, so an id computed as the highest remaining one plus one
    // would repeat ids[3] and fail here.
    EXPECT_GT(reopened.Append("e").id, ids[3]);
}

TEST(SqliteDurableQueueTest, BoundDropsTheOldestAndSaysHowMany) {
    TempDirectory dir;
    SqliteDurableQueue queue(dir / "q.sqlite", 3);
    for (const char* payload : {"1", "2", "3"})
        EXPECT_EQ(queue.Append(payload).dropped, 0);
    EXPECT_EQ(queue.Append("4").dropped, 1);
    EXPECT_EQ(queue.Append("5").dropped, 1);
    EXPECT_EQ(Payloads(queue), (std::vector<std::string>{"3", "4", "5"}));
    // A bound lowered between runs trims the queue on the next append.
    SqliteDurableQueue smaller(dir / "q.sqlite", 1);
    // The file holds "3", "4" and "5"; adding "6" makes four, and a bound of 1 drops three.
    EXPECT_EQ(smaller.Append("6").dropped, 3);
    EXPECT_EQ(Payloads(smaller), std::vector<std::string>{"6"});
}

TEST(SqliteDurableQueueTest, RecordsSurviveAKillRightAfterAppend) {
    TempDirectory dir;
    const std::string path = dir / "q.sqlite";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child builds its own queue after the fork, so no open database connection is carried
    // from one process into the other.
    if (child == 0) {
        SqliteDurableQueue queue(path, 1000);
        for (int i = 0; i < 200; ++i)
            queue.Append("record " + std::to_string(i));
        // SIGKILL cannot be caught and runs no destructors, so the records must already be durable
        // when Append returns. The _exit is reached only if raise fails, and the parent's
        // WIFSIGNALED check then reports it.
        raise(SIGKILL);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    SqliteDurableQueue queue(path, 1000);
    // This has to be an ASSERT: front() and back() below are undefined on an empty result.
    ASSERT_EQ(queue.Count(), 200u);
    EXPECT_EQ(queue.Peek(1).front().payload, "record 0");
    EXPECT_EQ(queue.Peek(200).back().payload, "record 199");
}

TEST(SqliteDurableQueueTest, AnUnusableFileLeavesTheQueueInMemory) {
    TempDirectory dir;
    // The parent folder does not exist, so the database file cannot be created there.
    SqliteDurableQueue queue(dir / "missing-dir/q.sqlite", 2);
    EXPECT_FALSE(queue.IsOpen());
    queue.Append("x");
    queue.Append("y");
    EXPECT_EQ(queue.Append("z").dropped, 1);
    EXPECT_EQ(Payloads(queue), (std::vector<std::string>{"y", "z"}));
    // Records held in memory carry usable ids too: removing the first one, "y", leaves "z".
    queue.Remove({queue.Peek(1).front().id});
    EXPECT_EQ(Payloads(queue), std::vector<std::string>{"z"});
}

}  // namespace
}  // namespace platform::linux_impl

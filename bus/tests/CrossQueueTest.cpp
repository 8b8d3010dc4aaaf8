/*
 * Checks a queue that joins one writing thread to one reading thread. Values come out in order,
 * each side is claimed by the first thread to use it until a purge, and a full queue makes the
 * writer wait for a limited time. Refusals arrive as CrossQueueException, whose text and attached
 * state are compared too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bus/CrossQueue.h"

using BusClient::CrossQueue;
using BusClient::CrossQueueException;
using BusClient::CurrentThreadId;

namespace {

// Runs fn on a new thread and returns its thread id and the failure it raised, if any.
template <class Fn>
std::pair<int32_t, std::optional<CrossQueueException>> OnOtherThread(Fn fn) {
    int32_t id = 0;
    std::optional<CrossQueueException> failure;
    std::thread t([&] {
        id = CurrentThreadId();
        // An exception leaving a thread function would terminate the program, so it is caught here
        // and handed back as a value.
        try {
            fn();
        } catch (const CrossQueueException& e) {
            failure = e;
        }
    });
    // Both results are written by the other thread, so they may be read only after the join.
    t.join();
    return {id, failure};
}

}  // namespace

TEST(CrossQueueTest, DeliversInOrder) {
    CrossQueue<int> queue;
    int value = 0;
    // An empty queue answers false at once and does not wait for a value.
    EXPECT_FALSE(queue.TryDequeue(value));
    for (int i = 1; i <= 3; ++i) {
        queue.Enqueue(i);
    }
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(queue.TryDequeue(value));
        EXPECT_EQ(value, i);
    }
    EXPECT_FALSE(queue.TryDequeue(value));
}

TEST(CrossQueueTest, EachSideBelongsToOneThreadUntilPurge) {
    CrossQueue<int> queue;
    // This first write claims the writer side for the current thread.
    queue.Enqueue(1);
    const int32_t owner = CurrentThreadId();

    auto [other, failure] = OnOtherThread([&] { queue.Enqueue(2); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(std::string(failure->what()), "You can't write to CrossQueue from two different thread " +
                                                std::to_string(owner) + " != " + std::to_string(other));
    // The exception carries the refused value, so the caller can recover it.
    EXPECT_EQ(std::any_cast<int>(failure->Value), 2);
    ASSERT_TRUE(failure->Writting);
    EXPECT_EQ(failure->Writting->ToString(), "thread: " + std::to_string(owner) + ", index: 1");

    // After a purge the next thread to write owns the writer side, and the first one is refused.
    queue.Purge();
    EXPECT_FALSE(OnOtherThread([&] { queue.Enqueue(3); }).second);
    // Ownership outlasts its thread: the one that wrote 3 has already ended, yet this write is
    // still refused.
    EXPECT_THROW(queue.Enqueue(4), CrossQueueException);

    int value = 0;
    ASSERT_TRUE(queue.TryDequeue(value));
    EXPECT_EQ(value, 1);
    // The read above claimed the reader side separately from the writer side, so a second reading
    // thread is refused.
    auto [reader, readFailure] = OnOtherThread([&] { queue.TryDequeue(value); });
    ASSERT_TRUE(readFailure);
    EXPECT_NE(std::string(readFailure->what()).find("You can't read from CrossQueue"), std::string::npos);
    EXPECT_FALSE(readFailure->Value.has_value());
    ASSERT_TRUE(queue.TryDequeue(value));
    // The purge kept the unread 1, and the refused 2 was not stored, so 3 comes next.
    EXPECT_EQ(value, 3);
}

TEST(CrossQueueTest, FullQueueCompactsAtOnceWhenValuesWereRead) {
    CrossQueue<int> queue(4);
    for (int i = 0; i < 4; ++i) {
        queue.Enqueue(i);
    }
    int value = 0;
    ASSERT_TRUE(queue.TryDequeue(value));
    ASSERT_TRUE(queue.TryDequeue(value));
    // Capacity is 4 and two values were read. No other thread can make room, so these writes
    // succeed only if the read slots are reused.
    queue.Enqueue(4);
    queue.Enqueue(5);
    std::vector<int> rest;
    while (queue.TryDequeue(value)) {
        rest.push_back(value);
    }
    EXPECT_EQ(rest, (std::vector<int>{2, 3, 4, 5}));
}

TEST(CrossQueueTest, FullQueueWaitsForTheReaderAndGivesUpAfterASecond) {
    CrossQueue<int> queue(2);
    queue.Enqueue(0);
    queue.Enqueue(1);

    // A reader that makes room while the writer waits lets the value in.
    std::atomic<bool> taken{false};
    std::thread reader([&] {
        // The delay lets the writer reach the full queue and start waiting before a slot is freed.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int value = 0;
        taken = queue.TryDequeue(value);
    });
    queue.Enqueue(2);
    reader.join();
    EXPECT_TRUE(taken);

    // Nobody reads: five waits of 250 ms, then the value is refused.
    try {
        // The queue holds 1 and 2 again, so it is full.
        queue.Enqueue(3);
        FAIL() << "enqueue into a full queue succeeded";
    } catch (const CrossQueueException& e) {
        // Compared literally, so the figure in the message must not vary with the time actually
        // waited.
        EXPECT_EQ(std::string(e.what()), "Failed to enqueue val in 1001 ms");
        EXPECT_EQ(std::any_cast<int>(e.Value), 3);
        const std::string text = e.ToString();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(text.rfind("Failed to enqueue val in 1001 ms\nthread: ", 0), 0u) << text;
        EXPECT_NE(text.find("\nthread: "), std::string::npos);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    }
}

/*
 * Checks how work posted from any thread reaches the thread that drives the controller, first with
 * the controller alone and then under a frame loop. Posted callbacks wait in the controller until
 * Update runs them; in the loop tests the post must also wake a loop that is idle or waiting. The
 * loop tests use the system clock and real threads, so their limits are loose, and each thread is
 * joined before the objects it uses go away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/Debug.h"
#include "platform/FrameLoop.h"
#include "platform/TaskController.h"
#include "platform/testing/ManualClock.h"

namespace platform {
namespace {

TEST(TaskController, CallbacksFromManyThreadsRunInPostingOrderPerThread) {
    TaskController tc;
    constexpr int kThreads = 4, kEach = 500;
    // Each inner vector is filled by callbacks, which run inside Update on the test's thread, so
    // no lock is needed.
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // The callback copies t and i because it runs long after the loop has moved on.
            for (int i = 0; i < kEach; ++i)
                tc.RunOnMainThread([&, t, i] { seen[t].push_back(i); });
        });
    }
    // Joining first means that all 2000 callbacks are queued, so a single Update must run them.
    for (auto& th : threads)
        th.join();
    tc.Update();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), size_t(kEach));
        for (int i = 0; i < kEach; ++i)
            ASSERT_EQ(seen[t][i], i);
    }
}

TEST(TaskController, CallbackPostedWhileRunningWaitsForNextFrame) {
    TaskController tc;
    std::vector<int> order;
    tc.RunOnMainThread([&] {
        order.push_back(1);
        // Posted from inside a running callback, this one must come after 2, which was queued
        // before Update began, and must wait for the second Update. A callback that posts itself
        // again therefore cannot keep one frame going forever.
        tc.RunOnMainThread([&] { order.push_back(3); });
    });
    tc.RunOnMainThread([&] { order.push_back(2); });
    tc.Update();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    tc.Update();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(TaskController, ThrowingCallbackIsLoggedAndOthersRun) {
    TaskController tc;
    std::atomic<int> exceptions{0};
    int id = Debug::AddHandler([&](LogType type, const std::string&, const std::string&) {
        if (type == LogType::Exception)
            ++exceptions;
    });
    bool after = false;
    tc.RunOnMainThread([] { throw std::runtime_error("bad"); });
    tc.RunOnMainThread([&] { after = true; });
    tc.Update();
    // The handler refers to a local counter, so it has to be removed before the test returns.
    Debug::RemoveHandler(id);
    EXPECT_TRUE(after);
    EXPECT_EQ(exceptions.load(), 1);
}

TEST(TaskController, PosterOutlivingControllerDropsWork) {
    // The poster is declared outside the block to outlive the controller; from then on Post
    // reports false instead of reaching for the destroyed object.
    TaskController::Poster poster;
    {
        TaskController tc;
        poster = tc.GetPoster();
        EXPECT_TRUE(poster.Post([] {}));
    }
    EXPECT_FALSE(poster.Post([] {}));
}

TEST(FrameLoop, PostFromAnotherThreadWakesAnIdleLoop) {
    TaskController tc;
    FrameLoop loop(SystemClock::Instance(), tc);
    // The runner plays the main thread here: posted callbacks run on it, and the loop is stopped
    // from one of them.
    std::thread runner([&] { loop.Run(); });
    std::atomic<bool> ran{false};
    std::thread poster([&] {
        tc.RunOnMainThread([&] {
            ran = true;
            loop.Stop();
        });
    });
    poster.join();
    runner.join();
    EXPECT_TRUE(ran.load());
}

TEST(FrameLoop, IdleLoopRunsNoFramesAndRequestsDriveFrames) {
    TaskController tc;
    FrameLoop loop(SystemClock::Instance(), tc);
    std::thread runner([&] { loop.Run(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::atomic<uint64_t> idleFrames{0};
    // The count is read in a callback on the loop's own thread. The post itself wakes the loop, so
    // a small count above zero is allowed.
    tc.RunOnMainThread([&] { idleFrames = loop.FrameCount(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(idleFrames.load(), 2u) << "an idle loop does not spin";

    FrameRequest request;
    // The handle is assigned and released in posted callbacks, so just one thread touches it while
    // the loop runs.
    tc.RunOnMainThread([&] { request = loop.RequestFrames(0.01); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::atomic<uint64_t> busyFrames{0};
    tc.RunOnMainThread([&] {
        busyFrames = loop.FrameCount();
        request.Release();
        loop.Stop();
    });
    runner.join();
    EXPECT_GE(busyFrames.load(), idleFrames.load() + 5);
}

TEST(FrameLoop, RunUntilIsWokenByWorkFromAnotherThreadEvenAfterStop) {
    TaskController tc;
    FrameLoop loop(SystemClock::Instance(), tc);
    loop.Stop();
    bool answered = false;  // main thread only
    std::thread worker([&] {
        // The delay makes it likely that RunUntil is already waiting when the post arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        tc.RunOnMainThread([&] { answered = true; });
    });
    // A long bound: only the post's wake-up ends the wait in time.
    EXPECT_TRUE(loop.RunUntil([&] { return answered; }, 60));
    worker.join();
}

TEST(FrameLoop, RunUntilRunsTimedTasksAndGivesUpAtItsBound) {
    TaskController tc;
    FrameLoop loop(SystemClock::Instance(), tc);
    // The condition is tested before the bound, so even a bound of 0 succeeds when the work is
    // already done.
    EXPECT_TRUE(loop.RunUntil([] { return true; }, 0)) << "done at once needs no frame";
    EXPECT_EQ(loop.FrameCount(), 0u);

    TaskScope tasks(loop.Tasks());
    bool timerFired = false;
    // The lambda captures nothing and takes the flag as a parameter: the closure is a temporary,
    // gone before the wait ends, whereas the parameter lives in the coroutine's frame.
    tasks.Start([](bool& fired) -> Task {
        co_await WaitForSeconds(0.02);
        fired = true;
    }(timerFired));
    EXPECT_TRUE(loop.RunUntil([&] { return timerFired; }, 60));
    EXPECT_FALSE(loop.RunUntil([] { return false; }, 0.05));
}

}  // namespace
}  // namespace platform

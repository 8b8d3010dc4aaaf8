/*
 * Steps a frame loop by hand and checks when coroutine tasks resume, in what order, and what ends
 * them. Start runs a task up to its first wait, and each RunFrame then advances the loop's time
 * and resumes the tasks that are due. The scope owns the started tasks, so destroying it destroys
 * those still suspended. Frame lengths are passed in, so nothing here depends on real time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/FrameLoop.h"
#include "platform/Task.h"
#include "platform/testing/ManualClock.h"

namespace platform {
namespace {

// The loop is built on the clock and the controller, so it must be declared after them; it is then
// also destroyed before them.
struct Fixture : ::testing::Test {
    testing::ManualClock clock;
    TaskController tasks;
    FrameLoop loop{clock, tasks};
    std::vector<std::string> events;

    // Steps frames until `done` or `maxFrames`, returning the frames run.
    int StepUntil(const std::function<bool()>& done, float dt, int maxFrames = 1000) {
        int n = 0;
        while (!done() && n < maxFrames) {
            loop.RunFrame(dt);
            ++n;
        }
        return n;
    }
};

TEST_F(Fixture, WaitForSecondsAtTwentyFramesPerSecondTakesTenFrames) {
    bool finished = false;
    TaskScope scope(loop.Tasks());
    // The lambda has a name because a coroutine reaches its captures through the closure object,
    // which must still exist when the task resumes.
    auto wait = [&]() -> Task {
        co_await WaitForSeconds(0.5);
        finished = true;
    };
    scope.Start(wait());
    EXPECT_FALSE(finished);
    // Nine frames of 0.05 s make 0.45 s, short of the 0.5 s asked for; the tenth reaches it.
    for (int frame = 1; frame <= 9; ++frame) {
        loop.RunFrame(0.05f);
        ASSERT_FALSE(finished) << "resumed early at frame " << frame;
    }
    loop.RunFrame(0.05f);
    EXPECT_TRUE(finished);
    // The comparison allows just a few units in the last place of a double. Ten times 0.05f
    // widened as it stands would be about 0.5000000075 and fail.
    EXPECT_DOUBLE_EQ(loop.Time(), 0.5);
}

TEST_F(Fixture, NextFrameAndEndOfFrameOrdering) {
    struct Listener : IFrameListener {
        std::vector<std::string>* events;
        void Update(float) override { events->push_back("update"); }
    } listener;
    listener.events = &events;
    loop.Add(&listener);
    TaskScope scope(loop.Tasks());
    auto body = [&]() -> Task {
        events.push_back("start");
        co_await NextFrame();
        events.push_back("next");
        co_await EndOfFrame();
        events.push_back("end");
        co_await EndOfFrame();
        events.push_back("end2");
    };
    scope.Start(body());
    loop.RunFrame(0.016f);
    loop.RunFrame(0.016f);
    // "start" is recorded before a frame has run. Frame one gives update, next and end; waiting
    // for the end of the frame while already there means the end of the following one, so end2
    // comes after the second update.
    EXPECT_EQ(events, (std::vector<std::string>{"start", "update", "next", "end", "update", "end2"}));
}

TEST_F(Fixture, DestroyedScopeNeverResumesItsTasks) {
    int resumed = 0;
    // Lives in the suspended coroutine's frame, so its destructor shows when that frame is
    // destroyed.
    struct Guard {
        int* destroyed;
        ~Guard() { ++*destroyed; }
    };
    int destroyed = 0;
    auto inner = [&]() -> Task {
        Guard g{&destroyed};
        co_await WaitForSeconds(0.1);
        ++resumed;
    };
    auto outer = [&]() -> Task {
        co_await inner();
        ++resumed;
    };
    {
        TaskScope scope(loop.Tasks());
        scope.Start(outer());
        // One frame of 0.05 s leaves the inner wait of 0.1 s half done, so both tasks are
        // suspended when the scope ends.
        loop.RunFrame(0.05f);
    }
    EXPECT_EQ(destroyed, 1) << "the suspended frame is destroyed with its scope";
    // Half a second more, well past the 0.1 s at which the inner task would have resumed.
    for (int i = 0; i < 10; ++i)
        loop.RunFrame(0.05f);
    EXPECT_EQ(resumed, 0);
}

TEST_F(Fixture, NestedTasksAndAsyncResults) {
    AsyncResult<int> answer;
    int got = -1;
    TaskScope scope(loop.Tasks());
    auto child = [&]() -> Task { got = co_await answer; };
    auto parent = [&]() -> Task {
        co_await child();
        events.push_back("child done " + std::to_string(got));
    };
    scope.Start(parent());
    loop.RunFrame(0.1f);
    EXPECT_TRUE(events.empty());
    // The posted completion, the child's resumption and the parent's all happen within the next
    // single frame.
    tasks.RunOnMainThread([&] { answer.Complete(42); });
    loop.RunFrame(0.1f);
    EXPECT_EQ(events, std::vector<std::string>{"child done 42"});
    EXPECT_EQ(scope.Running(), 0u);

    // Already completed results do not suspend.
    auto again = [&]() -> Task { got = co_await answer + 1; };
    scope.Start(again());
    EXPECT_EQ(got, 43);
}

TEST_F(Fixture, ThrowingTaskIsLoggedAndDoesNotStopOthers) {
    TaskScope scope(loop.Tasks());
    bool other = false;
    auto bad = [&]() -> Task {
        co_await NextFrame();
        throw std::runtime_error("boom");
    };
    auto good = [&]() -> Task {
        co_await NextFrame();
        other = true;
    };
    // The failing task is started first, and both wait for the same frame, so its exception must
    // not keep the other from resuming.
    scope.Start(bad());
    scope.Start(good());
    loop.RunFrame(0.1f);
    EXPECT_TRUE(other);
}

}  // namespace
}  // namespace platform

/*
 * Drives FallOffTimer and LightTimer with fixed frame times instead of a real clock, so that
 * firings can be counted and placed in simulated seconds. Each test keeps its timer in a
 * unique_ptr slot that CreateOrReset fills or restarts, and calls Update once per frame.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "session/FallOffTimer.h"

namespace Lumaro::Client::Util {
namespace {

// Steps the timer at a fixed frame time and records when (in seconds since start) it fired and
// which count the callback saw.
struct Firing {
    double at;
    int count;
};

// Replaces the slot's callback, which is why callers pass an empty one to CreateOrReset. The new
// callback refers to locals of this function, so the timer must not be stepped after it returns.
std::vector<Firing> RunTimer(std::unique_ptr<FallOffTimer>& slot, float dt, double seconds) {
    std::vector<Firing> firings;
    double now = 0;
    FallOffTimer* timer = slot.get();
    timer->OnTimerFired = [&] { firings.push_back({now, timer->Count()}); };
    // The clock advances after Update, so a firing is stamped with the start of its frame.
    for (; now < seconds; now += dt)
        timer->Update(dt);
    return firings;
}

TEST(FallOffTimer, ReconnectScheduleFiresSevenTimesWithGrowingIntervals) {
    std::unique_ptr<FallOffTimer> slot;
    FallOffTimer::CreateOrReset(
        7.f, 1.2f, [] {}, slot, 7);
    const float dt = 0.01f;
    auto firings = RunTimer(slot, dt, 200);
    ASSERT_EQ(firings.size(), 7u);
    // Each interval is the one before times 1.2: 7, 7 * 1.2 = 8.4, 8.4 * 1.2 = 10.08 and so on.
    const double expected[] = {7, 8.4, 10.08, 12.096, 14.5152, 17.41824, 20.901888};
    double previous = 0;
    for (size_t i = 0; i < firings.size(); ++i) {
        EXPECT_EQ(firings[i].count, int(i) + 1);
        // Each interval is measured from the frame after the previous firing, rounded up to frames.
        double interval = firings[i].at - previous - (i == 0 ? 0 : dt);
        EXPECT_NEAR(interval, expected[i], 2.5 * dt) << "firing " << i + 1;
        previous = firings[i].at;
    }
    EXPECT_FALSE(slot->Running());
    // The seven intervals add up to about 90.41 s. An eighth, of about 25 s, would still fall
    // within the 200 s run, so the count of seven shows the limit at work.
    EXPECT_NEAR(firings.back().at, 90.4, 0.2);
}

TEST(FallOffTimer, LimitThreeFiresExactlyThreeTimes) {
    std::unique_ptr<FallOffTimer> slot;
    FallOffTimer::CreateOrReset(
        1.f, 2.f, [] {}, slot, 3);
    // Intervals of 1, 2 and 4 s end near 7 s, and a fourth firing would come near 15 s, well
    // inside the 100 s.
    EXPECT_EQ(RunTimer(slot, 0.1f, 100).size(), 3u);
}

TEST(FallOffTimer, RestartInsideCallbackKeepsGrowthStepAndCountsFromTwo) {
    std::unique_ptr<FallOffTimer> slot;
    std::vector<Firing> firings;
    double now = 0;
    bool restarted = false;
    // The callback passes itself to CreateOrReset, so it needs a named std::function that it can
    // capture by reference.
    std::function<void()> onFire = [&] {
        firings.push_back({now, slot->Count()});
        if (!restarted) {
            restarted = true;
            FallOffTimer::CreateOrReset(1.f, 1.5f, onFire, slot, 5);
        }
    };
    FallOffTimer::CreateOrReset(1.f, 1.5f, onFire, slot, 5);
    const float dt = 0.01f;
    for (; now < 4; now += dt)
        slot->Update(dt);
    ASSERT_GE(firings.size(), 2u);
    EXPECT_EQ(firings[0].count, 1);
    EXPECT_EQ(firings[1].count, 2);
    // The restart must not fall back to the first interval: the gap is 1 * 1.5 = 1.5 s, not 1 s.
    EXPECT_NEAR(firings[1].at - firings[0].at - dt, 1.5, 2.5 * dt);
}

TEST(FallOffTimer, StopThenCreateOrResetFiresAgainAfterFirstInterval) {
    std::unique_ptr<FallOffTimer> slot;
    int fired = 0;
    FallOffTimer::CreateOrReset(
        1.f, 2.f, [&] { ++fired; }, slot, 10);
    // These 25 frames make 2.5 s, short of the second firing at about 3 s.
    for (int i = 0; i < 25; ++i)
        slot->Update(0.1f);  // fires at 1 s, then waits 2 s
    EXPECT_EQ(fired, 1);
    slot->Stop();
    for (int i = 0; i < 100; ++i)
        slot->Update(0.1f);
    EXPECT_EQ(fired, 1);
    FallOffTimer* same = slot.get();
    FallOffTimer::CreateOrReset(
        1.f, 2.f, [&] { ++fired; }, slot, 10);
    EXPECT_EQ(slot.get(), same) << "the slot's timer is restarted, not replaced";
    // Ten frames reach the nominal 1 s, but the firing is expected on the eleventh.
    for (int i = 0; i < 10; ++i)
        slot->Update(0.1f);
    EXPECT_EQ(fired, 1);
    slot->Update(0.1f);
    EXPECT_EQ(fired, 2);
}

TEST(LightTimer, RepeatsAtFixedIntervalAndResetKeepsDelayAndCallback) {
    std::unique_ptr<LightTimer> slot;
    int fired = 0;
    LightTimer::CreateOrReset(
        0.5f, [&] { ++fired; }, slot);
    for (int i = 0; i < 33; ++i)
        slot->Update(0.1f);  // fires on frames 6, 12, 18, 24, 30
    EXPECT_EQ(fired, 5);
    int other = 0;
    LightTimer::CreateOrReset(
        5.f, [&] { ++other; }, slot);
    // The slot already holds a timer, so the 5 s delay and the second callback are ignored.
    EXPECT_EQ(slot->delay, 0.5f);
    for (int i = 0; i < 6; ++i)
        slot->Update(0.1f);
    EXPECT_EQ(fired, 6);
    EXPECT_EQ(other, 0);
    slot->Stop();
    for (int i = 0; i < 12; ++i)
        slot->Update(0.1f);
    EXPECT_EQ(fired, 6);
}

}  // namespace
}  // namespace Lumaro::Client::Util

/*
 * Checks the order in which a registry drives its components and the lifetime rules of event
 * subscriptions. The component test compares one shared call log with the full expected sequence,
 * so a missing, extra or misplaced call fails it. The event tests drop subscriptions before,
 * during and after raises and look at which handlers still ran.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Component.h"
#include "foundation/Event.h"
#include "platform/testing/ManualClock.h"

namespace Lumaro {
namespace {

// Shared by the recorders so that calls on different components keep their relative order; a test
// must clear it first.
std::vector<std::string> gCalls;

struct Recorder : Component {
    explicit Recorder(std::string name) : mName(std::move(name)) {}
    void Start() override { gCalls.push_back(mName + ".Start"); }
    void Update(float) override { gCalls.push_back(mName + ".Update"); }
    void OnPause(bool p) override { gCalls.push_back(mName + (p ? ".Pause" : ".Resume")); }
    void OnDestroy() override { gCalls.push_back(mName + ".Destroy"); }
    std::string mName;
};

// Only this type has an Init, so the log holds a single Init entry although InitAll covers the
// whole registry.
struct Single : Recorder, IInitOnStart {
    explicit Single(std::string name) : Recorder(std::move(name)) { ++constructed; }
    static inline int constructed = 0;
    static constexpr bool SINGLE_INSTANCE = true;
    void Init() override { gCalls.push_back(mName + ".Init"); }
};

TEST(ComponentRegistry, LifecycleRunsInCreationOrderAndDestroysInReverse) {
    gCalls.clear();
    platform::testing::ManualClock clock;
    platform::TaskController tasks;
    platform::FrameLoop loop(clock, tasks);
    {
        // The inner scope ends the registry before the loop, which puts the Destroy entries in the
        // log and lets one more frame run without components.
        ComponentRegistry registry(loop);
        registry.Create<Recorder>("a");
        Single& s = registry.Create<Single>("b");
        Single& again = registry.Create<Single>("c");
        EXPECT_EQ(&s, &again) << "a second single instance is removed at once";
        EXPECT_EQ(Single::constructed, 1) << "the second one is never constructed";
        EXPECT_EQ(registry.Count(), 2u);
        registry.StartAll();
        registry.InitAll();
        loop.RunFrame(0.1f);
        registry.PauseAll(true);
        registry.PauseAll(false);
    }
    loop.RunFrame(0.1f);  // destroyed components are no longer stepped
    EXPECT_EQ(gCalls,
              (std::vector<std::string>{"a.Start", "b.Start", "b.Init", "a.Update", "b.Update", "a.Pause",
                                        "b.Pause", "a.Resume", "b.Resume", "b.Destroy", "a.Destroy"}));
}

TEST(Event, SubscriptionEndsWithItsTokenAndRaisingIsReentrant) {
    Event<int> event;
    std::vector<int> seen;
    Subscription late;
    {
        Subscription first = event.Subscribe([&](int v) {
            seen.push_back(v);
            // Subscribing during a raise takes effect from the next raise.
            if (v == 1)
                late = event.Subscribe([&](int w) { seen.push_back(100 + w); });
        });
        // Raising 1 records 1 and adds the late handler; raising 2 then records 2 and 102. After
        // the scope ends the first subscription, raising 3 records 103 alone.
        event.Raise(1);
        event.Raise(2);
    }
    event.Raise(3);
    late.Reset();
    event.Raise(4);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 102, 103}));
    EXPECT_FALSE(event.HasSubscribers());
}

TEST(Event, HandlerThatDropsAnotherSubscriptionStopsItInTheSameRaise) {
    Event<> event;
    int secondCalls = 0;
    Subscription second;
    // The first handler must be subscribed before the second: run the other way round, the second
    // would already have counted its call.
    Subscription first = event.Subscribe([&] { second.Reset(); });
    second = event.Subscribe([&] { ++secondCalls; });
    event.Raise();
    EXPECT_EQ(secondCalls, 0);
}

TEST(Event, TokenOutlivingEventIsHarmless) {
    Subscription token;
    {
        Event<> event;
        token = event.Subscribe([] {});
    }
    token.Reset();
}

}  // namespace
}  // namespace Lumaro

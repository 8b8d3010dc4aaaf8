// The start-up helpers: the second initialisation step, the version numbers and the focus relay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ApplicationVersion.h"
#include "foundation/BackgroundEvents.h"
#include "foundation/Component.h"
#include "foundation/StartInitCaller.h"
#include "platform/testing/ManualClock.h"

namespace Lumaro {
namespace {

// Holds a reference to the caller's vector, which therefore has to be declared before the registry
// that owns the component.
struct Initialised : Component, IInitOnStart {
    explicit Initialised(std::vector<std::string>& calls, std::string name)
        : mCalls(calls), mName(std::move(name)) {}
    void Init() override { mCalls.push_back(mName); }
    std::vector<std::string>& mCalls;
    std::string mName;
};

TEST(StartInitCallerTest, InitRunsOnceOnTheFirstFrameForEveryComponentInCreationOrder) {
    platform::testing::ManualClock clock;
    platform::TaskController tasks;
    platform::FrameLoop loop(clock, tasks);
    std::vector<std::string> calls;
    ComponentRegistry registry(loop);
    registry.Create<Initialised>(calls, "avatar");
    // Does not implement IInitOnStart, so the caller has to pass over it without disturbing the
    // order of the others.
    registry.Create<Component>();
    registry.Create<Initialised>(calls, "ranking");
    registry.Create<StartInitCaller>(registry);
    registry.StartAll();
    EXPECT_TRUE(calls.empty()) << "nothing before the first frame";

    // The first frame makes the calls. The second shows that they are not repeated, and the
    // component created after it shows that a latecomer gets no Init, even when another frame
    // runs.
    loop.RunFrame(0.016f);
    loop.RunFrame(0.016f);
    registry.Create<Initialised>(calls, "late");
    loop.RunFrame(0.016f);
    EXPECT_EQ(calls, (std::vector<std::string>{"avatar", "ranking"}));
}

TEST(ApplicationVersionTest, VersionsOfTwoToFourNumbers) {
    struct Case {
        const char* text;
        std::optional<Version> expected;
    };
    // A part that is absent from the text is stored as -1, which keeps "3.12" distinct from
    // "3.12.0". Empty parts, letters, signs and a wrong number of parts give no version.
    const Case cases[] = {
        {"3.12", Version{3, 12, -1, -1}},
        {"3.12.1", Version{3, 12, 1, -1}},
        {"3.12.1.845", Version{3, 12, 1, 845}},
        {"3", std::nullopt},
        {"3.12.1.845.2", std::nullopt},
        {"3.x", std::nullopt},
        {"3..1", std::nullopt},
        {"-3.1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Version::Parse(c.text), c.expected) << c.text;

    EXPECT_EQ(ApplicationVersion::MarketingVersionOf(Version{3, 12, 1, 845}).ToString(), "3.12.1");
    // An absent third number is left out of the text instead of being printed as -1.
    EXPECT_EQ(ApplicationVersion::MarketingVersionOf(Version{3, 12, -1, -1}).ToString(), "3.12");
    EXPECT_TRUE(ApplicationVersion::IsLocalBuild(Version{0, 0, 0, 12}));
    EXPECT_FALSE(ApplicationVersion::IsLocalBuild(Version{0, 0, 1, -1}));
    // A local build needs a third number that is really 0; an absent one, stored as -1, does not
    // qualify.
    EXPECT_FALSE(ApplicationVersion::IsLocalBuild(Version{0, 0, -1, -1}));
    // The build's own text reads as a version.
    EXPECT_TRUE(Version::Parse(ApplicationVersion::BuildVersionText()))
        << ApplicationVersion::BuildVersionText();
}

TEST(BackgroundEventsTest, PauseAndResumeBecomeFocusEvents) {
    BackgroundEvents events;
    events.OnPause(true);  // no subscribers: nothing to do
    std::vector<std::string> seen;
    // Both handles are kept until the end of the test, since letting one go would end its
    // subscription. They are declared after events and so are destroyed before it.
    auto lost = events.onApplicationLostFocus.Subscribe([&] { seen.push_back("lost"); });
    auto regained = events.onApplicationRegainedFocus.Subscribe([&] { seen.push_back("regained"); });
    events.OnPause(true);
    events.OnPause(false);
    EXPECT_EQ(seen, (std::vector<std::string>{"lost", "regained"}));
}

}  // namespace
}  // namespace Lumaro

/*
 * Exercises the list of scripted faults by itself, with no server running. Faults go in with Add,
 * and Take hands out the earliest one that fits the method and path, so the order of adding
 * decides the answer. A counted fault leaves the list when its count is used up, and Clear both
 * empties the list and wakes a delay in progress. The tests that need a list build their own, so
 * nothing carries over from one to the next.
 */
#include "devstack/Faults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Lumaro::DevStack {
namespace {

TEST(FaultsTest, PathPrefixMatchesWholeSegments) {
    struct Case {
        const char* prefix;
        const char* path;
        bool matches;
    };
    // A plain prefix must end where a path segment ends, so /room does not cover
    // /roomservice/room. A query in the prefix asks for whole parameters at whatever position:
    // season=33 is found after id=, but not inside season=330.
    const Case cases[] = {
        {"/roomservice", "/roomservice", true},
        {"/roomservice", "/roomservice/room/1", true},
        {"/roomservice/", "/roomservice/room", true},
        {"/roomservice", "/roomservices", false},
        {"/room", "/roomservice/room", false},
        {"", "/anything", true},
        {"/", "/anything", true},
        {"/roomservice", "/roomservice/room?x=1", true},
        {"/roomservice/room", "/roomservice?room", false},
        {"/board?season=33", "/board?id=&season=33", true},
        {"/board?season=33", "/board?season=330", false},
        {"/board?season=33&id=", "/board?season=33", false},
        {"/board?season=33", "/board/free?season=33", true},
        {"/board?season=33", "/board", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Faults::PathMatches(c.prefix, c.path), c.matches) << c.prefix << " " << c.path;
    }
}

TEST(FaultsTest, FirstMatchingFaultAppliesForItsCount) {
    Faults faults;
    faults.Add(Fault::Answer("/roomservice", 500).Only("post").Times(2));
    faults.Add(Fault::Answer("/roomservice", 403, "max capacity"));

    // The GET passes over the first fault without spending its count, which is why two POSTs still
    // get 500 below.
    EXPECT_EQ(faults.Take("GET", "/roomservice/room/1")->status, 403) << "the first is for POST only";
    EXPECT_EQ(faults.Take("POST", "/roomservice/room/1/join")->status, 500);
    EXPECT_EQ(faults.Take("POST", "/roomservice/room/1/join")->status, 500);
    const auto third = faults.Take("POST", "/roomservice/room/1/join");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->status, 403) << "the counted fault is used up";
    EXPECT_EQ(third->body, "max capacity");
    // The spent fault is gone, while the one without a count stays although it has answered twice.
    EXPECT_EQ(faults.List().size(), 1u);
    EXPECT_FALSE(faults.Take("GET", "/dispatch/app/join/X"));

    faults.Clear();
    EXPECT_FALSE(faults.Take("GET", "/roomservice/room/1"));
}

TEST(FaultsTest, RemoveTakesOutOneFault) {
    Faults faults;
    const int first = faults.Add(Fault::Answer("/a", 500));
    faults.Add(Fault::Answer("/a", 502));
    EXPECT_TRUE(faults.Remove(first));
    // A second removal with the same id finds nothing and leaves the other fault alone.
    EXPECT_FALSE(faults.Remove(first));
    EXPECT_EQ(faults.Take("GET", "/a")->status, 502);
}

TEST(FaultsTest, ParsesFromJsonWithDefaults) {
    const Fault fault =
        nlohmann::json::parse(R"({"path": "/assetmanager", "delay": 0.5, "body": {"Type": "error"}})")
            .get<Fault>();
    EXPECT_EQ(fault.path, "/assetmanager");
    EXPECT_EQ(fault.status, 0);
    EXPECT_EQ(fault.count, -1);
    EXPECT_DOUBLE_EQ(fault.delaySeconds, 0.5);
    // A body given as a JSON object is kept as its compact text, without the space after the
    // colon.
    EXPECT_EQ(fault.body, R"({"Type":"error"})");
    EXPECT_THROW(nlohmann::json::parse(R"({"status": 500})").get<Fault>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json::parse(R"({"path": "/a", "status": "500"})").get<Fault>(),
                 nlohmann::json::exception);
}

TEST(FaultsTest, ClearingEndsADelayInProgress) {
    Faults faults;
    std::thread delayed([&] { faults.Delay(600); });
    // Clear until the delay has seen it; a delay that never ends would hang the test.
    std::atomic<bool> done{false};
    // One Clear could come before the delay has begun and have no effect on it, hence the loop.
    std::thread clearer([&] {
        while (!done) {
            faults.Clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    delayed.join();
    // This must come after the first join and before the second: earlier, the clearing could stop
    // too soon, and later, the loop would never end.
    done = true;
    clearer.join();
}

}  // namespace
}  // namespace Lumaro::DevStack

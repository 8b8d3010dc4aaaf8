// Several parts listening to the network-back word, each for as long as it holds its handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/ManualNetworkResume.h"

namespace platform::testing {
namespace {

TEST(NetworkResume, EveryListenerHearsInOrderUntilItDropsItsHandle) {
    ManualNetworkResume resume;
    std::vector<std::string> heard;
    auto bus = resume.Listen([&](const std::string& reason) { heard.push_back("bus " + reason); });
    auto push = resume.Listen([&](const std::string& reason) { heard.push_back("push " + reason); });
    resume.Report("network");
    EXPECT_EQ(heard, (std::vector<std::string>{"bus network", "push network"}));

    bus.reset();
    resume.Report("resume");
    EXPECT_EQ(heard.back(), "push resume");
    EXPECT_EQ(heard.size(), 3u);
}

TEST(NetworkResume, AListenerStoppedByAnEarlierOneInTheSameReportIsNotCalled) {
    ManualNetworkResume resume;
    INetworkResume::Listening second;
    int firstCalls = 0, secondCalls = 0;
    auto first = resume.Listen([&](const std::string&) {
        ++firstCalls;
        second.reset();  // e.g. the push stream torn down by a sign-out the word caused
    });
    second = resume.Listen([&](const std::string&) { ++secondCalls; });
    resume.Report();
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
}

}  // namespace
}  // namespace platform::testing

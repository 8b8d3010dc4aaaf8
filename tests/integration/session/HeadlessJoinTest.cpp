// A whole headless run against the demo show: the join, every status printed, the games played
// with scripted input through the show runner, the end at the playlist's end, and no access
// token in any line the run wrote.
#include "headless/HeadlessJoin.h"

#include <fmt/format.h>

#include <cstdio>

#include "platform/Text.h"
#include "tests/integration/session/SessionTestSupport.h"

namespace Lumaro::Client::testing {
namespace {

using Headless::HeadlessJoin;

class HeadlessJoinTest : public SessionTest {
protected:
    DevStack::DevstackOptions StackOptions() override {
        DevStack::DevstackOptions options;
        options.runShow = true;
        options.show.loop = false;
        options.show.timings = {0.3, 0.1, 2.0, 2.0, 0.1, 0.1, 60};
        return options;
    }
    void CreateSession() override {
        mOut = std::tmpfile();
        HeadlessJoin::Options options;
        options.JoinCode = mStack->JoinCode();
        options.PersistentDataPath = mData.Path().string();
        options.BuildVersion = "1.2.3.4";
        options.AppVersion = "1.2.3";
        options.OsVersion = "Linux test";
        options.ReplyDelaySeconds = 0.05;
        options.Out = mOut;
        mJoin = &mRegistry.Create<HeadlessJoin>(
            HeadlessJoin::Collaborators{mLoop, mRegistry, mHttp, mPrefs, mZip, *mUsers, mIdentity, *mAuth,
                                        *mLocalStorage, mAnalytics, mDialogs},
            std::move(options), [this](int code) { mExitCode = code; });
        mConnection = &mJoin->Connection();
        mHost = &mJoin->Host();
    }
    void TearDown() override {
        SessionTest::TearDown();
        if (mOut)
            std::fclose(mOut);
    }
    // Real-time frames: the show runner plays in real time on its own thread.
    template <class Predicate>
    bool RunUntil(Predicate done, double seconds) {
        auto last = std::chrono::steady_clock::now();
        const auto deadline = last + std::chrono::duration<double>(seconds);
        while (!done()) {
            const auto now = std::chrono::steady_clock::now();
            if (now > deadline)
                return false;
            const double dt = std::chrono::duration<double>(now - last).count();
            last = now;
            mClock.Advance(dt);
            mLoop.RunFrame(static_cast<float>(dt));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    std::string Printed() {
        std::fflush(mOut);
        std::rewind(mOut);
        std::string text;
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, mOut))
            text.append(buffer, n);
        return text;
    }

    std::FILE* mOut = nullptr;
    HeadlessJoin* mJoin = nullptr;
    std::optional<int> mExitCode;
};

TEST_F(HeadlessJoinTest, PlaysTheDemoShowToItsEndWithoutLeakingTheToken) {
    ASSERT_TRUE(RunUntil([&] { return mExitCode.has_value(); }, 60)) << Printed();
    EXPECT_EQ(*mExitCode, 0) << Printed();
    const std::string printed = Printed();

    // Every status of the join on a line of its own, in order.
    size_t at = 0;
    for (int status = 1; status <= 9; ++status) {
        const std::string line =
            fmt::format("status {:>2} {}", status, Networking::ToString(static_cast<ConnectStatus>(status)));
        const size_t found = printed.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << printed;
        at = found;
    }
    for (const char* line : {"game 1001 started (buzzer)", "game 2001 started (quiz)", "status 10 Playing",
                             "the show's playlist ended", "% "}) {
        EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;
    }

    // The show runner took the scripted input: this player won points.
    const auto snapshot = mStack->Runner()->Snapshot();
    ASSERT_EQ(snapshot["players"].size(), 1u) << snapshot.dump();
    EXPECT_EQ(snapshot["players"][0]["player"], mUsers->DeviceId());
    EXPECT_GT(snapshot["players"][0]["score"].get<int>(), 0) << snapshot.dump();
    EXPECT_GT(mHost->RepliesSent(), 0);

    // Neither the token nor its signature appears in the log or the printed lines.
    ASSERT_EQ(mCredential.rfind("Bearer ", 0), 0u);
    const std::string token = mCredential.substr(7);
    const std::string signature = token.substr(token.rfind('.') + 1);
    ASSERT_GT(signature.size(), 16u);
    const auto lines = mLog.Lines();
    ASSERT_GT(lines.size(), 100u);
    for (const auto& line : lines) {
        ASSERT_EQ(line.text.find(signature), std::string::npos) << line.text;
    }
    EXPECT_EQ(printed.find(signature), std::string::npos);
    // The messages that carried it went out: the handshake and the player information.
    EXPECT_GT(mLog.Count("ConnectionController: SendPlayerInfo - "), 0);
}

// The dispatcher does not know the code.
class HeadlessJoinRefusedTest : public HeadlessJoinTest {
protected:
    void CreateSession() override {
        mStack->HttpFaults().Add(Fault::Answer(Routes::Dispatch, 404).Only("PUT"));
        HeadlessJoinTest::CreateSession();
    }
};

TEST_F(HeadlessJoinRefusedTest, UnknownJoinCodeEndsTheRunWithItsMessage) {
    ASSERT_TRUE(RunUntil([&] { return mExitCode.has_value(); }, 20));
    EXPECT_EQ(*mExitCode, 1);
    EXPECT_NE(Printed().find("the join failed: Invalid join code."), std::string::npos) << Printed();
}

}  // namespace
}  // namespace Lumaro::Client::testing

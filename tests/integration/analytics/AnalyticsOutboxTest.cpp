// The analytics outlets against the devstack's collector and document service: events written
// while the services are away arrive once they are back, a process killed between writing and
// sending loses nothing, and the outbox bound drops the oldest events.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "analytics/AnalyticsManager.h"
#include "devstack/Devstack.h"
#include "platform/FrameLoop.h"
#include "platform/TaskController.h"
#include "platform/linux/CollectorOutlets.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/TempDirectory.h"

namespace Lumaro::Client {
namespace {

using DevStack::Devstack;
using DevStack::DevstackOptions;
using platform::linux_impl::DesktopAnalyticsOutlets;
using platform::testing::LogCapture;
using platform::testing::TempDirectory;

// Checks that analytics records survive in an on-disk outbox until the collector has confirmed
// them. Events pass from an AnalyticsManager, or straight from a service object, into SQLite files
// under mData; the end of a frame commits them and a sender posts them over HTTP. MakeOutlets and
// Manager build that chain, and RunUntil supplies the frames and the real time it needs. The tests
// stop the stack, kill a writing process, overfill an outbox or refuse a batch, then compare what
// the collector holds with what is still pending.
class AnalyticsOutboxTest : public ::testing::Test {
protected:
    void SetUp() override { mStack = StartStack(0); }

    // Port 0 lets the system choose a free port; a given port brings a new stack up at an earlier
    // one's address. A failed start is reported with EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    std::unique_ptr<Devstack> StartStack(uint16_t port) {
        DevstackOptions options;
        options.runShow = false;
        options.httpPort = port;
        auto stack = std::make_unique<Devstack>(options);
        std::string error;
        EXPECT_TRUE(stack->Start(&error)) << error;
        return stack;
    }

    std::unique_ptr<DesktopAnalyticsOutlets> MakeOutlets(const std::string& base) {
        // Events and documents have their own routes and their own senders, so one kind can fail
        // or lag while the other goes through. The folder belongs to the fixture, so records
        // another writer left there are picked up too.
        return std::make_unique<DesktopAnalyticsOutlets>(mHttp, mLoop.Tasks(), mData / "Analytics",
                                                         base + "/analytics/events",
                                                         base + "/documents/writes");
    }

    AnalyticsManager& Manager(DesktopAnalyticsOutlets& outlets) {
        mManager = std::make_unique<AnalyticsManager>(
            AnalyticsManager::Collaborators{&outlets.analytics, &outlets.documents},
            AnalyticsManager::Options{"AnalyticsManager", "2.4.1", "Android"});
        // Fixed identities, set before Start, let the tests compare whole values: device-9 comes
        // back as an event's user_id and session-9 as part of a document's path.
        mManager->SetSessionIdSource([] { return std::string("session-9"); });
        mManager->SetDeviceIdSource([] { return std::string("device-9"); });
        mManager->SetPlayerIdSource([] { return std::string("player-9"); });
        mManager->SetLocalIpSource([] { return std::string("10.0.0.9"); });
        mManager->Start();
        return *mManager;
    }

    static platform::linux_impl::OutboxOptions Queue(std::string path, std::string url) {
        platform::linux_impl::OutboxOptions options;
        options.Path = std::move(path);
        options.Url = std::move(url);
        return options;
    }

    // Frames of `step` seconds of loop time, with real time for the answers, until `done` holds.
    template <class Predicate>
    bool RunUntil(Predicate done, double seconds = 10, double step = 0.05) {
        // The limit is real time while back-off pauses run on loop time. With a sleep of at least
        // 2 ms per pass there are at most 500 passes a second, so a step of 0.5 covers up to 250
        // loop seconds in each real second.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            mClock.Advance(step);
            mLoop.RunFrame(static_cast<float>(step));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Declared first, so it captures what the other members log from their construction to their
    // destruction.
    LogCapture mLog;
    TempDirectory mData;
    platform::testing::ManualClock mClock;
    // The loop and the HTTP client take this same controller, which is why it comes before them.
    platform::TaskController mTasks;
    platform::FrameLoop mLoop{mClock, mTasks};
    platform::linux_impl::CurlHttpClient mHttp{mTasks};
    std::unique_ptr<Devstack> mStack;
    std::unique_ptr<AnalyticsManager> mManager;
};

TEST_F(AnalyticsOutboxTest, EventsAndDocumentsReachTheServicesWithTheirFields) {
    auto outlets = MakeOutlets(mStack->BaseUrl());
    auto& manager = Manager(*outlets);
    manager.LogEvent("connecting", {{"GameRoom", "room-1"}});
    manager.LogScreen("Home");
    manager.LogTimedEvent("Avatars", "Downloaded", 420);
    auto& collector = mStack->Collector();
    // LogEvent yields an event and a document, LogTimedEvent an event only, and LogScreen a screen
    // that is counted in neither. That makes two events and one document.
    ASSERT_TRUE(RunUntil([&] { return collector.EventCount() == 2 && collector.DocumentCount() == 1; }));
    // The collector has the document before the client has handled the answer, so the completion
    // line may need further frames.
    ASSERT_TRUE(RunUntil([&] { return mLog.Contains("AnalyticsManager: LogToFirestore COMPLETE - "); }));

    const auto connecting = collector.Events("connecting");
    ASSERT_EQ(connecting.size(), 1u);
    EXPECT_EQ(connecting[0]["parameters"], (nlohmann::ordered_json{{"GameRoom", "room-1"}}));
    EXPECT_EQ(connecting[0]["user_id"], "device-9");
    EXPECT_EQ(collector.Events("Avatars")[0]["parameters"]["Downloaded"], 420);
    EXPECT_EQ(collector.Screens().at(0)["name"], "Home");

    const auto documents = collector.Documents("session-9");
    ASSERT_EQ(documents.size(), 1u);
    const std::string path = documents[0]["path"];
    // rfind from position 0 compared with 0 is a prefix test; the end of the path differs per
    // document and is left open.
    EXPECT_EQ(path.rfind("home/lumaro/main/session-9/app/Android/client/target/es/", 0), 0u) << path;
    const auto& fields = documents[0]["fields"];
    EXPECT_EQ(fields["GameRoom"], "room-1");
    EXPECT_EQ(fields["event_name"], "connecting");
    EXPECT_EQ(fields["ip"], "10.0.0.9");
    EXPECT_EQ(fields["player_id"], "player-9");
    // A UTC time with milliseconds, such as 2024-01-01T00:00:00.000Z, has 24 characters.
    EXPECT_EQ(fields["@timestamp"].get<std::string>().size(), 24u) << fields.dump();
    EXPECT_TRUE(mLog.Contains("AnalyticsManager: LogToFirestore COMPLETE - " + path));
    // Confirmed records leave the outbox.
    EXPECT_TRUE(RunUntil([&] {
        return outlets->analytics.Sender().Pending() == 0 && outlets->documents.Sender().Pending() == 0;
    }));
}

TEST_F(AnalyticsOutboxTest, EventsWrittenWhileTheServicesAreDownArriveWhenTheyAreBack) {
    // Port and address are read now because the stack object is gone three lines further on.
    const uint16_t port = mStack->HttpPort();
    const std::string base = mStack->BaseUrl();
    mStack->Stop();
    mStack.reset();

    auto outlets = MakeOutlets(base);
    auto& manager = Manager(*outlets);
    for (int i = 0; i < 30; ++i)
        manager.LogEvent("rmb_message", {{"peerId", "1"}, {"data", std::to_string(i)}});
    // Refused connections: the records stay and the sender backs off.
    ASSERT_TRUE(
        RunUntil([&] { return mLog.Count(platform::LogType::Warning, "delivery failed") >= 4; }, 20, 0.5));
    // The warnings of both senders were counted together. Failed deliveries have removed nothing:
    // each outbox still holds all 30 records.
    EXPECT_EQ(outlets->analytics.Sender().Pending(), 30u);
    EXPECT_EQ(outlets->documents.Sender().Pending(), 30u);
    EXPECT_FALSE(mLog.Contains("LogToFirestore COMPLETE"));

    mStack = StartStack(port);
    // The outlets keep posting to the address they were built with, so the new stack must answer
    // at exactly that one.
    ASSERT_TRUE(mStack->BaseUrl() == base);
    auto& collector = mStack->Collector();
    ASSERT_TRUE(
        RunUntil([&] { return collector.EventCount() == 30 && collector.DocumentCount() == 30; }, 30, 0.5));
    const auto events = collector.Events("rmb_message");
    // The position in the collector equals the number written, so the backlog was delivered in the
    // order of writing.
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(events[static_cast<size_t>(i)]["parameters"]["data"], std::to_string(i));
    // Each of the 30 document writes reports its own completion, although all of them were made
    // while nothing was listening.
    ASSERT_TRUE(
        RunUntil([&] { return mLog.Count(platform::LogType::Log, "LogToFirestore COMPLETE") == 30; }));
}

TEST_F(AnalyticsOutboxTest, AProcessKilledBetweenWritingAndSendingLosesNothing) {
    const std::string base = mStack->BaseUrl();
    // The child opens a database file in this folder directly, without the outlets object, so the
    // folder has to exist first.
    std::filesystem::create_directories(mData / "Analytics");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // No service address: the records are written and never sent, then the process dies.
        platform::TaskController tasks;
        // The child runs on its own controller, clock and loop, so its frame leaves the parent's
        // copies alone.
        platform::testing::ManualClock clock;
        platform::FrameLoop loop{clock, tasks};
        platform::linux_impl::HttpAnalyticsService service(mHttp, loop.Tasks(),
                                                           Queue(mData / "Analytics/events.sqlite", ""));
        for (int i = 0; i < 50; ++i)
            service.LogEvent("connected", {{"PeerID", std::to_string(i)}});
        loop.RunFrame(0);  // the end of the frame commits its events
        // SIGKILL cannot be caught, so no destructor or exit handler gets a chance to save
        // anything. The _exit after it keeps the child from running on into the parent's test code
        // should the signal fail.
        raise(SIGKILL);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Tells a death by signal from a normal exit, which would not prove the point of the test.
    ASSERT_TRUE(WIFSIGNALED(status));

    auto outlets = MakeOutlets(base);
    auto& collector = mStack->Collector();
    // The parent logs nothing itself, so all 50 events must come from the file the child left
    // behind.
    ASSERT_TRUE(RunUntil([&] { return collector.EventCount() == 50; }));
    EXPECT_EQ(collector.Events("connected")[49]["parameters"]["PeerID"], "49");
    EXPECT_TRUE(RunUntil([&] { return outlets->analytics.Sender().Pending() == 0; }));
}

TEST_F(AnalyticsOutboxTest, TheBoundDropsTheOldestAndCountsThemInTheLog) {
    platform::linux_impl::OutboxOptions options = Queue(mData / "small.sqlite", "");
    options.Capacity = 5;
    platform::linux_impl::HttpAnalyticsService service(mHttp, mLoop.Tasks(), options);
    for (int i = 0; i < 8; ++i)
        service.LogEvent("connected", {{"PeerID", std::to_string(i)}});
    mLoop.RunFrame(0);  // the frame's end commits them
    EXPECT_EQ(service.Sender().Pending(), 5u);
    EXPECT_EQ(service.Sender().DroppedByBound(), 3u);
    // Events are dropped one at a time as the sixth, seventh and eighth arrive. The running total
    // differs in each warning, so the line ending in 3 appears once.
    EXPECT_EQ(
        mLog.Count(platform::LogType::Warning,
                   "OutboxSender: analytics events is full (5 records); dropped the 1 oldest, 3 in all"),
        1);
    // The service, once reachable, gets the newest five.
    platform::linux_impl::OutboxOptions reachable = options;
    // The copied options keep the path and the capacity, so the second service opens the same
    // outbox file.
    reachable.Url = mStack->BaseUrl() + "/analytics/events";
    {
        platform::linux_impl::HttpAnalyticsService again(mHttp, mLoop.Tasks(), reachable);
        ASSERT_TRUE(RunUntil([&] { return mStack->Collector().EventCount() == 5; }));
    }
    // Of the events 0 to 7 the bound dropped 0, 1 and 2, which makes 3 the oldest one left.
    EXPECT_EQ(mStack->Collector().Events()[0]["parameters"]["PeerID"], "3");
}

TEST_F(AnalyticsOutboxTest, ARefusedBatchIsDroppedAndItsWritesReportFailure) {
    auto outlets = MakeOutlets(mStack->BaseUrl());
    // One refusal, on the document route only; events travel by another path and are untouched.
    mStack->HttpFaults().Add(DevStack::Fault::Answer("/documents", 400).Times(1));
    auto& manager = Manager(*outlets);
    manager.LogEvent("disconnected");
    ASSERT_TRUE(RunUntil([&] { return mLog.Contains("AnalyticsManager: LogToFirestore FAILED - "); }));
    // Unlike a refused connection, a 400 is final. The fault covers a single request, so a retry
    // would have succeeded and left one document in the collector.
    EXPECT_EQ(outlets->documents.Sender().Pending(), 0u);
    EXPECT_EQ(mStack->Collector().DocumentCount(), 0u);
    // The event goes out beside the refused document and may arrive after its refusal.
    EXPECT_TRUE(RunUntil([&] { return mStack->Collector().EventCount() == 1u; }));
    EXPECT_EQ(mStack->Collector().EventCount(), 1u);
}

}  // namespace
}  // namespace Lumaro::Client

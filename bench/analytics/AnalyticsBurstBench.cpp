// lumaro_bench_analytics: 10,000 events logged in one burst during a room session, as the app
// logs them (the analytics manager with both outlets, their SQLite outbox and the curl client, on
// a frame loop), against the devstack's collector and document service on loopback. Prints
//
//   - the main thread's cost per LogEvent, next to the same manager without outlets (what logging
//     an event costs before any delivery), and
//   - the time from the first event until the collector and the document service have confirmed
//     every one, next to one direct POST of the same records (the services' own cost).
//
//   build/default/bench/analytics/lumaro_bench_analytics [events]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "analytics/AnalyticsManager.h"
#include "devstack/Devstack.h"
#include "platform/Debug.h"
#include "platform/FrameLoop.h"
#include "platform/TaskController.h"
#include "platform/linux/CollectorOutlets.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/TempDirectory.h"

namespace {

using Clock = std::chrono::steady_clock;
using Lumaro::Client::AnalyticsManager;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The parameters of a typical bus-message event.
Lumaro::Client::AnalyticsParameters Parameters(int i) {
    return {{"peerId", "17"}, {"data", R"({"cmd":"answer","choice":)" + std::to_string(i % 4) + "}"}};
}

AnalyticsManager::Options ReleaseBuild() {
    AnalyticsManager::Options options;
    options.BuildVersion = "3.12.1";
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const int events = argc > 1 ? std::atoi(argv[1]) : 10000;
    // The log line of each event goes to a handler, as in the app, not to the terminal.
    const int handler =
        platform::Debug::AddHandler([](platform::LogType, const std::string&, const std::string&) {});
    platform::testing::TempDirectory data;
    Lumaro::DevStack::DevstackOptions stackOptions;
    stackOptions.runShow = false;
    Lumaro::DevStack::Devstack stack(stackOptions);
    std::string error;
    if (!stack.Start(&error)) {
        std::fprintf(stderr, "devstack: %s\n", error.c_str());
        return 1;
    }

    // Reference: the manager without outlets.
    double referencePerEvent = 0;
    {
        AnalyticsManager logOnly(AnalyticsManager::Collaborators{}, ReleaseBuild());
        const auto start = Clock::now();
        for (int i = 0; i < events; ++i)
            logOnly.LogEvent("rmb_message", Parameters(i));
        referencePerEvent = Seconds(Clock::now() - start) / events;
    }

    platform::testing::ManualClock clock;
    platform::TaskController tasks;
    platform::FrameLoop loop{clock, tasks};
    platform::linux_impl::CurlHttpClient http{tasks};
    platform::linux_impl::DesktopAnalyticsOutlets outlets(http, loop.Tasks(), data / "Analytics",
                                                          stack.BaseUrl() + "/analytics/events",
                                                          stack.BaseUrl() + "/documents/writes");
    AnalyticsManager manager(AnalyticsManager::Collaborators{&outlets.analytics, &outlets.documents},
                             ReleaseBuild());
    manager.SetSessionIdSource([] { return std::string("bench-session"); });
    manager.SetPlayerIdSource([] { return std::string("bench-player"); });
    manager.SetLocalIpSource([] { return std::string("127.0.0.1"); });

    const auto start = Clock::now();
    for (int i = 0; i < events; ++i)
        manager.LogEvent("rmb_message", Parameters(i));
    const double burst = Seconds(Clock::now() - start);
    auto& collector = stack.Collector();
    while (collector.EventCount() < static_cast<size_t>(events) ||
           collector.DocumentCount() < static_cast<size_t>(events) ||
           outlets.analytics.Sender().Pending() > 0 || outlets.documents.Sender().Pending() > 0) {
        loop.RunFrame(0.016f);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (Seconds(Clock::now() - start) > 120) {
            std::fprintf(stderr, "not all confirmed after 120 s\n");
            return 1;
        }
    }
    const double confirmed = Seconds(Clock::now() - start);

    // Reference: the same records in one direct POST each to both services.
    double direct = 0;
    {
        std::string eventsBody = "{\"events\":[", writesBody = "{\"writes\":[";
        for (int i = 0; i < events; ++i) {
            const std::string n = std::to_string(i);
            eventsBody +=
                std::string(i ? "," : "") + R"({"id":"ref-)" + n +
                R"(","kind":"event","name":"rmb_message","parameters":{"peerId":"17","data":"x"},"user_id":"u"})";
            writesBody +=
                std::string(i ? "," : "") +
                R"({"collection":"home/lumaro/main/ref/app/Android/client/target/es","id":"ref-)" + n +
                R"(","fields":{"peerId":"17","data":"x","event_name":"rmb_message"},"server_timestamp":"@timestamp"})";
        }
        eventsBody += "]}";
        writesBody += "]}";
        int answered = 0;
        const auto directStart = Clock::now();
        http.Send(platform::HttpRequest::Post(stack.BaseUrl() + "/analytics/events", eventsBody,
                                              "application/json"),
                  [&](const platform::HttpResponse&) { ++answered; });
        http.Send(platform::HttpRequest::Post(stack.BaseUrl() + "/documents/writes", writesBody,
                                              "application/json"),
                  [&](const platform::HttpResponse&) { ++answered; });
        while (answered < 2) {
            tasks.Update();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        direct = Seconds(Clock::now() - directStart);
    }

    std::printf("analytics burst of %d events (each also a session document)\n", events);
    std::printf(
        "  main-thread cost per LogEvent:   %8.2f us   (log only, no outlets: %6.2f us, ratio %.1fx)\n",
        burst / events * 1e6, referencePerEvent * 1e6, burst / events / referencePerEvent);
    std::printf("  burst on the main thread:        %8.1f ms\n", burst * 1e3);
    std::printf(
        "  all confirmed by the services:   %8.1f ms   (one direct POST per service: %6.1f ms, ratio "
        "%.1fx)\n",
        confirmed * 1e3, direct * 1e3, confirmed / direct);
    std::printf("  batches answered: %zu\n", collector.Batches());
    platform::Debug::RemoveHandler(handler);
    stack.Stop();
    return 0;
}

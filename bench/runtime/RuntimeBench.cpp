// Runtime figures, each printed next to a reference measured in the same run:
//  - CPU used by an idle frame loop over wall time, next to a thread blocked on a condition variable;
//  - RunOnMainThread hand-over latency (posted on another thread -> running on the main loop),
//    next to a plain condition-variable ping-pong between two threads.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/FrameLoop.h"

using Clock = std::chrono::steady_clock;

namespace {

// User plus system time of all threads in the process, so the shares below also include what the
// measuring thread itself uses, which is little while it sleeps.
double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Stats {
    double median, p99;
};
// For 20000 samples the median is index 10000 and p99 index 19800 of the sorted copy. An empty
// vector is not allowed.
Stats Summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// Runs the loop on its own thread with nothing posted while this thread sleeps. 0.01 s of CPU over
// 2 s gives 0.005, printed as 0.5%.
double IdleLoopCpuShare(double seconds) {
    platform::TaskController tc;
    platform::FrameLoop loop(platform::SystemClock::Instance(), tc);
    double cpu0 = ProcessCpuSeconds();
    std::thread runner([&] { loop.Run(); });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Has to come before the join, which waits for Run to return.
    loop.Stop();
    runner.join();
    return (ProcessCpuSeconds() - cpu0) / seconds;
}

// Has the same shape as the idle loop measurement, with thread start and join included, so the two
// shares can be compared directly.
double BlockedThreadCpuShare(double seconds) {
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    double cpu0 = ProcessCpuSeconds();
    std::thread waiter([&] {
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return stop; });
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    {
        // Changing `stop` under the lock keeps the waiter from testing it, finding false and then
        // missing the notification.
        std::lock_guard g(m);
        stop = true;
    }
    cv.notify_all();
    waiter.join();
    return (ProcessCpuSeconds() - cpu0) / seconds;
}

// Posts one task at a time and waits for it, so queueing behind earlier tasks is not measured. The
// first sample can include the start of the loop's thread.
Stats HandOverLatency(int rounds) {
    platform::TaskController tc;
    platform::FrameLoop loop(platform::SystemClock::Instance(), tc);
    std::thread runner([&] { loop.Run(); });
    std::vector<double> us;
    us.reserve(rounds);
    std::mutex m;
    std::condition_variable cv;
    for (int i = 0; i < rounds; ++i) {
        bool done = false;
        auto t0 = Clock::now();
        tc.RunOnMainThread([&] {
            // Taken first in the task, so that storing the sample and locking are left out of it.
            auto t1 = Clock::now();
            us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            std::lock_guard g(m);
            done = true;
            // Notified with `m` still held: the poster cannot leave the wait, and end the life of
            // `done`, before the task has released the lock.
            cv.notify_one();
        });
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return done; });
    }
    loop.Stop();
    // The samples are written on the loop's thread; they are read only after this join.
    runner.join();
    return Summarise(us);
}

// Measures the ping leg only, from posting to running on the other thread, to match what the
// hand-over figure covers. The pong just paces the rounds.
Stats CvPingPong(int rounds) {
    std::mutex m;
    std::condition_variable cv;
    int turn = 0;  // 0: nobody, 1: ping posted, 2: pong done
    bool quit = false;
    Clock::time_point t0;
    std::vector<double> us;
    us.reserve(rounds);
    std::thread other([&] {
        std::unique_lock lk(m);
        for (;;) {
            cv.wait(lk, [&] { return turn == 1 || quit; });
            if (quit)
                return;
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            turn = 2;
            cv.notify_all();
        }
    });
    for (int i = 0; i < rounds; ++i) {
        std::unique_lock lk(m);
        // Written under `m`, as the other thread reads it. That thread can go on only when the
        // wait below releases the lock, so this release is part of the latency.
        t0 = Clock::now();
        turn = 1;
        cv.notify_all();
        cv.wait(lk, [&] { return turn == 2; });
        turn = 0;
    }
    {
        std::lock_guard g(m);
        quit = true;
    }
    cv.notify_all();
    other.join();
    return Summarise(us);
}

}  // namespace

int main() {
    const double seconds = 2.0;
    // The two measurements run one after the other because CPU time is counted for the whole
    // process; side by side each would include the other.
    double idle = IdleLoopCpuShare(seconds);
    double blocked = BlockedThreadCpuShare(seconds);
    std::printf("idle frame loop CPU: %.4f%% of one core over %.0f s (blocked cv thread: %.4f%%)\n",
                idle * 100, seconds, blocked * 100);

    const int rounds = 20000;
    Stats hand = HandOverLatency(rounds);
    Stats ref = CvPingPong(rounds);
    std::printf("RunOnMainThread hand-over: median %.1f us, p99 %.1f us\n", hand.median, hand.p99);
    std::printf("cv ping-pong reference:    median %.1f us, p99 %.1f us\n", ref.median, ref.p99);
    // Above 1 the hand-over is slower than the bare condition variable: 12 us against 8 us prints
    // 1.50.
    std::printf("ratio (hand-over / reference): median %.2f, p99 %.2f\n", hand.median / ref.median,
                hand.p99 / ref.p99);
    return 0;
}

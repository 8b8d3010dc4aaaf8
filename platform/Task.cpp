#include "platform/Task.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/Debug.h"

namespace platform {

void Task::promise_type::unhandled_exception() {
    try {
        throw;
    } catch (const std::exception& e) {
        Debug::LogException(std::string("Task: ") + e.what());
    } catch (...) {
        Debug::LogException("Task: unknown exception");
    }
}

void TaskScope::Start(Task task) {
    if (!task.mHandle)
        return;
    Purge();
    auto token = std::make_shared<int>(0);
    auto& p = task.mHandle.promise();
    p.scheduler = mScheduler;
    p.token = token;
    auto handle = task.mHandle;
    mTasks.push_back(Entry{std::move(token), std::move(task)});
    handle.resume();
}

void TaskScope::StopAll() {
    // Tokens first, so no queued resumption can reach a frame being destroyed.
    for (auto& e : mTasks)
        e.token.reset();
    mTasks.clear();
}

size_t TaskScope::Running() {
    Purge();
    return mTasks.size();
}

void TaskScope::Purge() {
    std::erase_if(mTasks, [](const Entry& e) { return e.task.Done(); });
}

int64_t SecondsToMicros(double seconds) {
    return static_cast<int64_t>(std::llround(seconds * 1e6));
}

void Scheduler::ResumeAt(int64_t dueMicros, std::coroutine_handle<> h, WeakTaskToken token) {
    mTimed.push_back(Waiter{dueMicros, mFrame, h, std::move(token)});
}
void Scheduler::ResumeNextFrame(std::coroutine_handle<> h, WeakTaskToken token) {
    mNextFrame.push_back(Waiter{0, mFrame, h, std::move(token)});
}
void Scheduler::ResumeEndOfFrame(std::coroutine_handle<> h, WeakTaskToken token) {
    // Asked for during the end-of-frame phase itself: the end of the next frame.
    mEndOfFrame.push_back(Waiter{0, mInEndOfFrame ? mFrame + 1 : mFrame, h, std::move(token)});
}
void Scheduler::ResumeSoon(std::coroutine_handle<> h, WeakTaskToken token) {
    mSoon.push_back(Waiter{0, mFrame, h, std::move(token)});
}

void Scheduler::Resume(const Waiter& w) {
    if (w.token.expired())
        return;  // owner gone: the frame was destroyed with it
    w.handle.resume();
}

void Scheduler::BeginFrame(int64_t dtMicros) {
    mNowMicros += std::max<int64_t>(dtMicros, 0);
    ++mFrame;
}

void Scheduler::RunDue() {
    // Loop until quiet: a resumed task may complete a result that another task awaits.
    for (;;) {
        std::vector<Waiter> run;
        for (auto& w : mSoon)
            run.push_back(std::move(w));
        mSoon.clear();
        auto nf = std::stable_partition(mNextFrame.begin(), mNextFrame.end(),
                                        [&](const Waiter& w) { return w.frame >= mFrame; });
        for (auto it = nf; it != mNextFrame.end(); ++it)
            run.push_back(std::move(*it));
        mNextFrame.erase(nf, mNextFrame.end());
        auto td = std::stable_partition(mTimed.begin(), mTimed.end(),
                                        [&](const Waiter& w) { return w.due > mNowMicros; });
        for (auto it = td; it != mTimed.end(); ++it)
            run.push_back(std::move(*it));
        mTimed.erase(td, mTimed.end());
        if (run.empty())
            return;
        for (auto& w : run)
            Resume(w);
    }
}

void Scheduler::RunEndOfFrame() {
    mInEndOfFrame = true;
    auto due = std::stable_partition(mEndOfFrame.begin(), mEndOfFrame.end(),
                                     [&](const Waiter& w) { return w.frame > mFrame; });
    std::vector<Waiter> run(std::make_move_iterator(due), std::make_move_iterator(mEndOfFrame.end()));
    mEndOfFrame.erase(due, mEndOfFrame.end());
    for (auto& w : run)
        Resume(w);
    mInEndOfFrame = false;
}

std::optional<int64_t> Scheduler::NextTimedDue() const {
    std::optional<int64_t> best;
    for (auto& w : mTimed) {
        if (w.token.expired())
            continue;
        if (!best || w.due < *best)
            best = w.due;
    }
    return best;
}

bool Scheduler::HasFrameWork() const {
    auto alive = [](const std::vector<Waiter>& v) {
        return std::any_of(v.begin(), v.end(), [](const Waiter& w) { return !w.token.expired(); });
    };
    return alive(mNextFrame) || alive(mEndOfFrame) || alive(mSoon);
}

}  // namespace platform

#pragma once
// Cooperative tasks on the main loop, written as C++20 coroutines:
//
//   platform::Task Owner::Blink() {
//       co_await platform::WaitForSeconds(0.5);
//       co_await platform::NextFrame();
//       auto answer = co_await request;       // a platform::AsyncResult<T>
//       co_await OtherTask();                  // a nested platform::Task
//   }
//   mTasks.Start(Blink());                     // mTasks is the owner's platform::TaskScope
//
// Tasks advance only inside frames (FrameLoop::RunFrame), so timing under stepped frames is exact.
// A task whose TaskScope is destroyed is destroyed with it and never resumed.
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

class Scheduler;

// Shared by a root task and every task it awaits; reset when the owning scope goes away.
using TaskToken = std::shared_ptr<int>;
using WeakTaskToken = std::weak_ptr<int>;

class [[nodiscard]] Task {
public:
    struct promise_type {
        Scheduler* scheduler = nullptr;
        WeakTaskToken token;
        std::coroutine_handle<> continuation;

        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct FinalAwaiter {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
                if (auto c = h.promise().continuation)
                    return c;
                return std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };
        FinalAwaiter final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception();
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    Task(Task&& other) noexcept : mHandle(std::exchange(other.mHandle, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            Reset();
            mHandle = std::exchange(other.mHandle, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { Reset(); }

    bool Done() const { return !mHandle || mHandle.done(); }

    // Awaiting a task runs it to completion inside the awaiting task.
    bool await_ready() const noexcept { return !mHandle || mHandle.done(); }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
        auto& p = mHandle.promise();
        p.scheduler = parent.promise().scheduler;
        p.token = parent.promise().token;
        p.continuation = parent;
        return mHandle;
    }
    void await_resume() const noexcept {}

private:
    friend class TaskScope;
    explicit Task(Handle h) : mHandle(h) {}
    void Reset() {
        if (mHandle)
            mHandle.destroy();
        mHandle = {};
    }
    Handle mHandle;
};

// Owns the tasks a component starts. Destroying the scope destroys unfinished tasks without
// resuming them.
class TaskScope {
public:
    explicit TaskScope(Scheduler& scheduler) : mScheduler(&scheduler) {}
    ~TaskScope() { StopAll(); }
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

    // Runs the task at once up to its first suspension.
    void Start(Task task);
    void StopAll();
    size_t Running();

private:
    struct Entry {
        TaskToken token;
        Task task;
    };
    void Purge();
    Scheduler* mScheduler;
    std::vector<Entry> mTasks;
};

// Resumption queues, advanced by the frame loop.
class Scheduler {
public:
    // Loop time in microseconds, the sum of the frame times so far.
    int64_t NowMicros() const { return mNowMicros; }
    uint64_t Frame() const { return mFrame; }

    void ResumeAt(int64_t dueMicros, std::coroutine_handle<> h, WeakTaskToken token);
    void ResumeNextFrame(std::coroutine_handle<> h, WeakTaskToken token);
    void ResumeEndOfFrame(std::coroutine_handle<> h, WeakTaskToken token);
    void ResumeSoon(std::coroutine_handle<> h, WeakTaskToken token);  // within the current task phase

    // Frame loop side.
    void BeginFrame(int64_t dtMicros);
    void RunDue();  // ready, timed and next-frame resumptions
    void RunEndOfFrame();
    std::optional<int64_t> NextTimedDue() const;
    bool HasFrameWork() const;  // something waits for the next frame

private:
    struct Waiter {
        int64_t due;
        uint64_t frame;
        std::coroutine_handle<> handle;
        WeakTaskToken token;
    };
    static void Resume(const Waiter& w);
    int64_t mNowMicros = 0;
    uint64_t mFrame = 0;
    bool mInEndOfFrame = false;
    std::vector<Waiter> mTimed;
    std::vector<Waiter> mNextFrame;
    std::vector<Waiter> mEndOfFrame;
    std::vector<Waiter> mSoon;
};

int64_t SecondsToMicros(double seconds);

struct WaitForSeconds {
    explicit WaitForSeconds(double seconds) : mSeconds(seconds) {}
    bool await_ready() const noexcept { return false; }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> h) {
        Scheduler* s = h.promise().scheduler;
        s->ResumeAt(s->NowMicros() + SecondsToMicros(mSeconds), h, h.promise().token);
    }
    void await_resume() const noexcept {}
    double mSeconds;
};

struct NextFrame {
    bool await_ready() const noexcept { return false; }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> h) {
        h.promise().scheduler->ResumeNextFrame(h, h.promise().token);
    }
    void await_resume() const noexcept {}
};

struct EndOfFrame {
    bool await_ready() const noexcept { return false; }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> h) {
        h.promise().scheduler->ResumeEndOfFrame(h, h.promise().token);
    }
    void await_resume() const noexcept {}
};

// A value that arrives later on the main thread (an HTTP answer, a callback). Copies share the
// same state. Complete it on the main thread; the awaiting task resumes in the same frame's task
// phase (or the next frame's, when completed after it).
template <typename T>
class AsyncResult {
public:
    AsyncResult() : mState(std::make_shared<State>()) {}

    void Complete(T value) const {
        if (mState->value)
            return;  // first completion wins
        mState->value = std::move(value);
        if (mState->waiter) {
            auto w = std::exchange(mState->waiter, {});
            mState->scheduler->ResumeSoon(w, mState->token);
        }
    }
    // A plain callback that completes this result, for callback-style APIs.
    std::function<void(T)> Completer() const {
        auto self = *this;
        return [self](T value) { self.Complete(std::move(value)); };
    }
    bool Ready() const { return mState->value.has_value(); }

    bool await_ready() const noexcept { return mState->value.has_value(); }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> h) {
        mState->waiter = h;
        mState->token = h.promise().token;
        mState->scheduler = h.promise().scheduler;
    }
    T await_resume() const { return *mState->value; }

private:
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
        WeakTaskToken token;
        Scheduler* scheduler = nullptr;
    };
    std::shared_ptr<State> mState;
};

}  // namespace platform

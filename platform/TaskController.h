#pragma once
// The main thread's task queue: the one sanctioned way for other threads to get work done on
// the main loop. Callbacks run in the order they were posted, on the next frame.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class TaskController {
public:
    using Callback = std::function<void()>;

    // A copyable handle that threads may keep; posting after the controller is gone drops the
    // callback instead of touching freed memory.
    class Poster {
    public:
        Poster() = default;
        bool Post(Callback callback) const;  // false when the controller no longer exists

    private:
        friend class TaskController;
        struct Shared;
        explicit Poster(std::weak_ptr<Shared> shared) : mShared(std::move(shared)) {}
        std::weak_ptr<Shared> mShared;
    };

    TaskController();
    ~TaskController();
    TaskController(const TaskController&) = delete;
    TaskController& operator=(const TaskController&) = delete;

    // Callable from any thread.
    void RunOnMainThread(Callback callback);
    Poster GetPoster() const;

    // Called on the main loop once per frame: moves the pending callbacks to the main queue and
    // runs them; callbacks posted meanwhile wait for the next frame. A throwing callback is logged
    // and the rest still run.
    void Update();

    // Called (from the posting thread) whenever work is posted, so an idle loop can wake.
    void SetWakeHandler(std::function<void()> wake);

    bool HasPending() const;

    // The controller of the running app, for code on other threads that has no reference.
    static TaskController* Main();
    static void SetMain(TaskController* controller);

private:
    std::shared_ptr<Poster::Shared> mShared;
    std::vector<Callback> mMainThreadTasks;  // main thread only
};

}  // namespace platform

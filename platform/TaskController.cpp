#include "platform/TaskController.h"

#include <atomic>
#include <exception>
#include <string>

#include "platform/Debug.h"

namespace platform {

struct TaskController::Poster::Shared {
    mutable std::mutex lock;  // guards pending and wake
    std::vector<Callback> mPendingMainThreadTasks;
    std::function<void()> wake;

    void Post(Callback cb) {
        std::function<void()> w;
        {
            std::lock_guard g(lock);
            mPendingMainThreadTasks.push_back(std::move(cb));
            w = wake;
        }
        if (w)
            w();
    }
};

namespace {
std::atomic<TaskController*> gMain{nullptr};
}

bool TaskController::Poster::Post(Callback callback) const {
    auto shared = mShared.lock();
    if (!shared)
        return false;
    shared->Post(std::move(callback));
    return true;
}

TaskController::TaskController() : mShared(std::make_shared<Poster::Shared>()) {}

TaskController::~TaskController() {
    TaskController* self = this;
    gMain.compare_exchange_strong(self, nullptr);
}

void TaskController::RunOnMainThread(Callback callback) {
    mShared->Post(std::move(callback));
}

TaskController::Poster TaskController::GetPoster() const {
    return Poster(mShared);
}

void TaskController::Update() {
    {
        std::lock_guard g(mShared->lock);
        for (auto& cb : mShared->mPendingMainThreadTasks)
            mMainThreadTasks.push_back(std::move(cb));
        mShared->mPendingMainThreadTasks.clear();
    }
    // Indexing (not iterators): a callback may post more work, which lands in the pending queue.
    std::vector<Callback> batch;
    batch.swap(mMainThreadTasks);
    for (auto& cb : batch) {
        try {
            cb();
        } catch (const std::exception& e) {
            Debug::LogException(std::string("TaskController: ") + e.what());
        } catch (...) {
            Debug::LogException("TaskController: unknown exception in a main-thread task");
        }
    }
}

void TaskController::SetWakeHandler(std::function<void()> wake) {
    std::lock_guard g(mShared->lock);
    mShared->wake = std::move(wake);
}

bool TaskController::HasPending() const {
    std::lock_guard g(mShared->lock);
    return !mShared->mPendingMainThreadTasks.empty();
}

TaskController* TaskController::Main() {
    return gMain.load();
}
void TaskController::SetMain(TaskController* controller) {
    gMain = controller;
}

}  // namespace platform

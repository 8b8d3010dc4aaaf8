#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bus/BusException.h"
#include "bus/Format.h"

namespace BusClient {

// A small number per thread, the queue's notion of "thread id" in its checks and messages.
int32_t CurrentThreadId();

inline constexpr int32_t UNBOUND_THREAD = INT32_MIN;

// A cursor as it was when a queue operation failed.
struct CrossQueueCursor {
    int32_t index = 0;
    int32_t threadId = UNBOUND_THREAD;
    std::string ToString() const { return Format("thread: {0}, index: {1}", threadId, index); }
};

class CrossQueueException : public BusException {
public:
    CrossQueueException(const std::string& message, std::any value, std::optional<CrossQueueCursor> reading,
                        std::optional<CrossQueueCursor> writting, ThrowSite where = ThrowSite::Current())
        : BusException(message, where), Value(std::move(value)), Reading(reading), Writting(writting) {}

    std::any Value;  // the value being queued; empty when reading
    std::optional<CrossQueueCursor> Reading;
    std::optional<CrossQueueCursor> Writting;

    // Message, reader cursor, writer cursor and trace, one per line.
    std::string ToString() const;
};

// The queue between one writer thread (a connection's reader) and one reader thread (the main
// loop). Each side binds to the first thread that uses it and refuses any other thread until the
// next Purge. Slots are preallocated so enqueuing never allocates; the array is compacted only
// when the writer reaches its end. A slot is constructed when the writer first reaches it, so the
// array's memory is only touched as far as it has been used (a process with many connections
// does not pay for every one's full array).
template <class T>
class CrossQueue {
public:
    static constexpr int32_t Size = 75000;

    explicit CrossQueue(int32_t capacity = Size)
        : mCapacity(capacity), mSlots(std::allocator<T>().allocate(static_cast<size_t>(capacity))) {}
    ~CrossQueue() {
        std::destroy(mSlots, mSlots + mConstructed);
        std::allocator<T>().deallocate(mSlots, static_cast<size_t>(mCapacity));
    }

    CrossQueue(const CrossQueue&) = delete;
    CrossQueue& operator=(const CrossQueue&) = delete;

    int32_t Capacity() const { return mCapacity; }

    void Enqueue(T value) {
        bool first = true;
        int32_t waited = 1;
        while (mWriting.index.load() >= mCapacity) {
            if (first) {
                first = false;
                Purge();
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(WAIT_STEP_MS));
            if (waited > MAX_WAIT_MS) {
                throw CrossQueueException(Format("Failed to enqueue val in {0} ms", waited),
                                          std::any(std::move(value)), Snapshot(mReading), Snapshot(mWriting));
            }
            waited += WAIT_STEP_MS;
            Purge();
        }
        std::lock_guard guard(mWriting.lock);
        CheckThread(mWriting, "write to", &value);
        const int32_t index = mWriting.index.load();
        if (index < mConstructed) {
            mSlots[static_cast<size_t>(index)] = std::move(value);
        } else {
            std::construct_at(mSlots + index, std::move(value));
            ++mConstructed;
        }
        mWriting.index.store(index + 1);
    }

    bool TryDequeue(T& value) {
        std::lock_guard guard(mReading.lock);
        const int32_t index = mReading.index.load();
        if (index >= mWriting.index.load()) {
            return false;
        }
        CheckThread(mReading, "read from", nullptr);
        value = std::move(mSlots[static_cast<size_t>(index)]);
        mSlots[static_cast<size_t>(index)] = T();
        mReading.index.store(index + 1);
        return true;
    }

    // Moves the unread values to the front and unbinds both sides.
    void Purge() {
        std::lock_guard writer(mWriting.lock);
        std::lock_guard reader(mReading.lock);
        const int32_t from = mReading.index.load();
        const int32_t to = mWriting.index.load();
        for (int32_t i = from; i < to; ++i) {
            mSlots[static_cast<size_t>(i - from)] = std::move(mSlots[static_cast<size_t>(i)]);
        }
        for (int32_t i = to - from; i < to; ++i) {
            mSlots[static_cast<size_t>(i)] = T();
        }
        mWriting.index.store(to - from);
        mReading.index.store(0);
        mWriting.threadId.store(UNBOUND_THREAD);
        mReading.threadId.store(UNBOUND_THREAD);
    }

    // Unread values; a snapshot, only exact when neither side is active.
    int32_t Count() const { return mWriting.index.load() - mReading.index.load(); }

private:
    static constexpr int WAIT_STEP_MS = 250;
    static constexpr int MAX_WAIT_MS = 1000;

    // Cursor fields are atomics (sequentially consistent): each side reads the other's index
    // without taking its lock. Each cursor has its own cache line so the two threads do not
    // invalidate each other's lock on every operation.
    struct alignas(64) Info {
        std::atomic<int32_t> index{0};
        std::atomic<int32_t> threadId{UNBOUND_THREAD};
        std::mutex lock;
    };

    static CrossQueueCursor Snapshot(const Info& info) { return {info.index.load(), info.threadId.load()}; }

    void CheckThread(Info& cursor, const char* action, const T* value) {
        const int32_t current = CurrentThreadId();
        const int32_t bound = cursor.threadId.load();
        if (bound == UNBOUND_THREAD) {
            cursor.threadId.store(current);
            return;
        }
        if (bound != current) {
            throw CrossQueueException(Format("You can't {0} CrossQueue from two different thread {1} != {2}",
                                             action, bound, current),
                                      value ? std::any(*value) : std::any(), Snapshot(mReading),
                                      Snapshot(mWriting));
        }
    }

    const int32_t mCapacity;
    T* mSlots;
    int32_t mConstructed = 0;  // slots [0, mConstructed) hold objects; changed under the writer lock
    Info mWriting;
    Info mReading;
};

}  // namespace BusClient

#pragma once
// A bounded first-in first-out queue of text records that survives the end of the process: an
// appended record is durable when Append returns. Full queues drop their oldest records. Used as the
// outbox of services that must not lose what was handed to them while their link is down.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct DurableRecord {
    int64_t id = 0;  // increasing in append order
    std::string payload;
};

class IDurableQueue {
public:
    virtual ~IDurableQueue() = default;
    struct Appended {
        int64_t id = 0;   // 0 when the record could not be kept
        int dropped = 0;  // oldest records dropped to make room
    };
    // Appends the record, dropping the oldest ones first when the queue is at its bound.
    virtual Appended Append(const std::string& payload) = 0;
    // The oldest `maxCount` records, oldest first.
    virtual std::vector<DurableRecord> Peek(size_t maxCount) const = 0;
    // Removes these records; ids no longer present are ignored.
    virtual void Remove(const std::vector<int64_t>& ids) = 0;
    virtual size_t Count() const = 0;
    virtual size_t Capacity() const = 0;
    // Makes every record appended so far durable (queues that group their commits).
    virtual void Flush() {}
};

}  // namespace platform

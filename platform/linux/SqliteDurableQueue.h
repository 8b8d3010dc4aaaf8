#pragma once
// IDurableQueue on SQLite in WAL mode: each Append is one committed transaction, so a record
// survives a crash of the process as soon as Append returns. Ids never repeat (AUTOINCREMENT), so a
// late Remove can never hit a newer record. A file that cannot be opened leaves the queue in memory
// for this run, with an error logged. Thread-safe.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DurableQueue.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform::linux_impl {

class SqliteDurableQueue final : public IDurableQueue {
public:
    // Opens (or creates) the queue file at `path`, whose directory must exist.
    SqliteDurableQueue(std::string path, size_t capacity);
    ~SqliteDurableQueue() override;
    SqliteDurableQueue(const SqliteDurableQueue&) = delete;
    SqliteDurableQueue& operator=(const SqliteDurableQueue&) = delete;

    Appended Append(const std::string& payload) override;
    std::vector<DurableRecord> Peek(size_t maxCount) const override;
    void Remove(const std::vector<int64_t>& ids) override;
    size_t Count() const override;
    size_t Capacity() const override { return mCapacity; }

    void Flush() override;
    bool IsOpen() const;
    // Grouped commits: appends go into one open transaction until Flush (or any read, removal or
    // the end of the queue), so a burst costs one commit instead of one per record. A crash loses
    // the records appended since the last Flush, which were never read, so never sent either.
    void SetGroupCommit(bool group);

private:
    bool Open();
    void Close();
    bool Exec(const char* sql);
    void CommitLocked();
    void LogSqlError(const std::string& what) const;

    std::string mPath;
    size_t mCapacity;
    mutable std::mutex mLock;  // guards everything below
    sqlite3* mDb = nullptr;
    sqlite3_stmt* mInsert = nullptr;
    sqlite3_stmt* mDropOldest = nullptr;
    sqlite3_stmt* mSelect = nullptr;
    sqlite3_stmt* mDelete = nullptr;
    size_t mCount = 0;
    bool mGroupCommit = false;
    bool mInTransaction = false;
    // Only when the file could not be opened.
    std::deque<DurableRecord> mMemory;
    int64_t mNextMemoryId = 1;
};

}  // namespace platform::linux_impl

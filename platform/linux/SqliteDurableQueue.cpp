/*
 * Keeps a bounded first-in, first-out queue of text records in one SQLite table, or in a deque
 * when the database could not be opened; a null mDb selects the deque. Append adds at the end and
 * drops the oldest over capacity, Peek reads from the front without removing, and Remove deletes
 * by id once the caller is done. With group commit on, appends share one open transaction, which
 * Peek, Remove, Flush and the destructor commit first. mLock also serializes the use of the
 * connection and its prepared statements; the private helpers expect it to be held.
 */
#include "platform/linux/SqliteDurableQueue.h"

#include <sqlite3.h>

#include <algorithm>

#include "platform/Debug.h"
#include "platform/linux/SqliteWal.h"

namespace platform::linux_impl {

namespace {

// Finalizes a statement's bindings and state after each use.
struct ResetOnExit {
    sqlite3_stmt* statement;
    ~ResetOnExit() {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

}  // namespace

// A capacity of 0 becomes 1, so there is room for the newest record. After a failed Open, Close
// releases whatever was opened or prepared and leaves mDb null.
SqliteDurableQueue::SqliteDurableQueue(std::string path, size_t capacity)
    : mPath(std::move(path)), mCapacity(capacity == 0 ? 1 : capacity) {
    std::lock_guard g(mLock);
    if (!Open()) {
        Close();
        Debug::LogError("SqliteDurableQueue: cannot open " + mPath + "; records are kept in memory only");
    }
}

SqliteDurableQueue::~SqliteDurableQueue() {
    std::lock_guard g(mLock);
    // Closing a connection rolls back its open transaction, so the group has to be committed
    // before.
    CommitLocked();
    Close();
}

void SqliteDurableQueue::SetGroupCommit(bool group) {
    std::lock_guard g(mLock);
    // Without this, later appends would still join the open group and wait for its commit.
    if (!group)
        CommitLocked();
    mGroupCommit = group;
}

void SqliteDurableQueue::Flush() {
    std::lock_guard g(mLock);
    CommitLocked();
}

void SqliteDurableQueue::CommitLocked() {
    if (!mInTransaction || !mDb)
        return;
    mInTransaction = false;
    if (!Exec("COMMIT")) {
        // Logged before the ROLLBACK, which would replace the message that sqlite3_errmsg returns.
        // The ROLLBACK ends the failed transaction, so that a later BEGIN is not refused as
        // nested.
        LogSqlError("cannot commit to " + mPath);
        Exec("ROLLBACK");
    }
}

bool SqliteDurableQueue::IsOpen() const {
    std::lock_guard g(mLock);
    return mDb != nullptr;
}

void SqliteDurableQueue::LogSqlError(const std::string& what) const {
    Debug::LogError("SqliteDurableQueue: " + what + ": " + (mDb ? sqlite3_errmsg(mDb) : "no database"));
}

bool SqliteDurableQueue::Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(mDb, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        Debug::LogError(std::string("SqliteDurableQueue: ") + sql + ": " + (message ? message : "error"));
        // SQLite allocated the message, so its own free function has to release it.
        sqlite3_free(message);
        return false;
    }
    return true;
}

bool SqliteDurableQueue::Open() {
    // Asked before the database is opened, because opening it and creating the table can bring the
    // file into being.
    const bool newFile = IsNewDatabaseFile(mPath);
    if (sqlite3_open_v2(mPath.c_str(), &mDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        LogSqlError("cannot open " + mPath);
        return false;
    }
    // Waits up to 2 seconds for a lock held by another connection before a statement fails as
    // busy.
    sqlite3_busy_timeout(mDb, 2000);
    // WAL with NORMAL: a committed record survives a crash of the process, which is what an outbox
    // has to survive; a power cut may lose the last few. For the same reason closing does not
    // checkpoint: the log keeps the commits, the next open reads them, and the flushes of a
    // checkpoint would hold up the app's exit.
    sqlite3_db_config(mDb, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (!OpenWalWithNormalSync(
            newFile,
            "CREATE TABLE IF NOT EXISTS outbox (id INTEGER PRIMARY KEY AUTOINCREMENT, payload TEXT NOT "
            "NULL)",
            [this](const char* sql) { return Exec(sql); })) {
        return false;
    }
    const auto prepare = [this](const char* sql, sqlite3_stmt** statement) {
        return sqlite3_prepare_v2(mDb, sql, -1, statement, nullptr) == SQLITE_OK;
    };
    // Prepared once and reused for the life of the connection. Ids grow with each insert, so ORDER
    // BY id is the order of appending. The oldest are picked in a subquery because DELETE takes a
    // LIMIT of its own only in specially built SQLite libraries.
    if (!prepare("INSERT INTO outbox (payload) VALUES (?1)", &mInsert) ||
        !prepare("DELETE FROM outbox WHERE id IN (SELECT id FROM outbox ORDER BY id LIMIT ?1)",
                 &mDropOldest) ||
        !prepare("SELECT id, payload FROM outbox ORDER BY id LIMIT ?1", &mSelect) ||
        !prepare("DELETE FROM outbox WHERE id = ?1", &mDelete)) {
        LogSqlError("cannot prepare statements");
        return false;
    }
    sqlite3_stmt* count = nullptr;
    if (!prepare("SELECT COUNT(*) FROM outbox", &count))
        return false;
    // Takes in the records left from an earlier run; afterwards Append and Remove adjust mCount
    // without asking the table again.
    if (sqlite3_step(count) == SQLITE_ROW)
        mCount = static_cast<size_t>(sqlite3_column_int64(count, 0));
    sqlite3_finalize(count);
    return true;
}

void SqliteDurableQueue::Close() {
    // Statements go first: sqlite3_close refuses a connection that still has some. Those that were
    // not prepared are null, which sqlite3_finalize ignores.
    for (sqlite3_stmt** statement : {&mInsert, &mDropOldest, &mSelect, &mDelete}) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    if (mDb)
        sqlite3_close(mDb);
    mDb = nullptr;
}

IDurableQueue::Appended SqliteDurableQueue::Append(const std::string& payload) {
    std::lock_guard g(mLock);
    // Room for the new record is counted in: a full queue of 100 drops 1. A file holding 150
    // records, reopened with capacity 100, drops 150 - 100 + 1 = 51, and the new record makes 100
    // again.
    const int excess = mCount >= mCapacity ? static_cast<int>(mCount - mCapacity + 1) : 0;
    if (!mDb) {
        for (int i = 0; i < excess; ++i)
            mMemory.pop_front();
        // Ids start at 1 here, which leaves 0 to mean that a record was not kept.
        mMemory.push_back({mNextMemoryId, payload});
        mCount = mMemory.size();
        return {mNextMemoryId++, excess};
    }
    // The first append of a group opens the transaction. IMMEDIATE takes the write lock now, so a
    // busy database shows here and not at a later statement.
    if (mGroupCommit && !mInTransaction) {
        if (!Exec("BEGIN IMMEDIATE"))
            return {0, 0};
        mInTransaction = true;
    }
    if (excess == 0 || mInTransaction) {
        if (excess > 0) {
            ResetOnExit reset{mDropOldest};
            sqlite3_bind_int(mDropOldest, 1, excess);
            if (sqlite3_step(mDropOldest) != SQLITE_DONE) {
                LogSqlError("cannot drop from " + mPath);
                return {0, 0};
            }
            mCount -= static_cast<size_t>(excess);
        }
        // Inside the open group, or one statement that commits by itself.
        ResetOnExit reset{mInsert};
        // SQLITE_STATIC lets SQLite read the payload in place without a copy; `reset` clears the
        // binding before Append returns, while the caller's string still exists.
        sqlite3_bind_text(mInsert, 1, payload.data(), static_cast<int>(payload.size()), SQLITE_STATIC);
        if (sqlite3_step(mInsert) != SQLITE_DONE) {
            LogSqlError("cannot append to " + mPath);
            return {0, 0};
        }
        ++mCount;
        return {static_cast<int64_t>(sqlite3_last_insert_rowid(mDb)), excess};
    }
    // Reached when the queue is full and no group is open. Dropping and inserting share one
    // transaction, so a crash between them cannot lose the old record without keeping the new one.
    if (!Exec("BEGIN IMMEDIATE"))
        return {0, 0};
    bool ok = true;
    if (excess > 0) {
        ResetOnExit reset{mDropOldest};
        sqlite3_bind_int(mDropOldest, 1, excess);
        ok = sqlite3_step(mDropOldest) == SQLITE_DONE;
    }
    if (ok) {
        ResetOnExit reset{mInsert};
        sqlite3_bind_text(mInsert, 1, payload.data(), static_cast<int>(payload.size()), SQLITE_STATIC);
        ok = sqlite3_step(mInsert) == SQLITE_DONE;
    }
    if (!ok || !Exec("COMMIT")) {
        LogSqlError("cannot append to " + mPath);
        Exec("ROLLBACK");
        return {0, 0};
    }
    // Adjusted only after the COMMIT, so a rolled back append leaves the count as it was.
    mCount = mCount - static_cast<size_t>(excess) + 1;
    return {static_cast<int64_t>(sqlite3_last_insert_rowid(mDb)), excess};
}

std::vector<DurableRecord> SqliteDurableQueue::Peek(size_t maxCount) const {
    std::lock_guard g(mLock);
    // Only what is durable is handed out (and so sent).
    const_cast<SqliteDurableQueue*>(this)->CommitLocked();
    std::vector<DurableRecord> records;
    if (!mDb) {
        for (size_t i = 0; i < mMemory.size() && i < maxCount; ++i)
            records.push_back(mMemory[i]);
        return records;
    }
    ResetOnExit reset{mSelect};
    sqlite3_bind_int64(mSelect, 1, static_cast<sqlite3_int64>(maxCount));
    while (sqlite3_step(mSelect) == SQLITE_ROW) {
        // The text is fetched before its length, so that sqlite3_column_bytes counts the UTF-8
        // form. The pointer holds only until the next step, hence the copy; using the length keeps
        // NUL bytes inside a payload.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(mSelect, 1));
        records.push_back(
            {sqlite3_column_int64(mSelect, 0),
             std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(mSelect, 1)))});
    }
    return records;
}

void SqliteDurableQueue::Remove(const std::vector<int64_t>& ids) {
    std::lock_guard g(mLock);
    // SQLite does not nest transactions, so an open group must end before the BEGIN below.
    CommitLocked();
    if (!mDb) {
        std::erase_if(mMemory, [&](const DurableRecord& r) {
            return std::find(ids.begin(), ids.end(), r.id) != ids.end();
        });
        mCount = mMemory.size();
        return;
    }
    if (!Exec("BEGIN IMMEDIATE"))
        return;
    size_t removed = 0;
    for (int64_t id : ids) {
        ResetOnExit reset{mDelete};
        sqlite3_bind_int64(mDelete, 1, id);
        // Counts the rows really deleted. With mCount 10 and ids 3, 4 and 5, where 3 was already
        // dropped for capacity, removed is 2 and 8 remain.
        if (sqlite3_step(mDelete) == SQLITE_DONE)
            removed += static_cast<size_t>(sqlite3_changes(mDb));
    }
    // If the commit fails the rows stay in the table and the count stays too, so Peek will hand
    // these records out again.
    if (!Exec("COMMIT")) {
        LogSqlError("cannot remove from " + mPath);
        Exec("ROLLBACK");
        return;
    }
    // mCount is unsigned; the comparison keeps the subtraction from wrapping round.
    mCount = removed > mCount ? 0 : mCount - removed;
}

size_t SqliteDurableQueue::Count() const {
    std::lock_guard g(mLock);
    return mCount;
}

}  // namespace platform::linux_impl

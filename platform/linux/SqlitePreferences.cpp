#include "platform/linux/SqlitePreferences.h"

#include <sys/stat.h>

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>

#include "platform/Debug.h"
#include "platform/linux/SqliteWal.h"

namespace platform::linux_impl {

SqlitePreferences::SqlitePreferences(std::string path) : mPath(std::move(path)) {
    std::lock_guard g(mLock);
    if (Open() && LoadAll())
        return;
    Close();
    std::error_code ec;
    if (std::filesystem::exists(mPath, ec)) {
        // Not a store we can use: keep the file for inspection and start again.
        Debug::LogError("SqlitePreferences: cannot read the preference store " + mPath +
                        ", starting a new one");
        std::filesystem::rename(mPath, mPath + ".damaged", ec);
        std::filesystem::remove(mPath + "-wal", ec);
        std::filesystem::remove(mPath + "-shm", ec);
        mValues.clear();
        if (Open() && LoadAll())
            return;
        Close();
    }
    mValues.clear();
    Debug::LogError("SqlitePreferences: cannot create the preference store " + mPath +
                    "; preferences will not be kept");
}

SqlitePreferences::~SqlitePreferences() {
    std::lock_guard g(mLock);
    Close();
}

void SqlitePreferences::LogSqlError(const std::string& what) const {
    Debug::LogError("SqlitePreferences: " + what + ": " + (mDb ? sqlite3_errmsg(mDb) : "no database"));
}

bool SqlitePreferences::Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(mDb, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        Debug::LogError(std::string("SqlitePreferences: ") + sql + ": " + (message ? message : "error"));
        sqlite3_free(message);
        return false;
    }
    return true;
}

bool SqlitePreferences::Open() {
    const bool newFile = IsNewDatabaseFile(mPath);
    if (sqlite3_open_v2(mPath.c_str(), &mDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        LogSqlError("cannot open " + mPath);
        return false;
    }
    // The store holds personal data; its journal files take this mode from it.
    ::chmod(mPath.c_str(), 0600);
    sqlite3_busy_timeout(mDb, 2000);
    // WAL with NORMAL: a commit survives a crash of the process; Save() flushes the log to the
    // disk, so a saved value also survives a power cut.
    if (!OpenWalWithNormalSync(
            newFile,
            "CREATE TABLE IF NOT EXISTS preferences (key TEXT PRIMARY KEY NOT NULL, value NOT NULL) "
            "WITHOUT ROWID",
            [this](const char* sql) { return Exec(sql); })) {
        return false;
    }
    // Closing flushes the log and leaves the commits in it for the next open to read: copying them
    // into the database (a checkpoint, with flushes of its own) would hold up the app's exit.
    sqlite3_db_config(mDb, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (sqlite3_prepare_v2(mDb, "INSERT OR REPLACE INTO preferences (key, value) VALUES (?1, ?2)", -1,
                           &mUpsert, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(mDb, "DELETE FROM preferences WHERE key = ?1", -1, &mDelete, nullptr) !=
            SQLITE_OK) {
        LogSqlError("cannot prepare statements");
        return false;
    }
    // What an earlier run committed may not be on the disk yet: the first flush covers it.
    mUnsynced = true;
    return true;
}

bool SqlitePreferences::LoadAll() {
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(mDb, "SELECT key, value FROM preferences", -1, &select, nullptr) != SQLITE_OK) {
        LogSqlError("cannot read");
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
        std::string key(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                        static_cast<size_t>(sqlite3_column_bytes(select, 0)));
        if (sqlite3_column_type(select, 1) == SQLITE_INTEGER) {
            mValues[key] = static_cast<int>(sqlite3_column_int64(select, 1));
        } else {
            const unsigned char* text = sqlite3_column_text(select, 1);
            mValues[key] = std::string(
                reinterpret_cast<const char*>(text ? text : reinterpret_cast<const unsigned char*>("")),
                static_cast<size_t>(sqlite3_column_bytes(select, 1)));
        }
    }
    sqlite3_finalize(select);
    if (rc != SQLITE_DONE) {
        LogSqlError("cannot read");
        return false;
    }
    return true;
}

void SqlitePreferences::Close() {
    sqlite3_finalize(mUpsert);
    sqlite3_finalize(mDelete);
    mUpsert = mDelete = nullptr;
    if (mDb) {
        if (mUnsynced)
            SyncLog();
        sqlite3_close_v2(mDb);
    }
    mDb = nullptr;
    mUnsynced = false;
}

bool SqlitePreferences::IsOpen() const {
    std::lock_guard g(mLock);
    return mDb != nullptr;
}

void SqlitePreferences::Write(const std::string& key, const Value& value) {
    mValues[key] = value;
    if (!mDb)
        return;
    sqlite3_bind_text(mUpsert, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (const int* i = std::get_if<int>(&value)) {
        sqlite3_bind_int64(mUpsert, 2, *i);
    } else {
        const std::string& s = std::get<std::string>(value);
        sqlite3_bind_text(mUpsert, 2, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    if (sqlite3_step(mUpsert) != SQLITE_DONE)
        LogSqlError("cannot store " + key);
    mUnsynced = true;
    sqlite3_reset(mUpsert);
    sqlite3_clear_bindings(mUpsert);
}

bool SqlitePreferences::HasKey(const std::string& key) const {
    std::lock_guard g(mLock);
    return mValues.count(key) != 0;
}

int SqlitePreferences::GetInt(const std::string& key, int defaultValue) const {
    std::lock_guard g(mLock);
    auto it = mValues.find(key);
    if (it == mValues.end() || !std::holds_alternative<int>(it->second))
        return defaultValue;
    return std::get<int>(it->second);
}

void SqlitePreferences::SetInt(const std::string& key, int value) {
    std::lock_guard g(mLock);
    Write(key, value);
}

std::string SqlitePreferences::GetString(const std::string& key, const std::string& defaultValue) const {
    std::lock_guard g(mLock);
    auto it = mValues.find(key);
    if (it == mValues.end() || !std::holds_alternative<std::string>(it->second))
        return defaultValue;
    return std::get<std::string>(it->second);
}

void SqlitePreferences::SetString(const std::string& key, const std::string& value) {
    std::lock_guard g(mLock);
    Write(key, value);
}

void SqlitePreferences::DeleteKey(const std::string& key) {
    std::lock_guard g(mLock);
    mValues.erase(key);
    if (!mDb)
        return;
    sqlite3_bind_text(mDelete, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(mDelete) != SQLITE_DONE)
        LogSqlError("cannot delete " + key);
    mUnsynced = true;
    sqlite3_reset(mDelete);
    sqlite3_clear_bindings(mDelete);
}

void SqlitePreferences::DeleteAll() {
    std::lock_guard g(mLock);
    mValues.clear();
    if (mDb) {
        Exec("DELETE FROM preferences");
        mUnsynced = true;
    }
}

void SqlitePreferences::Save() {
    std::lock_guard g(mLock);
    // Nothing committed since the last flush: the disk already holds it all.
    if (mDb && mUnsynced)
        SyncLog();
}

void SqlitePreferences::SyncLog() {
    // The log holds every commit, so flushing it is what makes them survive a power cut; copying
    // them into the database (a checkpoint) can wait for SQLite's own, which flush as well.
    mUnsynced = false;
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(mDb, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) == SQLITE_OK && log &&
        log->pMethods) {
        if (log->pMethods->xSync(log, SQLITE_SYNC_NORMAL) != SQLITE_OK)
            LogSqlError("cannot flush the store to disk");
        return;
    }
    int logFrames = 0, checkpointed = 0;
    int rc = sqlite3_wal_checkpoint_v2(mDb, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &checkpointed);
    if (rc != SQLITE_OK)
        LogSqlError("cannot flush the store to disk");
}

}  // namespace platform::linux_impl

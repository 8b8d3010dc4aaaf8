#pragma once
// The preference store on SQLite in WAL mode. Every change is committed at once, so a crash of the
// process loses nothing that was set; Save() also flushes to the disk, so a power cut loses nothing
// that was saved, and so does closing the store. Reads come from memory. Thread-safe.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "platform/Preferences.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform::linux_impl {

class SqlitePreferences final : public IPreferences {
public:
    // Opens (or creates) the store at `path`, whose directory must exist. A file that is not a
    // readable store is moved aside (path + ".damaged") and a new store begins, with an error logged.
    explicit SqlitePreferences(std::string path);
    ~SqlitePreferences() override;
    SqlitePreferences(const SqlitePreferences&) = delete;
    SqlitePreferences& operator=(const SqlitePreferences&) = delete;

    bool HasKey(const std::string& key) const override;
    int GetInt(const std::string& key, int defaultValue = 0) const override;
    void SetInt(const std::string& key, int value) override;
    std::string GetString(const std::string& key, const std::string& defaultValue = {}) const override;
    void SetString(const std::string& key, const std::string& value) override;
    void DeleteKey(const std::string& key) override;
    void DeleteAll() override;
    void Save() override;

    // False when the store could not be opened at all (values then live in memory only).
    bool IsOpen() const;

    static constexpr const char* FILE_NAME = "preferences.sqlite";

private:
    using Value = std::variant<int, std::string>;
    bool Open();
    bool LoadAll();
    void Close();
    void Write(const std::string& key, const Value& value);
    bool Exec(const char* sql);
    // Flushes the log, which holds every commit, to the disk.
    void SyncLog();
    void LogSqlError(const std::string& what) const;

    std::string mPath;
    mutable std::mutex mLock;  // guards everything below
    sqlite3* mDb = nullptr;
    sqlite3_stmt* mUpsert = nullptr;
    sqlite3_stmt* mDelete = nullptr;
    std::map<std::string, Value> mValues;
    bool mUnsynced = false;  // commits since the last flush to the disk
};

}  // namespace platform::linux_impl

#pragma once
// The journal set-up both SQLite stores share.
#include <sys/stat.h>

#include <string>

namespace platform::linux_impl {

// True when the database file is missing or empty, i.e. this open creates the store.
inline bool IsNewDatabaseFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 || st.st_size == 0;
}

// WAL with NORMAL syncing, then `schema` (CREATE ... IF NOT EXISTS), through `exec` (the store's
// own statement runner, which logs). A new file holds nothing yet, so its switch to WAL and its
// empty tables need not wait for the disk: those flushes would cost most of the store's first
// open. An existing file, which may hold data in another journal mode, switches with the flushes.
// Every commit after this runs with NORMAL.
template <typename Exec>
bool OpenWalWithNormalSync(bool newFile, const char* schema, Exec&& exec) {
    if (newFile && !exec("PRAGMA synchronous=OFF"))
        return false;
    if (!exec("PRAGMA journal_mode=WAL"))
        return false;
    if (!newFile && !exec("PRAGMA synchronous=NORMAL"))
        return false;
    if (!exec(schema))
        return false;
    return !newFile || exec("PRAGMA synchronous=NORMAL");
}

}  // namespace platform::linux_impl

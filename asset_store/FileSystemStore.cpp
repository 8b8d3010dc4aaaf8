/*
 * Keeps downloaded assets on disk, one directory per item, named by its id. Beside the asset lie
 * two small control files: one holds the asset's path, the other the time of its last use. Store
 * moves a file in and writes both, GetPathToFile renews the time and reads the path back, and
 * DeleteAssetsOlderThan removes the items whose time is too old. These three take the store's own
 * lock; RecordLastUsed and ReadControlFile do not, and rely on their callers holding it.
 */
#include "asset_store/FileSystemStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "asset_store/Trace.h"

namespace MobileAssetStore {

namespace fs = std::filesystem;

namespace {

DateTime ToDateTime(std::chrono::system_clock::time_point t) {
    return std::chrono::time_point_cast<Ticks>(t);
}

// Same file, also when written differently ("a/./b" and "a/b", a symbolic link and its target).
bool SamePath(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // Two existing files are compared by identity; otherwise, as when the destination is not there
    // yet, only the resolved paths can be compared.
    if (fs::exists(a, ec) && fs::exists(b, ec))
        return fs::equivalent(a, b, ec);
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

// rename, or copy and delete when the source lies on another file system.
void MoveFile(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec)
        return;
    // Another error would not be cured by copying, so it is thrown, and Store turns it into an
    // empty result.
    if (ec != std::errc::cross_device_link)
        throw fs::filesystem_error("cannot move the file", from, to, ec);
    // The source is removed only after the copy succeeded; a copy that throws leaves it where it
    // was.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::remove(from);
}

}  // namespace

FileSystemStore::FileSystemStore(std::string baseDirectory, Options options)
    : mBaseDirectory(std::move(baseDirectory)), mOptions(options) {}

// The id becomes a path component, and an absolute one would replace the base directory
// altogether. That is why Store and GetPathToFile check it with IsPlainName first.
std::string FileSystemStore::ItemDirectory(const std::string& itemId) const {
    return (fs::path(mBaseDirectory) / itemId).string();
}

// Returns the path of the stored file, or an empty string after logging the failure. An item "a1"
// from "/tmp/x.png" ends up as "a1/a1.png" under the base directory.
std::string FileSystemStore::Store(const StoreItem& item) {
    if (!MobileAssetStoreHelper::IsPlainName(item.ItemId)) {
        Trace::WriteLine("FileSystemStore: refused to store an item whose id is not a plain name: " +
                         item.ItemId);
        return {};
    }
    std::lock_guard g(*this);
    try {
        const fs::path directory = ItemDirectory(item.ItemId);
        const fs::path source = item.Path;
        const fs::path destination = directory / (item.ItemId + source.extension().string());
        // Must be known before the old destination is removed: when both are the same file, that
        // removal would delete the asset itself.
        const bool inPlace = SamePath(source, destination);
        // Checked before the directory is created, so a missing source leaves no empty item
        // behind.
        if (!inPlace && !fs::is_regular_file(source)) {
            throw fs::filesystem_error("no file to store", source,
                                       std::make_error_code(std::errc::no_such_file_or_directory));
        }
        fs::create_directories(directory);
        if (!inPlace) {
            std::error_code ec;
            // An error is ignored here because the move replaces an existing file or reports the
            // failure itself.
            fs::remove(destination, ec);
            MoveFile(source, destination);
        }
        std::string error;
        // Written after the move, so the recorded path names a file that is already in place.
        if (!MobileAssetStoreHelper::WriteAllText((directory / FILENAME_FILE).string(), destination.string(),
                                                  &error)) {
            throw std::runtime_error(error);
        }
        // Forced, because a new item has no such file yet, and the sweep passes over directories
        // without one.
        RecordLastUsed(item.ItemId, ToDateTime(item.LastUsed), true);
        return destination.string();
    } catch (const std::exception& e) {
        Trace::WriteLine("FileSystemStore: could not store asset " + item.ItemId + ": " + e.what());
        return {};
    }
}

std::string FileSystemStore::GetPathToFile(const std::string& itemId) {
    if (!MobileAssetStoreHelper::IsPlainName(itemId))
        return {};
    std::lock_guard g(*this);  // the sweep must not delete the item between the two steps
    // Not forced, so asking for an unknown id creates nothing.
    RecordLastUsed(itemId, ToDateTime(std::chrono::system_clock::now()), false);
    return ReadControlFile((fs::path(ItemDirectory(itemId)) / FILENAME_FILE).string());
}

// Asking counts as a use: it goes through GetPathToFile, which renews the item's time and so
// postpones its deletion.
bool FileSystemStore::HasAsset(const std::string& assetUId) {
    try {
        const std::string path = GetPathToFile(assetUId);
        if (path.empty())
            return false;
        // The control file may still name an asset that is gone, so the file itself is checked
        // too.
        return fs::is_regular_file(path);
    } catch (const std::exception& e) {
        Trace::WriteLine(std::string("An exception occured while checking Asset. ") + e.what());
        return false;
    }
}

// Gives up after WRITE_ATTEMPTS with only log lines to show for it; the caller is not told.
void FileSystemStore::RecordLastUsed(const std::string& itemId, DateTime lastUsed, bool forceCreate) {
    const std::string path = (fs::path(ItemDirectory(itemId)) / LASTUSED_FILE).string();
    std::error_code ec;
    if (!forceCreate && !fs::exists(path, ec))
        return;
    // Stored as a decimal number, the text that the sweep hands to ParseBinaryDate.
    const std::string text = std::to_string(MobileAssetStoreHelper::ToBinaryDate(lastUsed));
    for (int attempt = 1; attempt <= WRITE_ATTEMPTS; ++attempt) {
        std::string error;
        if (MobileAssetStoreHelper::WriteAllText(path, text, &error))
            return;
        Trace::WriteLine("FileSystemStore: could not record the last use of asset " + itemId + " (attempt " +
                         std::to_string(attempt) + "): " + error);
        Pause(mOptions.RetryPause, {});
    }
}

// Returns an empty string both for a missing file and for one that stayed unreadable through every
// attempt.
std::string FileSystemStore::ReadControlFile(const std::string& path) const {
    for (int attempt = 1; attempt <= READ_ATTEMPTS; ++attempt) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                continue;  // missing: no point in waiting
            Pause(mOptions.RetryPause, {});
            continue;
        }
        // Declared inside the attempt, so a half-read text is dropped before the next try.
        std::string text;
        char buffer[4096];
        bool failed = false;
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n == 0)
                break;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                failed = true;
                break;
            }
            text.append(buffer, static_cast<size_t>(n));
        }
        ::close(fd);
        if (!failed)
            return text;
        Pause(mOptions.RetryPause, {});
    }
    return {};
}

// Returns how many items were deleted. An item last used exactly at `date` is kept, as is one
// without a last-use file.
int FileSystemStore::DeleteAssetsOlderThan(std::chrono::system_clock::time_point date, std::stop_token stop) {
    std::error_code ec;
    if (!fs::is_directory(mBaseDirectory, ec))
        return 0;
    // Listed first and deleted afterwards, so that the directory is not changed while it is being
    // iterated.
    std::vector<fs::path> directories;
    for (fs::directory_iterator it(mBaseDirectory, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec))
            directories.push_back(it->path());
    }
    const DateTime threshold = ToDateTime(date);
    int deleted = 0;
    for (const fs::path& directory : directories) {
        if (stop.stop_requested())
            break;
        {
            // Locked per item and released before the pause, so Store and GetPathToFile can get in
            // between two deletions.
            std::lock_guard g(*this);
            const fs::path lastUsedPath = directory / LASTUSED_FILE;
            if (fs::exists(lastUsedPath, ec)) {
                const std::string text = ReadControlFile(lastUsedPath.string());
                auto lastUsed = MobileAssetStoreHelper::ParseBinaryDate(text);
                if (!lastUsed) {
                    Trace::WriteLine("FileSystemStore: unreadable last use \"" + text + "\" of " +
                                     directory.filename().string() + "; the item is kept.");
                } else if (*lastUsed < threshold) {
                    std::error_code removeError;
                    fs::remove_all(directory, removeError);
                    if (removeError) {
                        Trace::WriteLine("FileSystemStore: could not delete " + directory.string() + ": " +
                                         removeError.message());
                    } else {
                        ++deleted;
                    }
                }
            }
        }
        Pause(mOptions.SweepPause, stop);
    }
    return deleted;
}

// Counts directories without taking the lock, so an item being stored or deleted meanwhile may or
// may not be included.
int FileSystemStore::GetNumberOfAssets() const {
    std::error_code ec;
    if (!fs::is_directory(mBaseDirectory, ec))
        return 0;
    int count = 0;
    for (fs::directory_iterator it(mBaseDirectory, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec))
            ++count;
    }
    return count;
}

void FileSystemStore::Pause(std::chrono::milliseconds duration, const std::stop_token& stop) const {
    if (duration.count() <= 0)
        return;
    // An empty token, as the retry loops pass, can never be stopped, so a plain sleep is enough.
    if (!stop.stop_possible()) {
        std::this_thread::sleep_for(duration);
        return;
    }
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is never true, so the wait ends at the timeout or as soon as a stop is
    // requested.
    cv.wait_for(lock, stop, duration, [] { return false; });
}

}  // namespace MobileAssetStore

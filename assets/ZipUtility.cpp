/*
 * Unpacks zip archives, from a file or from memory, into a folder, with a limit on the unpacked
 * size. The file path goes through the archive twice: Unpack first reads the file entries to their
 * end, then writes them with WriteEntry, and UnZipReplacing wraps this in a sibling folder and
 * renames. The stream path collects the bytes, passes them to UnzipFromBytes and writes in a
 * single pass. Failures travel inside as UnzipError and become a log line or the caller's error
 * text; a skipped entry is not an error and lowers the result only on the file path.
 */
#include "assets/ZipUtility.h"

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/Debug.h"
#include "platform/Text.h"

namespace Lumaro::Client::Util {

namespace fs = std::filesystem;
using platform::Debug::Log;
using platform::Debug::LogError;
using platform::Debug::LogWarning;

namespace {

// Thrown by the helpers and caught in Unpack and UnzipFromBytes. overLimit lets the test pass tell
// an archive that is too large from one whose data is damaged, since the two are logged
// differently.
struct UnzipError {
    std::string message;
    bool overLimit = false;
};

// Where an entry may be written: inside `outFolder`, or nowhere.
std::optional<fs::path> SafeTarget(const fs::path& outFolder, const std::string& name) {
    if (name.empty() || name.find('\\') != std::string::npos || name.front() == '/')
        return std::nullopt;
    // Refuses a drive prefix such as "C:". The cast is needed because isalpha is undefined for
    // negative values, which bytes above 127 have where char is signed.
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
        return std::nullopt;
    // Normalising leaves any climb at the front, so testing the first element is enough:
    // "a/../b.txt" becomes "b.txt" and is kept, "a/../../b.txt" becomes "../b.txt" and is refused.
    fs::path relative = fs::path(name).lexically_normal();
    if (relative.empty() || relative.is_absolute() || *relative.begin() == "..")
        return std::nullopt;
    return outFolder / relative;
}

// Compares the names without looking at the disk, so both paths must already be canonical. With
// the folder /d/out, /d/out/a gives "a" and passes, while /d/other gives "../other" and fails.
bool Inside(const fs::path& folder, const fs::path& path) {
    fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// Counts unpacked bytes against the limit, across all entries of one archive.
class Budget {
public:
    explicit Budget(uint64_t limit) : mLimit(limit) {}
    // Takes the bytes really produced, not a size the archive declares. Reaching the limit exactly
    // is allowed and one byte more throws. WriteEntry spends a block before writing it, so the
    // block that breaks the limit never reaches the disk.
    void Spend(uint64_t bytes) {
        mUsed += bytes;
        if (mUsed > mLimit) {
            throw UnzipError{"the unpacked size exceeds the limit of " + std::to_string(mLimit) + " bytes",
                             true};
        }
    }

private:
    uint64_t mLimit;
    uint64_t mUsed = 0;
};

void ReadWhole(platform::IZipArchive& archive, size_t index, const std::string& name, Budget& budget) {
    std::string error;
    auto reader = archive.Open(index, &error);
    if (!reader)
        throw UnzipError{name + ": " + error};
    char buffer[ZipUtility::BUFFER_SIZE];
    int64_t n;
    while ((n = reader->Read(buffer, sizeof buffer)) > 0)
        budget.Spend(static_cast<uint64_t>(n));
    if (n < 0)
        throw UnzipError{name + ": " + reader->Error()};
}

// Writes one file entry. False when the entry was skipped as unsafe.
bool WriteEntry(platform::IZipArchive& archive, size_t index, const platform::ZipEntryInfo& entry,
                const fs::path& root, Budget& budget) {
    std::optional<fs::path> target = SafeTarget(root, entry.name);
    if (!target || entry.isSymlink) {
        LogWarning("ZipUtility: skipped the zip entry " + entry.name +
                   ", which could write outside the target folder");
        return false;
    }
    Log("Unpacking zip file entry: " + entry.name);
    std::error_code ec;
    // The folder has to exist before fs::canonical can resolve the links on the way to it.
    fs::create_directories(target->parent_path(), ec);
    if (ec)
        throw UnzipError{"cannot create " + target->parent_path().string() + ": " + ec.message()};
    // A directory in the way may be a symbolic link placed earlier by someone else.
    fs::path realParent = fs::canonical(target->parent_path(), ec);
    if (ec || !(realParent == root || Inside(root, realParent))) {
        LogWarning("ZipUtility: skipped the zip entry " + entry.name +
                   ", whose folder leads outside the target folder");
        return false;
    }
    std::error_code linkError;
    if (fs::is_symlink(*target, linkError)) {
        LogWarning("ZipUtility: skipped the zip entry " + entry.name + ", whose target is a symbolic link");
        return false;
    }
    // Written beside the target and renamed over it when whole: a reader (or a run killed midway)
    // sees the old file or the new one, never a truncated one.
    const fs::path partial = target->parent_path() / ("." + target->filename().string() + ".unzipping");
    // O_TRUNC reuses a file left by a killed run; O_NOFOLLOW makes the open fail if the temporary
    // name itself is a link.
    int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throw UnzipError{"cannot create " + partial.string() + ": " + std::strerror(errno)};
    std::string error;
    auto reader = archive.Open(index, &error);
    bool ok = reader != nullptr;
    char buffer[ZipUtility::BUFFER_SIZE];
    int64_t n = 0;
    try {
        while (ok && (n = reader->Read(buffer, sizeof buffer)) > 0) {
            budget.Spend(static_cast<uint64_t>(n));
            // write may take only part of a block: if it accepts 1000 of 4096 bytes, done becomes
            // 1000 and the next call offers the other 3096.
            for (int64_t done = 0; done < n;) {
                ssize_t w = ::write(fd, buffer + done, static_cast<size_t>(n - done));
                // A signal interrupted the call before anything was written, so the same bytes are
                // offered again.
                if (w < 0 && errno == EINTR)
                    continue;
                if (w < 0) {
                    ok = false;
                    error = target->string() + ": " + std::strerror(errno);
                    break;
                }
                done += w;
            }
        }
    } catch (...) {
        ::close(fd);
        // Spend throws out of the loop when the limit is passed; the temporary file must go before
        // the error travels on.
        fs::remove(partial, ec);
        throw;
    }
    // A failed open leaves n at 0 and its own message in error, so this branch covers only a read
    // that broke off.
    if (ok && n < 0) {
        ok = false;
        error = entry.name + ": " + reader->Error();
    }
    // close can report a write error that was held back until now. It stands before ok in the
    // condition so that the descriptor is closed after a failure too, and an earlier error keeps
    // its message.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = target->string() + ": " + std::strerror(errno);
    }
    if (ok) {
        fs::rename(partial, *target, ec);
        if (ec) {
            ok = false;
            error = "cannot move " + partial.string() + " into place: " + ec.message();
        }
    }
    if (!ok) {
        fs::remove(partial, ec);  // never leave a half-written file
        throw UnzipError{error};
    }
    return true;
}

// Whether the entry's first name (after "./" and empty segments) is one of `refused`, ignoring case.
bool IsRefused(const std::string& name, const std::vector<std::string>& refused) {
    std::string_view rest = name;
    // Strips repeatedly: ".//private/x" loses "./", then "/", and is compared as "private".
    while (rest.starts_with("./") || rest.starts_with("/"))
        rest.remove_prefix(rest.starts_with("./") ? 2 : 1);
    // Without a slash the whole name is taken, so a top-level file such as "preferences.sqlite"
    // can be refused as well as a folder.
    const std::string_view first = rest.substr(0, rest.find('/'));
    return std::any_of(refused.begin(), refused.end(),
                       [&](const std::string& r) { return platform::EqualsIgnoreCase(first, r); });
}

// Returns the folder with its links resolved. WriteEntry compares canonical parents with this
// root, so an unresolved one would make ordinary entries look as if they lay outside.
fs::path PrepareRoot(const std::string& outFolder) {
    std::error_code ec;
    fs::create_directories(outFolder, ec);
    if (ec)
        throw UnzipError{"cannot create " + outFolder + ": " + ec.message()};
    fs::path root = fs::canonical(outFolder, ec);
    if (ec)
        throw UnzipError{"cannot open " + outFolder + ": " + ec.message()};
    return root;
}

}  // namespace

ZipUtility::ZipUtility(platform::IZipArchiveOpener& opener, uint64_t maxUnpackedBytes)
    : mOpener(opener), mMaxUnpackedBytes(maxUnpackedBytes) {}

bool ZipUtility::UnZip(const std::string& filePath, const std::string& outFolder) {
    bool whole = false;
    // Both values are needed: Unpack returns true once it ran to the end, even if it skipped
    // entries, and whole then tells that some are missing.
    return Unpack(filePath, outFolder, whole) && whole;
}

bool ZipUtility::UnZip(const std::string& filePath, const std::string& outFolder,
                       const std::vector<std::string>& refusedNames) {
    bool whole = false;
    return Unpack(filePath, outFolder, whole, refusedNames) && whole;
}

bool ZipUtility::Unpack(const std::string& filePath, const std::string& outFolder, bool& whole,
                        const std::vector<std::string>& refusedNames) {
    whole = false;
    std::error_code ec;
    if (!fs::is_regular_file(filePath, ec))
        return false;
    if (::access(filePath.c_str(), R_OK) != 0) {
        Log("File open exception: " + filePath);
        return false;
    }
    std::string openError;
    std::unique_ptr<platform::IZipArchive> archive = mOpener.OpenFile(filePath, true, &openError);
    if (!archive) {
        LogWarning("Zip file failed integrity check! " + filePath);
        return false;
    }
    try {
        // The test pass: every entry's data must read back with a matching CRC, within the limit.
        Budget testBudget(mMaxUnpackedBytes);
        try {
            for (size_t i = 0; i < archive->EntryCount(); ++i) {
                std::string error;
                auto entry = archive->Entry(i, &error);
                if (!entry)
                    throw UnzipError{error};
                if (!entry->isDirectory)
                    ReadWhole(*archive, i, entry->name, testBudget);
            }
        } catch (const UnzipError& e) {
            // Passed on to the outer handler, which logs the limit message; the other UnzipErrors
            // of this pass become an integrity warning. Either way PrepareRoot has not run yet, so
            // the target folder is not even created.
            if (e.overLimit)
                throw;
            LogWarning("Zip file failed integrity check! " + filePath);
            return false;
        }

        fs::path root = PrepareRoot(outFolder);
        // A fresh count, because the test pass has already read the same data: with a limit of
        // 1000 bytes, an archive of 600 would reach 1200 in a shared budget and fail.
        Budget budget(mMaxUnpackedBytes);
        bool all = true;
        for (size_t i = 0; i < archive->EntryCount(); ++i) {
            auto entry = archive->Entry(i);
            if (!entry)
                throw UnzipError{"cannot read the entry list"};
            // Folders appear here only as parents of files, so an empty directory entry creates
            // nothing. Passing over these entries does not make the result incomplete.
            if (entry->isDirectory || entry->name.find("DS_Store") != std::string::npos)
                continue;
            if (IsRefused(entry->name, refusedNames)) {
                LogWarning("ZipUtility: skipped the zip entry " + entry->name +
                           ", which would land in the app's own files");
                all = false;
                continue;
            }
            // WriteEntry stands left of && so that it still runs after an earlier entry was
            // skipped.
            all = WriteEntry(*archive, i, *entry, root, budget) && all;
        }
        whole = all;
        return true;
    } catch (const UnzipError& e) {
        LogError("Zip file error! " + e.message);
    } catch (const std::exception& e) {
        LogError(std::string("Zip file error! ") + e.what());
    }
    return false;
}

bool ZipUtility::UnZipReplacing(const std::string& filePath, const std::string& outFolder) {
    fs::path target = fs::path(outFolder).lexically_normal();
    // A trailing slash, as in "games/quiz/", leaves an empty filename, and leaf would be empty
    // too; the parent path is then "games/quiz".
    if (target.filename().empty())
        target = target.parent_path();
    const fs::path parent = target.parent_path();
    const std::string leaf = target.filename().string();
    // Both helper folders are siblings of the target, so the swap is done by renaming within one
    // folder.
    const fs::path partial = parent / ("." + leaf + ".partial");
    const fs::path old = parent / ("." + leaf + ".old");
    std::error_code ec;
    // Left over by a run that was killed while unpacking or swapping.
    fs::remove_all(partial, ec);
    fs::remove_all(old, ec);
    bool whole = false;
    if (!Unpack(filePath, partial.string(), whole)) {
        fs::remove_all(partial, ec);
        return false;
    }
    // symlink_status looks at the link itself, so a dangling link also counts as present. What is
    // there must move away first, because a directory cannot be renamed over one that has content.
    if (fs::exists(fs::symlink_status(target, ec))) {
        fs::rename(target, old, ec);
        if (ec) {
            LogError("Zip file error! cannot move " + target.string() + " aside: " + ec.message());
            fs::remove_all(partial, ec);
            return false;
        }
    }
    fs::rename(partial, target, ec);
    if (ec) {
        LogError("Zip file error! cannot move " + partial.string() + " into place: " + ec.message());
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        return false;
    }
    fs::remove_all(old, ec);
    // When entries were skipped the new folder is in place all the same, but the result is false.
    return whole;
}

bool ZipUtility::UnzipFromStream(std::istream& zipStream, const std::string& outFolder, std::string* error) {
    // Archives keep their directory at the end, so the stream is read whole first (bounded).
    const uint64_t maxArchive = mMaxUnpackedBytes + (uint64_t(1) << 20);
    auto bytes = std::make_shared<std::string>();
    char buffer[1 << 16];
    // The last, short block makes read fail but still has a count: 70000 bytes arrive as 65536 and
    // 4464, and the next turn counts 0 and ends the loop.
    while (zipStream.read(buffer, sizeof buffer) || zipStream.gcount() > 0) {
        bytes->append(buffer, static_cast<size_t>(zipStream.gcount()));
        if (bytes->size() > maxArchive) {
            if (error)
                *error = "the zip stream exceeds the limit of " + std::to_string(maxArchive) + " bytes";
            return false;
        }
    }
    // Reaching the end sets the fail bit too, so only the bad bit is taken as a read error.
    if (zipStream.bad()) {
        if (error)
            *error = "cannot read the zip stream";
        return false;
    }
    return UnzipFromBytes(std::move(bytes), outFolder, error);
}

bool ZipUtility::UnzipFromBytes(std::shared_ptr<const std::string> zipBytes, const std::string& outFolder,
                                std::string* error) {
    try {
        std::string openError;
        auto archive = mOpener.OpenBuffer(std::move(zipBytes), false, &openError);
        if (!archive)
            throw UnzipError{"not a zip archive: " + openError};
        fs::path root = PrepareRoot(outFolder);
        Budget budget(mMaxUnpackedBytes);
        // No test pass comes before this loop, so damaged data or a passed limit may show only
        // when earlier entries are already on disk.
        for (size_t i = 0; i < archive->EntryCount(); ++i) {
            std::string entryError;
            auto entry = archive->Entry(i, &entryError);
            if (!entry)
                throw UnzipError{entryError};
            if (entry->isDirectory) {
                std::optional<fs::path> target = SafeTarget(root, entry->name);
                if (!target) {
                    LogWarning("ZipUtility: skipped the zip entry " + entry->name +
                               ", which could write outside the target folder");
                    continue;
                }
                Log("Unpacking zip file entry: " + entry->name);
                std::error_code ec;
                fs::create_directories(*target, ec);
                if (ec)
                    throw UnzipError{"cannot create " + target->string() + ": " + ec.message()};
                continue;
            }
            // The result is not used: a skipped entry is logged, and the method can still return
            // true.
            WriteEntry(*archive, i, *entry, root, budget);
        }
        return true;
    } catch (const UnzipError& e) {
        if (error)
            *error = e.message;
    } catch (const std::exception& e) {
        if (error)
            *error = e.what();
    }
    return false;
}

}  // namespace Lumaro::Client::Util

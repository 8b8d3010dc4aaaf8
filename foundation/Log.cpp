/*
 * Records log messages in two buffers: time-stamped text bound for a file, and HTML-marked text
 * for a viewer. The Log constructor chooses the file, puts a device header in both buffers and
 * registers a handler with platform::Debug. Messages arriving there go to Core::Record, which
 * fills the buffers, calls WriteToDisk when the file buffer has grown past its threshold, and
 * raises LogReceived. Core is shared between the Log object and its handler, and RecorderLock
 * guards its buffers and counters.
 */
#include "foundation/Log.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>

namespace Lumaro::Client {

namespace fs = std::filesystem;

namespace {

// The recorder's single lock: formatting, both buffers, the disk write and LogReceived. Recursive
// because a LogReceived subscriber may itself log. Never destroyed: threads may log during exit.
std::recursive_mutex& RecorderLock() {
    static auto* lock = new std::recursive_mutex();
    return *lock;
}

// One event serves every Log object, so a subscriber is not tied to a particular one. It is left
// undestroyed for the same reason as the lock.
Lumaro::Event<const std::string&>& ReceivedEvent() {
    static auto* event = new Lumaro::Event<const std::string&>();  // guarded by RecorderLock
    return *event;
}

std::string FormatTime(std::chrono::system_clock::time_point t, bool local, const char* format, bool millis) {
    using namespace std::chrono;
    auto sinceEpoch = t.time_since_epoch();
    auto secs = duration_cast<seconds>(sinceEpoch);
    // duration_cast rounds towards zero: -0.25 s gives 0 s, which is later than the time itself.
    // Stepping back to -1 s leaves 750 ms, so the milliseconds are never negative.
    if (secs > sinceEpoch)
        secs -= seconds(1);  // floor for times before the epoch
    auto ms = duration_cast<milliseconds>(sinceEpoch - secs).count();
    std::time_t tt = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    if (local) {
        localtime_r(&tt, &tm);
    } else {
        gmtime_r(&tt, &tm);
    }
    char text[64];
    // strftime returns 0 when the result does not fit, which would leave the text empty. The
    // formats used here need 19 and 10 characters of the 64.
    size_t n = std::strftime(text, sizeof text, format, &tm);
    std::string out(text, n);
    if (millis)
        out += fmt::format(".{:03d}", static_cast<int>(ms));
    return out;
}

// Index of the last occurrence of needle outside (), <>, {} and [].
size_t LastTopLevel(const std::string& s, const std::string& needle) {
    int depth = 0;
    // Scanning from the right, a closing bracket opens a nesting level and an opening one ends it.
    // In "Ns::f<a::b>" the "::" inside <> is passed at depth 1 and the result is 2. With no match
    // outside brackets the result is npos.
    for (size_t i = s.size(); i-- > 0;) {
        char c = s[i];
        if (c == ')' || c == '>' || c == '}' || c == ']')
            ++depth;
        if (c == '(' || c == '<' || c == '{' || c == '[')
            --depth;
        if (depth == 0 && s.compare(i, needle.size(), needle) == 0)
            return i;
    }
    return std::string::npos;
}

// "void Ns::Type::Method<int>(int) const" -> "Ns::Type::Method<int>".
std::string FunctionName(const std::string& demangled) {
    std::string name = demangled;
    size_t close = name.rfind(')');
    if (close != std::string::npos) {
        int depth = 0;
        // Walks back from the last ')' to its own '(' and cuts there, which also removes a
        // trailing "const". Counting depth matters for parameters with parentheses of their own:
        // "f(void (*)(int))" becomes "f".
        for (size_t i = close + 1; i-- > 0;) {
            if (name[i] == ')')
                ++depth;
            if (name[i] == '(' && --depth == 0) {
                name.resize(i);
                break;
            }
        }
    }
    // Drop a return type ("void Ns::f<int>"), but not the word of "operator new" or "operator bool".
    size_t space = LastTopLevel(name, " ");
    if (space != std::string::npos) {
        std::string before = name.substr(0, space);
        // The length test comes first because size() - 8 would wrap around for a shorter text.
        if (before.size() < 8 || before.compare(before.size() - 8, 8, "operator") != 0)
            name.erase(0, space + 1);
    }
    return name;
}

bool IsRecorderFrame(const std::string& name) {
    static constexpr const char* kOwn[] = {"Lumaro::Client::Log::", "platform::Debug::"};
    for (const char* prefix : kOwn) {
        // rfind with position 0 can match only at the start of the name, so a recorder type that
        // appears later, as a template argument say, does not count.
        if (name.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

}  // namespace

// The recorder's state, kept apart from Log so that the handler can own a share of it and outlive
// the Log object. The clock is held by reference and must outlive every holder of the Core.
struct Log::Core {
    const platform::IClock& clock;
    Options options;
    std::string folderPath;
    std::string filePath;
    // Text not yet on disk; it is cleared only after a complete write.
    std::string fileStream;  // mFileStream
    std::string viewerHeader;
    std::deque<std::string> viewerEntries;  // mTempStream after its header, oldest first
    // The sum of the sizes in viewerEntries, without the header; both must change together or
    // trimming goes wrong.
    size_t viewerBytes = 0;
    uint64_t fileBytes = 0;  // already in the file
    uint64_t droppedEntries = 0;
    uint64_t droppedBytes = 0;
    // The value of droppedEntries at the last summary, so a new summary is added only after
    // further drops.
    uint64_t reportedDropped = 0;
    bool closed = false;
    // Limits the stderr message to one for each unbroken run of failed writes.
    bool reportedWriteFailure = false;

    Core(const platform::IClock& c, Options o) : clock(c), options(std::move(o)) {
        fileStream.reserve(mStreamSize);
    }

    // Room kept below the file limit for the lines that report it.
    static constexpr uint64_t LimitReserve = 4096;

    // Builds the recorder's own lines about the file limit. They are appended to fileStream
    // directly, since going through Record would subject them to the limit they report.
    std::string TimeStamped(platform::LogType type, const std::string& message) const {
        std::string line = FormatTime(clock.UtcNow(), true, "%Y-%m-%d %H:%M:%S", true);
        line += "  ";
        std::string head = platform::LogTypeName(type);
        head.append(2, ' ');
        if (head.size() < 11)
            head.append(11 - head.size(), ' ');
        line += head;
        line += message;
        line += "\n\n";
        return line;
    }

    // Called with RecorderLock held.
    void WriteToDisk() {
        // The summary joins the buffer before the write, so it goes out with it. Should the write
        // fail, the summary stays buffered and is not added twice.
        if (droppedEntries > reportedDropped) {
            fileStream += TimeStamped(
                platform::LogType::Warning,
                fmt::format(
                    "Log: {0} entries ({1} bytes) were left out of this file, which reached its limit "
                    "of {2} bytes.",
                    droppedEntries, droppedBytes, options.MaxFileBytes));
            reportedDropped = droppedEntries;
        }
        // O_APPEND keeps what the file already holds, and mode 0600 gives a newly created file to
        // its owner alone. The file is opened and closed for each flush, so no descriptor is held
        // in between.
        int fd = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0 && errno == ENOENT) {
            // The folder may have been deleted under the running app (clearing its data): make
            // it again. Failures only leave the entries buffered; nothing here may throw.
            std::error_code ec;
            fs::create_directories(folderPath, ec);
            fs::permissions(folderPath, fs::perms::owner_all, fs::perm_options::replace, ec);
            fd = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        }
        bool ok = fd >= 0;
        // write may take only part of the data, so the loop continues from `done`. An interrupted
        // call is repeated; any other error, or a result of 0, ends the loop as a failure. An
        // empty buffer counts as success.
        for (size_t done = 0; ok && done < fileStream.size();) {
            const ssize_t n = ::write(fd, fileStream.data() + done, fileStream.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            if (ok)
                done += static_cast<size_t>(n);
        }
        // close can report an error that write did not, so its result counts too.
        if (fd >= 0 && ::close(fd) != 0)
            ok = false;
        if (ok) {
            fileBytes += fileStream.size();
            fileStream.clear();
            reportedWriteFailure = false;
        } else if (!reportedWriteFailure) {
            // Not through the log stream: that would come straight back here. The entries stay
            // buffered and go out with the next successful write.
            std::fprintf(stderr, "Log: cannot write %s\n", filePath.c_str());
            reportedWriteFailure = true;
        }
    }

    void Record(platform::LogType type, const std::string& message, const std::string& stackTrace) {
        const char* kind = platform::LogTypeName(type);
        std::string entry = kind;
        entry.append(2, ' ');
        // The message starts in column 12 whatever the kind.
        if (entry.size() < 11)
            entry.append(11 - entry.size(), ' ');
        entry += message;
        entry += '\n';
        // An exception brings its own stack trace. Errors and asserts get the trace of the current
        // call, and other kinds get it only with StackTraceEverything.
        if (type == platform::LogType::Exception) {
            entry += stackTrace;
            entry += '\n';
        } else if (type == platform::LogType::Error || type == platform::LogType::Assert ||
                   options.StackTraceEverything) {
            entry += CurrentStackTrace();
            entry += '\n';
        }

        // The flush comes before the new entry is added, so the buffer may exceed the threshold by
        // that entry, which waits for a later flush.
        if (fileStream.size() > FlushThreshold)
            WriteToDisk();
        std::string stamped = FormatTime(clock.UtcNow(), true, "%Y-%m-%d %H:%M:%S", true);
        stamped += "  ";
        stamped += entry;
        stamped += '\n';
        // With a limit of 10000 bytes, entries may fill 5904. At 4096 or below the result is 0
        // instead of an unsigned wrap-around, and then no entry fits.
        const uint64_t limit = options.MaxFileBytes > LimitReserve ? options.MaxFileBytes - LimitReserve : 0;
        // Buffered bytes count like written ones, so a flush, which moves them from one figure to
        // the other, does not change the outcome.
        if (fileBytes + fileStream.size() + stamped.size() <= limit) {
            fileStream += stamped;
        } else {
            // Tested before the count goes up, so the notice is added for the first dropped entry
            // only.
            if (droppedEntries == 0) {
                fileStream +=
                    TimeStamped(platform::LogType::Warning,
                                fmt::format("Log: this file reached its limit of {0} bytes; further "
                                            "entries are counted and not written.",
                                            options.MaxFileBytes));
            }
            // A dropped entry is missing from the file alone; it still goes to the viewer and the
            // subscribers below.
            ++droppedEntries;
            droppedBytes += stamped.size();
        }

        std::string marked;
        switch (type) {
            case platform::LogType::Error:
            case platform::LogType::Assert:
            case platform::LogType::Exception:
                marked = mHtmlRed + entry + mHtmlClose;
                break;
            case platform::LogType::Warning:
                marked = mHtmlYellow + entry + mHtmlClose;
                break;
            case platform::LogType::Log:
                // The entry can be moved, as the file's copy was made above.
                marked = std::move(entry);
                break;
        }
        marked += '\n';
        viewerBytes += marked.size();
        viewerEntries.push_back(marked);
        // Drops the oldest entries first. With a limit of 100 and sizes 60, 30 and a new 40, the
        // total of 130 falls to 70 by removing the 60. An entry larger than the whole limit is
        // removed as well, leaving the list empty.
        while (viewerBytes > options.MaxViewerBytes && !viewerEntries.empty()) {
            viewerBytes -= viewerEntries.front().size();
            viewerEntries.pop_front();
        }
        // Raised last, with both buffers and counters up to date, so a subscriber that logs
        // re-enters Record in a consistent state. Handlers run under RecorderLock, and a slow one
        // holds up other threads that log.
        auto& received = ReceivedEvent();
        if (received.HasSubscribers())
            received.Raise(marked);
    }
};

Log::Log(std::string persistentDataPath, std::string marketingVersion, std::string buildNumber,
         std::string deviceId, const platform::IDeviceInfoProvider& deviceInfo, const platform::IClock& clock,
         Options options)
    : mCore(std::make_shared<Core>(clock, std::move(options))) {
    Core& core = *mCore;
    fs::path folder = fs::path(persistentDataPath) / core.options.Folder;
    // Must be set before GetFiles is called below, which reads the folder from the Core.
    core.folderPath = folder.string();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        platform::Debug::Log("Log: created new log folder.");
    }
    // The log holds personal data: the user's alone.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);

    // Rotation and the run number. A name that does not start with a number (a file someone put
    // there) just doesn't count towards the number.
    std::vector<std::string> files = GetFiles();
    // The larger of file count and newest number decides: three files with the newest numbered 12
    // give 13, but with the newest numbered 2 they give 4.
    long long runNumber = static_cast<long long>(files.size()) + 1;
    if (!files.empty()) {
        std::string newest = fs::path(files.back()).filename().string();
        size_t dashes = newest.find(FilePrefix);
        long long number = 0;
        if (dashes != std::string::npos) {
            auto [end, err] = std::from_chars(newest.data(), newest.data() + dashes, number);
            // The whole text before the prefix must be a number; "12a" stops the parse early and
            // is ignored.
            if (err == std::errc() && end == newest.data() + dashes &&
                number > static_cast<long long>(files.size())) {
                runNumber = number + 1;
            }
        }
    }
    // Makes room for the new file: with 5 to keep and 5 present, the oldest goes and the new one
    // makes 5 again. Zero or a negative value turns the removal off.
    if (core.options.MaxLogsToKeep > 0 && files.size() >= static_cast<size_t>(core.options.MaxLogsToKeep)) {
        fs::remove(files.front(), ec);
    }
    // The date in the name is UTC, while the entries are stamped in local time.
    std::string name =
        fmt::format("{0}{1}{2}{3}", runNumber, FilePrefix,
                    FormatTime(clock.UtcNow(), false, "%m-%d-%Y", false), core.options.FileExtension);
    mFilePath = (folder / name).string();
    core.filePath = mFilePath;
    // A file of this name is appended to, so its present size counts towards the limit. If there
    // is none, the call sets ec and fileBytes stays 0.
    if (const auto size = fs::file_size(mFilePath, ec); !ec)
        core.fileBytes = size;

    // Fills tzname, which is read for the header below.
    tzset();
    platform::DeviceInfo info = deviceInfo.Get();
    std::string header;
    header += "App Version: " + marketingVersion + "\n";
    header += "Build Number: " + buildNumber + "\n";
    header += "Device ID: " + deviceId + "\n";
    header += "Device Model: " + info.model + "\n";
    header += "Device Name: " + info.name + "\n";
    header += "Device OS: " + info.operatingSystem + "\n";
    header += "Graphics Device Name: " + info.graphicsDeviceName + "\n";
    header += "Graphics Device Vendor: " + info.graphicsDeviceVendor + "\n";
    header += "Graphics Device Version: " + info.graphicsDeviceVersion + "\n";
    header += std::string("Timezone: ") + tzname[0] + "\n";
    header += "----\n";
    {
        std::lock_guard guard(RecorderLock());
        core.fileStream += header;
        core.viewerHeader = header;
    }

    // The handler captures the shared Core and not `this`, so a late call never touches a
    // destroyed Log. It is registered last, when the path, size and header are in place.
    std::shared_ptr<Core> shared = mCore;
    mHandlerId = platform::Debug::AddHandler(
        [shared](platform::LogType type, const std::string& message, const std::string& stackTrace) {
            std::lock_guard guard(RecorderLock());
            if (!shared->closed)
                shared->Record(type, message, stackTrace);
        });
}

// Does not flush: what is still buffered reaches the file only through an earlier WriteToDisk.
Log::~Log() {
    platform::Debug::RemoveHandler(mHandlerId);
    // A thread may still be inside the handler it copied before the removal; it sees `closed`.
    std::lock_guard guard(RecorderLock());
    mCore->closed = true;
}

// The background message is logged before the flush so that the same write can carry it.
void Log::OnPause(bool paused) {
    if (paused) {
        platform::Debug::Log("Log: Application has moved to background.");
        WriteToDisk();
    } else {
        platform::Debug::Log("Log: Application has moved to foreground.");
    }
}

void Log::Record(platform::LogType type, const std::string& message, const std::string& stackTrace) {
    std::lock_guard guard(RecorderLock());
    mCore->Record(type, message, stackTrace);
}

void Log::WriteToDisk() {
    std::lock_guard guard(RecorderLock());
    mCore->WriteToDisk();
}

// Returns a copy made under the lock. The header is stored apart from the entries, so it survives
// their trimming.
std::string Log::Stream() const {
    std::lock_guard guard(RecorderLock());
    std::string stream = mCore->viewerHeader;
    stream.reserve(stream.size() + mCore->viewerBytes);
    for (const std::string& entry : mCore->viewerEntries)
        stream += entry;
    return stream;
}

// Lists the log files by last write time, oldest first. The constructor depends on this order: it
// removes the front and takes the run number from the back. An unreadable folder gives an empty
// list.
std::vector<std::string> Log::GetFiles() const {
    struct Found {
        fs::file_time_type written;
        std::string path;
    };
    std::vector<Found> found;
    std::error_code ec;
    const std::string& extension = mCore->options.FileExtension;
    for (fs::directory_iterator it(GetFolderPath(), ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code, so that one failing entry is skipped without ending the listing,
        // as an error in ec would.
        std::error_code entryError;
        if (!it->is_regular_file(entryError))
            continue;
        std::string path = it->path().string();
        if (path.size() < extension.size() ||
            path.compare(path.size() - extension.size(), extension.size(), extension) != 0) {
            continue;
        }
        auto written = it->last_write_time(entryError);
        if (entryError)
            continue;  // gone since the listing
        found.push_back({written, std::move(path)});
    }
    // Ties (files written within the clock's resolution) fall back to the name, so the order is stable.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.written != b.written ? a.written < b.written : a.path < b.path;
    });
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (auto& f : found)
        paths.push_back(std::move(f.path));
    return paths;
}

std::string Log::GetFolderPath() const {
    return mCore->folderPath;
}

const std::string& Log::FilePath() const {
    return mFilePath;
}

size_t Log::FileBufferPosition() const {
    std::lock_guard guard(RecorderLock());
    return mCore->fileStream.size();
}

uint64_t Log::EntriesOverFileLimit() const {
    std::lock_guard guard(RecorderLock());
    return mCore->droppedEntries;
}

void Log::SetStackTraceEverything(bool on) {
    std::lock_guard guard(RecorderLock());
    mCore->options.StackTraceEverything = on;
}

// Event has no locking of its own, so subscribing and cancelling both take RecorderLock.
// Cancelling from another thread therefore waits for a delivery in progress. The shared_ptr is
// needed because std::function requires a copyable lambda and Subscription can only be moved.
Subscription Log::LogReceived(std::function<void(const std::string&)> handler) {
    std::lock_guard guard(RecorderLock());
    auto inner = std::make_shared<Subscription>(ReceivedEvent().Subscribe(std::move(handler)));
    return Subscription([inner] {
        std::lock_guard guard(RecorderLock());
        inner->Reset();
    });
}

std::string Log::CurrentStackTrace() {
    void* frames[64];
    int count = backtrace(frames, 64);
    char** symbols = backtrace_symbols(frames, count);
    if (!symbols)
        return {};
    // Frames without an exported name carry nothing to show and are left out.
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::string line = symbols[i];  // "binary(mangled+0x1f) [0x...]"
        size_t open = line.find('(');
        size_t plus = line.find('+', open == std::string::npos ? 0 : open);
        // A frame without a name reads "(+0x1f)", with the plus directly after the bracket.
        if (open == std::string::npos || plus == std::string::npos || plus == open + 1)
            continue;
        // For "app(_Z1fv+0x1f)", open is 3 and plus is 9, giving the five characters "_Z1fv",
        // which end up as "f".
        std::string mangled = line.substr(open + 1, plus - open - 1);
        int status = 0;
        char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
        // Demangling fails for plain C names such as "main", which are then used as they are.
        names.push_back(FunctionName(status == 0 && demangled ? demangled : mangled));
        std::free(demangled);
    }
    // The strings live in the same allocation as the array, so this one free releases them all.
    std::free(symbols);

    // The listing starts below the outermost frame of the recorder or the log stream; what lies
    // above it (the capture itself, std::function glue, a sanitizer's interceptor) is ours too.
    size_t first = 0;
    // The last match wins, even with other frames in between: if the recorder's frames are at 0, 1
    // and 3, the listing starts at 4. Without a match it starts at 0.
    for (size_t i = 0; i < names.size(); ++i) {
        if (IsRecorderFrame(names[i]))
            first = i + 1;
    }
    std::string out;
    for (size_t i = first; i < names.size(); ++i) {
        const std::string& name = names[i];
        // Splits the method from its scope: "Ns::Type::Method<int>" is listed as "at
        // Ns::Type.Method<int>".
        size_t sep = LastTopLevel(name, "::");
        if (sep == std::string::npos) {
            out += "at " + name + "\n";
        } else {
            out += "at " + name.substr(0, sep) + "." + name.substr(sep + 2) + "\n";
        }
        if (name == "main")
            break;  // below it lies only the C runtime's start-up
    }
    return out;
}

}  // namespace Lumaro::Client

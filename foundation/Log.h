#pragma once
// The app's log recorder. It takes every message of the platform log stream, from any thread,
// keeps it in two buffers and writes one of them to this run's numbered file under "Logs" when the
// app goes to the background or the buffer fills. The other, colour-marked copy feeds the in-app
// log viewer and the LogReceived subscribers.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Component.h"
#include "foundation/Event.h"
#include "platform/Clock.h"
#include "platform/Debug.h"
#include "platform/DeviceInfo.h"

namespace Lumaro::Client {

class Log final : public Lumaro::Component {
public:
    struct Options {
        std::string Folder = "Logs";
        std::string FileExtension = ".log";
        bool StackTraceEverything = false;  // a call stack on every entry, not only on errors
        int MaxLogsToKeep = 10;
        // The viewer buffer keeps the newest entries up to this size, dropping the oldest.
        size_t MaxViewerBytes = size_t(4) << 20;
        // One log file grows to this size at most; entries past it are counted, and the count is
        // written to the file (at the next write to disk) instead.
        uint64_t MaxFileBytes = uint64_t(64) << 20;
    };

    static constexpr const char* FilePrefix = "--";
    static constexpr size_t mStreamSize = 64000;     // initial capacity of each buffer
    static constexpr size_t FlushThreshold = 63899;  // file buffer position past which it is written out
    static constexpr const char* mHtmlRed = "<color=#ff0000ff>";
    static constexpr const char* mHtmlYellow = "<color=#ffff00ff>";
    static constexpr const char* mHtmlClose = "</color>";

    // Opens this run's log: the folder under persistentDataPath, rotation, the run number, the
    // header; then subscribes to the platform log stream. `deviceInfo` is read here only; `clock`
    // must outlive the recorder.
    Log(std::string persistentDataPath, std::string marketingVersion, std::string buildNumber,
        std::string deviceId, const platform::IDeviceInfoProvider& deviceInfo, const platform::IClock& clock,
        Options options);
    Log(std::string persistentDataPath, std::string marketingVersion, std::string buildNumber,
        std::string deviceId, const platform::IDeviceInfoProvider& deviceInfo, const platform::IClock& clock)
        : Log(std::move(persistentDataPath), std::move(marketingVersion), std::move(buildNumber),
              std::move(deviceId), deviceInfo, clock, Options{}) {}
    ~Log() override;
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Going to the background writes everything recorded so far to disk.
    void OnPause(bool paused) override;

    // Records one message (what the platform stream delivers); any thread.
    void Record(platform::LogType type, const std::string& message, const std::string& stackTrace = {});
    // Appends the file buffer to FilePath and empties it; any thread.
    void WriteToDisk();

    // A copy of the viewer buffer: the header and the newest entries.
    std::string Stream() const;
    // The log files of the folder (top level, ending in FileExtension), oldest write first.
    std::vector<std::string> GetFiles() const;
    std::string GetFolderPath() const;
    const std::string& FilePath() const;
    // Bytes waiting in the file buffer.
    size_t FileBufferPosition() const;
    // Entries left out of the file since it reached its size limit.
    uint64_t EntriesOverFileLimit() const;
    void SetStackTraceEverything(bool on);

    // Subscribes to LogReceived: each viewer entry (marked as in the buffer, with its line end),
    // raised on the thread that logged, under the recorder's lock. Any thread may subscribe or
    // let the returned subscription go.
    [[nodiscard]] static Subscription LogReceived(std::function<void(const std::string&)> handler);

    // The call stack of the caller as "at Type.Method" lines, leaving out the recorder's and the
    // log stream's own frames.
    static std::string CurrentStackTrace();

private:
    struct Core;
    std::shared_ptr<Core> mCore;  // shared with the stream handler, which may outlive a late call
    std::string mFilePath;
    int mHandlerId = 0;
};

}  // namespace Lumaro::Client

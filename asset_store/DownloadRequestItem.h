#pragma once
#include <functional>
#include <string>

namespace MobileAssetStore {

// Called on a downloader's worker thread with (UID, success, fromCache).
using DownloadCompleted = std::function<void(const std::string& uid, bool success, bool fromCache)>;

// One queued download.
struct DownloadRequestItem {
    std::string AssetUId;
    std::string ExpectedMd5;      // Base64 text of the file's 16-byte MD5
    std::string FileName;         // names the temporary file and gives the stored file's extension
    DownloadCompleted Completed;  // may be empty
};

}  // namespace MobileAssetStore

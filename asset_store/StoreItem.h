#pragma once
#include <chrono>
#include <string>

namespace MobileAssetStore {

// One downloaded file handed to the store.
struct StoreItem {
    std::string ItemId;  // the asset UID; names the item's directory
    std::string Path;    // full path of the downloaded file to take in (usually in the temporary directory)
    std::chrono::system_clock::time_point LastUsed;
};

}  // namespace MobileAssetStore

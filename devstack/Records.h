#pragma once
// What the stand-ins were asked, kept so tests (and the control API) can read it back.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace Lumaro::DevStack {

// Record kinds, one per request the stand-ins record.
namespace RecordKind {
inline constexpr const char* Token = "token";                  // grant, sub, status (never a token)
inline constexpr const char* Logout = "logout";                // sub
inline constexpr const char* Dispatch = "dispatch";            // joinCode, id, nickname, avatarId, status
inline constexpr const char* RoomJoin = "roomJoin";            // roomId, deviceId, nickname, version
inline constexpr const char* RoomData = "roomData";            // roomId
inline constexpr const char* Bus = "bus";                      // roomId
inline constexpr const char* StatusReport = "statusReport";    // roomId, userId, connected
inline constexpr const char* AssetComplete = "assetComplete";  // roomId, playerId, gameInstanceId
inline constexpr const char* AssetManifest = "assetManifest";  // uids
inline constexpr const char* TemplateManifest = "templateManifest";
inline constexpr const char* Download = "download";        // uid, fileName
inline constexpr const char* Leaderboard = "leaderboard";  // method, target, sub, status
}  // namespace RecordKind

// Thread-safe: services add from the HTTP worker threads, tests read from theirs.
class Records {
public:
    using Record = nlohmann::ordered_json;

    void Add(std::string_view kind, Record record);
    std::vector<Record> Get(std::string_view kind) const;
    size_t Count(std::string_view kind) const;
    // Every kind: an object of arrays.
    Record All() const;
    void Clear();
    // Waits until at least `count` records of the kind exist; false on timeout.
    bool WaitFor(std::string_view kind, size_t count,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    mutable std::mutex mLock;
    mutable std::condition_variable mAdded;
    std::map<std::string, std::vector<Record>, std::less<>> mRecords;
};

}  // namespace Lumaro::DevStack

#pragma once
// The demo room: its id, name, join code and current playlist, shared by the room service (which
// answers the room data) and the show runner (which runs and replaces the playlist).
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "devstack/DemoShow.h"

namespace Lumaro::DevStack {

class Room {
public:
    Room(std::string id, std::string name, std::string joinCode, Playlist playlist);

    const std::string& Id() const { return mId; }
    const std::string& Name() const { return mName; }
    const std::string& JoinCode() const { return mJoinCode; }

    // Thread-safe.
    Playlist CurrentPlaylist() const;
    void SetPlaylist(Playlist playlist);
    // The `RoomData` record: "name", "joincode", "resources".
    nlohmann::ordered_json RoomData() const;

private:
    const std::string mId, mName, mJoinCode;
    mutable std::mutex mLock;
    Playlist mPlaylist;
};

}  // namespace Lumaro::DevStack

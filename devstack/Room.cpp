/*
 * Keeps the room's playlist behind mLock and hands out copies, so the HTTP handlers and the show
 * runner can use it at the same time; the id, name and join code are const and need no lock.
 */
#include "devstack/Room.h"

namespace Lumaro::DevStack {

Room::Room(std::string id, std::string name, std::string joinCode, Playlist playlist)
    : mId(std::move(id)),
      mName(std::move(name)),
      mJoinCode(std::move(joinCode)),
      mPlaylist(std::move(playlist)) {}

Playlist Room::CurrentPlaylist() const {
    std::lock_guard guard(mLock);
    return mPlaylist;
}

void Room::SetPlaylist(Playlist playlist) {
    std::lock_guard guard(mLock);
    mPlaylist = std::move(playlist);
}

nlohmann::ordered_json Room::RoomData() const {
    std::lock_guard guard(mLock);
    return {{"name", mName}, {"joincode", mJoinCode}, {"resources", mPlaylist.Resources()}};
}

}  // namespace Lumaro::DevStack

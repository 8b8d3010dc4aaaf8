#pragma once
// Keys of the JSON commands exchanged with the room's game server, written as decimal text.
namespace Lumaro::Client::Networking {

struct BusCodes {
    BusCodes() = delete;
    static constexpr int LoadController = 100;     // room to phone: load a game controller
    static constexpr int LoadPage = 101;           // defined, not handled by the phone
    static constexpr int RequestController = 102;  // phone to room: the player information
    static constexpr int UpdateResources = 103;    // room to phone: a new playlist of resources
    static constexpr int PlaylistEnd = -1000;      // room to phone: the show's game sequence has ended
};

}  // namespace Lumaro::Client::Networking

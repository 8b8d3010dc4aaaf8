#pragma once
// What other screens and services ask of the avatar catalogue: one avatar's picture by id. The
// avatar data source of the account screens implements it; until one is given, callers show their
// default picture.
#include <cstdint>
#include <functional>

#include "assets/Image.h"

namespace Lumaro::Client::Users {

struct AvatarSprite {
    int32_t id = 0;
    ImageHandle sprite;
};

class IAvatarsDataSource {
public:
    // (the picture, or null; success)
    using SpriteCallback = std::function<void(const AvatarSprite* avatarSprite, bool success)>;

    virtual ~IAvatarsDataSource() = default;
    // Main thread. The callback runs on the main thread, at once when the picture is ready, and at
    // most once; a request for an id the catalogue does not know may never be answered.
    virtual void GetSpriteAsync(int32_t id, SpriteCallback callback, bool supressLogs) = 0;
};

}  // namespace Lumaro::Client::Users

#pragma once
// What a restarted devstack needs to look like the one before it: the token signing key (so
// tokens issued before stay valid), the room id and join code, the ports and the credentials the
// app's settings file names. Kept in a JSON file, mode 0600 (it holds the key and credentials).
#include <string>

#include "devstack/Devstack.h"

namespace Lumaro::DevStack {

// Fills what `options` leaves open from the state file; a missing file changes nothing. False
// with the reason when the file exists but cannot be read.
bool LoadState(const std::string& path, DevstackOptions& options, std::string* error = nullptr);

// Writes the running stack's state, replacing the file whole.
bool SaveState(const std::string& path, const Devstack& stack, std::string* error = nullptr);

}  // namespace Lumaro::DevStack

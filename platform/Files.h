#pragma once
// Whole-file reads and crash-safe whole-file rewrites.
#include <optional>
#include <string>
#include <string_view>

namespace platform::Files {

// Replaces the file's content as one step: the data goes to a new file beside it, is flushed to the
// disk and renamed over the old one, so a crash leaves either the old or the new content, never a
// mix. The directory must exist. `mode` gives the new file's permission bits.
bool WriteAllAtomic(const std::string& path, std::string_view data, std::string* error = nullptr,
                    unsigned mode = 0644);

// The same replacement in one step (readers see the old or the new content), without waiting for
// the disk: for files that are made again from their source whenever they are needed, where a
// power cut may cost the last write but the flushes would hold up the caller.
bool WriteAllReplacing(const std::string& path, std::string_view data, std::string* error = nullptr,
                       unsigned mode = 0644);

std::optional<std::string> ReadAll(const std::string& path, std::string* error = nullptr);

}  // namespace platform::Files

#pragma once
// Sharing a picture on the desktop: it goes on the clipboard at once, and a save dialog offers to
// keep a copy (the file chosen is written from the picture in memory, so the screenshot may be
// deleted meanwhile).
#include <functional>
#include <string>

namespace Lumaro::Desktop {

class DesktopWindow;

// False (logged) when the picture cannot be read.
bool ShareImage(DesktopWindow& window, const std::string& imagePath);

// Writes a picture of the window to `path` once it is drawn: first to a side file, then renamed,
// so a reader polling for `path` never sees half a picture. When `wanted` says no by then, the
// side file is removed instead: whoever asked is gone and would leave the picture behind.
void CaptureWindow(DesktopWindow& window, const std::string& path, std::function<bool()> wanted = nullptr);

}  // namespace Lumaro::Desktop

#pragma once
// A QR code decoder on a camera. The camera device and the decoder are switched separately; a
// decoded text stops decoding until ResetDecoding (so one code is reported once). Texts and
// errors arrive on the main thread.
#include <functional>
#include <string>

namespace platform {

class IQRDecoder {
public:
    virtual ~IQRDecoder() = default;
    virtual void SetEnabled(bool enabled) = 0;
    virtual void SetCameraEnabled(bool enabled) = 0;
    virtual void StartDecoding() = 0;
    virtual void StopDecoding() = 0;
    // Clears the decoded flag so that the next code is reported.
    virtual void ResetDecoding() = 0;
    virtual void SetScanFinishedHandler(std::function<void(const std::string& text)> handler) = 0;
    // The camera failed (no device, device busy): a text for the player.
    virtual void SetErrorHandler(std::function<void(const std::string& message)> handler) = 0;
    // Why no camera can be used, "" when one can (checked before the camera is opened).
    virtual std::string Unavailable() const = 0;
};

// The picture over which the camera is shown while scanning.
class IScanOverlay {
public:
    virtual ~IScanOverlay() = default;
    virtual void SetVisible(bool visible) = 0;
};

}  // namespace platform

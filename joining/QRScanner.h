#pragma once
// Reads a join code from the big screen's QR code: the platform's decoder on the camera, with the
// overlay showing the camera's picture while scanning.
#include <functional>
#include <string>

#include "platform/QRDecoder.h"

namespace Lumaro::Joining {

class QRScanner {
public:
    using ScanCallback = std::function<void(const std::string& text)>;

    // Both must outlive the scanner; the decoder, its camera and the overlay start switched off.
    QRScanner(platform::IQRDecoder& decoder, platform::IScanOverlay& overlay);
    ~QRScanner();
    QRScanner(const QRScanner&) = delete;
    QRScanner& operator=(const QRScanner&) = delete;

    void StartScan(ScanCallback callback);
    void StopScan();
    // Decodes the next code (after one was rejected).
    void Reset();

    bool Scanning() const { return mScanning; }
    void ShowOverlay(bool visible) { ScanOverlay.SetVisible(visible); }
    // Why the camera cannot be used, "" when it can.
    std::string CameraUnavailable() const { return QRDecoder.Unavailable(); }
    // The camera failed while scanning; scanning stops first.
    std::function<void(const std::string& message)> OnCameraError;

    platform::IQRDecoder& QRDecoder;
    platform::IScanOverlay& ScanOverlay;

private:
    void onScanFinished(const std::string& text);

    bool mScanning = false;
    ScanCallback mScanCallback;
};

}  // namespace Lumaro::Joining

/*
 * Switches the decoder, its camera and the overlay together: StartScan turns them on, StopScan
 * turns them off and does nothing unless mScanning is set. Decoded text goes through
 * onScanFinished to the callback last given to StartScan.
 */
#include "joining/QRScanner.h"

#include "platform/Debug.h"

namespace Lumaro::Joining {

QRScanner::QRScanner(platform::IQRDecoder& decoder, platform::IScanOverlay& overlay)
    : QRDecoder(decoder), ScanOverlay(overlay) {
    QRDecoder.SetScanFinishedHandler([this](const std::string& text) { onScanFinished(text); });
    QRDecoder.SetErrorHandler([this](const std::string& message) {
        platform::Debug::LogWarning("QRScanner: camera error - " + message);
        // Scanning ends before the listener hears of the error, so it finds the camera already
        // closed.
        StopScan();
        if (OnCameraError)
            OnCameraError(message);
    });
    QRDecoder.SetEnabled(false);
    QRDecoder.SetCameraEnabled(false);
    ScanOverlay.SetVisible(false);
}

QRScanner::~QRScanner() {
    // The handlers capture this, and the decoder outlives the scanner.
    QRDecoder.SetScanFinishedHandler(nullptr);
    QRDecoder.SetErrorHandler(nullptr);
}

void QRScanner::StartScan(ScanCallback callback) {
    mScanCallback = std::move(callback);
    mScanning = true;
    QRDecoder.SetEnabled(true);
    QRDecoder.SetCameraEnabled(true);
    QRDecoder.StartDecoding();
    ScanOverlay.SetVisible(true);
}

void QRScanner::Reset() {
    QRDecoder.ResetDecoding();
}

void QRScanner::StopScan() {
    if (!mScanning)
        return;
    ScanOverlay.SetVisible(false);
    mScanning = false;
    QRDecoder.ResetDecoding();
    QRDecoder.StopDecoding();
    mScanCallback = nullptr;
    QRDecoder.SetCameraEnabled(false);
    QRDecoder.SetEnabled(false);
}

void QRScanner::onScanFinished(const std::string& text) {
    platform::Debug::Log("QRScanner: onScanFinished - " + text);
    // The copy keeps the callable alive while it runs, since it may call StopScan, which clears
    // mScanCallback.
    if (auto callback = mScanCallback)
        callback(text);
}

}  // namespace Lumaro::Joining

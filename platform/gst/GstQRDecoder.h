#pragma once
// The QR decoder on a GStreamer source: a webcam (v4l2src) by default, or any source description
// (a picture, a video file) from a setting. Frames go through a bounded queue to a decoder thread
// running ZXing; when the decoder falls behind, older frames are dropped. Decoded texts, camera
// errors and preview pictures reach the main thread through the task controller.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/QRDecoder.h"
#include "platform/TaskController.h"

namespace platform::gst {

class GstQRDecoder final : public IQRDecoder {
public:
    static constexpr const char* DEFAULT_SOURCE = "v4l2src";
    static constexpr size_t MAX_QUEUED_FRAMES = 2;
    static constexpr double PREVIEW_INTERVAL = 0.1;  // seconds between preview pictures

    struct Frame {
        std::vector<unsigned char> rgb;
        int width = 0, height = 0, stride = 0;
    };

    // `source` is a GStreamer source description producing video ("v4l2src device=/dev/video1",
    // "filesrc location=qr.png ! pngdec ! imagefreeze").
    GstQRDecoder(TaskController& mainThread, std::string source = DEFAULT_SOURCE);
    ~GstQRDecoder() override;
    GstQRDecoder(const GstQRDecoder&) = delete;
    GstQRDecoder& operator=(const GstQRDecoder&) = delete;

    void SetEnabled(bool enabled) override { mEnabled = enabled; }
    void SetCameraEnabled(bool enabled) override;
    void StartDecoding() override;
    void StopDecoding() override;
    void ResetDecoding() override;
    void SetScanFinishedHandler(std::function<void(const std::string&)> handler) override;
    void SetErrorHandler(std::function<void(const std::string&)> handler) override;
    std::string Unavailable() const override;

    // The camera's picture now and then while it runs (main thread).
    void SetPreviewHandler(std::function<void(const Frame&)> handler);

    // For tests and benchmarks: frames taken from the camera, dropped and decoded.
    struct Counts {
        uint64_t received = 0, dropped = 0, decoded = 0;
    };
    Counts FrameCounts() const;

    struct Shared;

private:
    void StopCamera();

    TaskController::Poster mMain;
    std::string mSource;
    bool mEnabled = false;
    std::shared_ptr<Shared> mShared;
};

// Decodes one RGB picture; "" when it holds no QR code.
std::string DecodeQR(const unsigned char* rgb, int width, int height, int stride);

}  // namespace platform::gst

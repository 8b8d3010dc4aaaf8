#pragma once
// A QR decoder without a camera: records what it is switched to; the test hands it decoded texts.
#include <functional>
#include <string>

#include "platform/QRDecoder.h"

namespace platform::testing {

class ScriptedQRDecoder final : public IQRDecoder {
public:
    void SetEnabled(bool e) override { enabled = e; }
    void SetCameraEnabled(bool e) override {
        cameraEnabled = e;
        cameraOpens += e;
    }
    void StartDecoding() override { decoding = true; }
    void StopDecoding() override { decoding = false; }
    void ResetDecoding() override { ++resets; }
    void SetScanFinishedHandler(std::function<void(const std::string&)> h) override {
        finished = std::move(h);
    }
    void SetErrorHandler(std::function<void(const std::string&)> h) override { error = std::move(h); }
    std::string Unavailable() const override { return unavailable; }

    // A code seen by the camera, as the decoder reports it.
    void Decode(const std::string& text) {
        if (decoding && finished)
            finished(text);
    }

    bool enabled = true, cameraEnabled = true, decoding = false;
    int cameraOpens = 0, resets = 0;
    std::string unavailable;
    std::function<void(const std::string&)> finished, error;
};

struct RecordingScanOverlay final : IScanOverlay {
    void SetVisible(bool v) override { visible = v; }
    bool visible = true;
};

}  // namespace platform::testing

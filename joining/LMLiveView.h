#pragma once
// The at-home screen: a few instruction pages, then the join code, typed or scanned from the big
// screen's QR code.
#include <cstdint>
#include <functional>
#include <string>

#include "joining/JoinCode.h"
#include "joining/QRScanner.h"
#include "platform/Lifetime.h"
#include "platform/Preferences.h"
#include "ui/DialogController.h"
#include "ui/ViewV2.h"

namespace Lumaro::Joining {

class LMLiveView final : public UI::ViewV2 {
public:
    static constexpr const char* KEY_SCAN_PERMISSION = "scan_permission";
    static constexpr const char* KEY_SKIP_INSTRUCTIONS = "skip_lmlive_intructions";
    static constexpr const char* KEY_LAST_JOINCODE = "last_joincode";
    static constexpr int PAGE_COUNT = 4;

    struct Colour {
        uint8_t r, g, b, a;
        bool operator==(const Colour&) const = default;
    };
    static constexpr Colour SKIP_ON_COLOUR{57, 90, 255, 255};
    static constexpr Colour SKIP_OFF_COLOUR{147, 149, 152, 255};

    class IView {
    public:
        virtual ~IView() = default;
        // The page shown, 1 to PAGE_COUNT, and the clip that leads there ("next", "back",
        // "skip", "reset").
        virtual void ShowPage(int page, const std::string& clip) = 0;
        virtual void SetJoinCodeText(const std::string& text) = 0;
        virtual std::string JoinCodeText() const = 0;
        virtual void SetJoinEnabled(bool enabled) = 0;
        virtual void SetSkipChecked(bool checked) = 0;
        virtual void SetSkipColour(Colour colour) = 0;
    };

    struct Collaborators {
        IView& view;
        platform::IPreferences& preferences;
        UI::IDialogController& dialogs;
        JoinFunction join;
        QRScanner* scanner = nullptr;  // none: no camera support at all
    };

    LMLiveView(UI::IElementSurface& surface, Collaborators collaborators);

    void Initialize() override;
    void Enter() override;
    void Exit() override;
    // The back key and the back button.
    void Back() override { BackButton(); }

    // --- Buttons
    void NextButton();
    void BackButton();
    void DontShowButton();
    void ScanQRButton();
    // The camera overlay's cancel: the camera closes, the page stays.
    void CloseCameraButton() { StopScanning(); }
    // The join button and Return in the code field.
    void JoinButton() { submitJoinCode(); }

    // The decoder's text (the scanner calls it while scanning).
    void onScanFinished(const std::string& text);

    int Page() const { return mPage; }
    bool SkipInstructions() const { return mSkipInstructions; }
    bool ScanPermission() const { return mScanPermission; }

private:
    void Show(int page, const std::string& clip);
    void ShowSkip();
    bool CameraPermission() const;
    void StartScanning();
    void StopScanning();
    void submitJoinCode();
    void Connect(const std::string& text);
    void ResetScanner();

    Collaborators mC;
    int mPage = 1;
    bool mScanPermission = false;
    bool mSkipInstructions = false;
    platform::LifetimeGuard mLifetime;
};

}  // namespace Lumaro::Joining

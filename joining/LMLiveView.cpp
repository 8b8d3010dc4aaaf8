/*
 * Runs the at-home screen as a small page machine: mPage decides what Next does, and page 3 is
 * where a code is typed or scanned. Typed and scanned codes meet in Connect, which remembers the
 * code, blocks the join button and calls the join function; the answer either stops the camera and
 * selects the room screen or opens a dialog. Two flags, read from the preferences in Initialize,
 * decide whether Enter starts on page 3 and whether Next opens the camera without being asked.
 */
#include "joining/LMLiveView.h"

#include <algorithm>
#include <cctype>

#include "joining/DeepLinkHandler.h"
#include "platform/Debug.h"
#include "ui/ViewManagerV2.h"

namespace Lumaro::Joining {

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

LMLiveView::LMLiveView(UI::IElementSurface& surface, Collaborators collaborators)
    : ViewV2(UI::Type::LMLive, surface), mC(std::move(collaborators)) {}

void LMLiveView::Initialize() {
    ViewV2::Initialize();
    // Letter case is ignored because ScanQRButton stores "True" while DontShowButton stores
    // "true". A missing key counts as false.
    mScanPermission = Lower(mC.preferences.GetString(KEY_SCAN_PERMISSION, "false")) == "true";
    mSkipInstructions = Lower(mC.preferences.GetString(KEY_SKIP_INSTRUCTIONS, "false")) == "true";
    ShowSkip();
    if (mC.scanner) {
        mC.scanner->OnCameraError = mLifetime.Bind([this](const std::string& message) {
            mC.dialogs.DisplayDialog("Camera Error", message, nullptr, nullptr, "Confirm", "Cancel");
        });
    }
}

void LMLiveView::Enter() {
    ViewV2::Enter();
    if (mSkipInstructions)
        Show(3, "skip");
    else
        Show(1, "reset");
    mC.view.SetJoinCodeText(mC.preferences.GetString(KEY_LAST_JOINCODE, ""));
    mC.view.SetJoinEnabled(true);
}

void LMLiveView::Exit() {
    // Leaving by whatever route must not keep the camera running, so it is closed before the base
    // class finishes the exit.
    StopScanning();
    ViewV2::Exit();
}

void LMLiveView::Show(int page, const std::string& clip) {
    mPage = page;
    mC.view.ShowPage(page, clip);
}

void LMLiveView::ShowSkip() {
    mC.view.SetSkipChecked(mSkipInstructions);
    mC.view.SetSkipColour(mSkipInstructions ? SKIP_ON_COLOUR : SKIP_OFF_COLOUR);
}

// Tells whether a camera can be used, not whether the user agreed to it; the agreement is
// mScanPermission, and NextButton needs both.
bool LMLiveView::CameraPermission() const {
    return mC.scanner && mC.scanner->CameraUnavailable().empty();
}

void LMLiveView::NextButton() {
    switch (mPage) {
        case 1:
            Show(2, "next");
            break;
        case 2:
            Show(3, "next");
            if (CameraPermission() && mScanPermission)
                StartScanning();
            break;
        case 3:
            submitJoinCode();
            break;
        default:
            break;
    }
}

void LMLiveView::BackButton() {
    // The camera closes whichever way Back goes. Page 3 steps to 2, 2 to 1, and 1 leaves; with the
    // instructions skipped, page 3 leaves at once.
    StopScanning();
    if (mSkipInstructions || mPage <= 1) {
        ViewV2::Back();
        return;
    }
    Show(mPage - 1, "back");
    // A join still waiting for its answer has switched the button off, so it is switched on again
    // here.
    mC.view.SetJoinEnabled(true);
}

void LMLiveView::DontShowButton() {
    mSkipInstructions = !mSkipInstructions;
    mC.preferences.SetString(KEY_SKIP_INSTRUCTIONS, mSkipInstructions ? "true" : "false");
    mC.preferences.Save();
    ShowSkip();
}

// Pressing the button counts as agreement, saved before the camera is checked, so it is remembered
// even when this attempt ends in a dialog.
void LMLiveView::ScanQRButton() {
    mScanPermission = true;
    mC.preferences.SetString(KEY_SCAN_PERMISSION, "True");
    mC.preferences.Save();
    if (!mC.scanner) {
        mC.dialogs.DisplayDialog("Camera Error", "QR code scanning is not available here.", nullptr, nullptr,
                                 "Confirm", "Cancel");
        return;
    }
    if (const std::string why = mC.scanner->CameraUnavailable(); !why.empty()) {
        mC.dialogs.DisplayDialog("Camera Error", why, nullptr, nullptr, "Confirm", "Cancel");
        return;
    }
    mC.scanner->ShowOverlay(true);
    StartScanning();
}

void LMLiveView::StartScanning() {
    // A start while already scanning would replace the callback and start the decoder again.
    if (!mC.scanner || mC.scanner->Scanning())
        return;
    mC.scanner->StartScan(mLifetime.Bind([this](const std::string& text) { onScanFinished(text); }));
}

void LMLiveView::StopScanning() {
    if (!mC.scanner)
        return;
    mC.scanner->StopScan();
    // StopScan does nothing when no scan runs, so the overlay is hidden here as well.
    mC.scanner->ShowOverlay(false);
}

void LMLiveView::ResetScanner() {
    if (mC.scanner)
        mC.scanner->Reset();
}

void LMLiveView::onScanFinished(const std::string& text) {
    const auto link = ParseLink(text);
    if (!link) {
        platform::Debug::LogWarning("LMLiveView: onScanFinished - not a link: " + text);
        ResetScanner();
        return;
    }
    platform::Debug::Log("LMLiveView: onScanFinished - " + link->query);
    const auto args = DeepLinkHandler::extractArgs(link->query);
    const auto it = args.find(DeepLinkHandler::mJoinCode);
    // Only plain letters and digits are a code; anything else is an unreadable QR code.
    const auto code = it == args.end() ? std::nullopt : CleanJoinCode(it->second);
    if (!code) {
        // The decoder is reset from the dialog's callback, not now, so the next code waits until
        // the user has answered.
        mC.dialogs.DisplayDialog("Code Error", "Invalid QR Code.", mLifetime.Bind([this] { ResetScanner(); }),
                                 nullptr, "Confirm", "Cancel");
        return;
    }
    Connect(*code);
}

void LMLiveView::submitJoinCode() {
    const std::string text = mC.view.JoinCodeText();
    if (RemoveSpaces(text).empty()) {
        mC.dialogs.DisplayDialog("Enter a join code",
                                 "Join code was blank. Please enter the join code you see on the big screen.",
                                 nullptr, nullptr, "Confirm", "Cancel");
        return;
    }
    Connect(text);
}

void LMLiveView::Connect(const std::string& text) {
    mC.view.SetJoinEnabled(false);
    // " 12 3 4 " is stored and sent as "1234"; the next Enter puts that value back into the code
    // field.
    const std::string code = RemoveSpaces(text);
    mC.preferences.SetString(KEY_LAST_JOINCODE, code);
    mC.preferences.Save();
    mC.join(code, mLifetime.Bind([this](bool ok, const std::string& message) {
        // Comes before the result is looked at, so the button works again after a refusal too.
        mC.view.SetJoinEnabled(true);
        if (ok) {
            StopScanning();
            if (Manager())
                Manager()->Select(UI::Type::ChannelConnect);
            return;
        }
        mC.dialogs.DisplayDialog("Connection Error", message, mLifetime.Bind([this] { ResetScanner(); }),
                                 nullptr, "Confirm", "Cancel");
    }));
}

}  // namespace Lumaro::Joining

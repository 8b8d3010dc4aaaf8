#pragma once
// A dialog controller for runs without a screen: it logs every dialog it is asked to show and
// keeps it open until Confirm or Cancel answers it (the debug commands and headless runs do).
#include <cstddef>
#include <string>
#include <vector>

#include "ui/DialogController.h"

namespace Lumaro::UI {

class LoggingDialogController final : public IDialogController {
public:
    struct Dialog {
        std::string title, body, confirmText, cancelText;
        Action confirmAction, cancelAction;
    };

    void DisplayDialog(std::string title, std::string body, Action confirmAction, Action cancelAction,
                       std::string confirmText, std::string cancelText) override;

    // The dialogs still open, oldest first.
    const std::vector<Dialog>& Open() const { return mOpen; }
    // Presses a button of the newest open dialog and closes it; false when none is open.
    bool Confirm();
    bool Cancel();

private:
    bool Answer(bool confirm);
    std::vector<Dialog> mOpen;
};

}  // namespace Lumaro::UI

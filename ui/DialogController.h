#pragma once
// The app's dialogs: a title, a body and two buttons, each with an optional action.
//
// IDialogController is what callers use; DialogController shows real dialogs through the view
// manager, LoggingDialogController stands in for runs without a screen.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/DialogV2.h"

namespace Lumaro::UI {

class ViewManagerV2;

class IDialogController {
public:
    using Action = std::function<void()>;
    virtual ~IDialogController() = default;
    // Shows a dialog; the chosen button's action (may be empty) runs once when it is pressed.
    virtual void DisplayDialog(std::string title, std::string body, Action confirmAction, Action cancelAction,
                               std::string confirmText, std::string cancelText) = 0;
};

// Makes the drawn form of a new dialog under the dialogs' parent (the dialog template).
class IDialogTemplate {
public:
    virtual ~IDialogTemplate() = default;
    virtual std::unique_ptr<IDialogSurface> Instantiate() = 0;
};

class DialogController final : public IDialogController {
public:
    // `dimmer` is the dim layer every dialog shares.
    DialogController(ViewManagerV2& manager, IDialogTemplate& dialogTemplate, IDimLayer& dimmer);
    ~DialogController() override;

    void DisplayDialog(std::string title, std::string body, Action confirmAction, Action cancelAction,
                       std::string confirmText, std::string cancelText) override;

    // The dialogs on screen, oldest first.
    std::vector<DialogV2*> Open() const;

private:
    struct Entry {
        std::unique_ptr<IDialogSurface> surface;
        std::unique_ptr<DialogV2> dialog;
    };
    void Destroy(DialogV2& dialog);
    ViewManagerV2& mManager;
    IDialogTemplate& mTemplate;
    IDimLayer& mDimmer;
    std::vector<Entry> mDialogs;
};

}  // namespace Lumaro::UI

#pragma once
// The app's dialogs: a title, a body and two buttons, each with an optional action.
#include <functional>
#include <string>

namespace Lumaro::UI {

class IDialogController {
public:
    using Action = std::function<void()>;
    virtual ~IDialogController() = default;
    // Shows a dialog; the chosen button's action (may be empty) runs once when it is pressed.
    virtual void DisplayDialog(std::string title, std::string body, Action confirmAction, Action cancelAction,
                               std::string confirmText, std::string cancelText) = 0;
};

}  // namespace Lumaro::UI

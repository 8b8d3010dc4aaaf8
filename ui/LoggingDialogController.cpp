/*
 * Keeps dialogs as plain records in a stack and answers them from code instead of from a screen.
 * DisplayDialog pushes a record; Confirm and Cancel both go through Answer, which pops the newest
 * one and runs the chosen action.
 */
#include "ui/LoggingDialogController.h"

#include <utility>

#include "platform/Debug.h"

namespace Lumaro::UI {

void LoggingDialogController::DisplayDialog(std::string title, std::string body, Action confirmAction,
                                            Action cancelAction, std::string confirmText,
                                            std::string cancelText) {
    platform::Debug::Log("DialogController: showing \"" + title + "\": \"" + body + "\" [" + confirmText +
                         "] [" + cancelText + "]");
    mOpen.push_back(Dialog{std::move(title), std::move(body), std::move(confirmText), std::move(cancelText),
                           std::move(confirmAction), std::move(cancelAction)});
}

bool LoggingDialogController::Confirm() {
    return Answer(true);
}
bool LoggingDialogController::Cancel() {
    return Answer(false);
}

bool LoggingDialogController::Answer(bool confirm) {
    if (mOpen.empty())
        return false;
    // The record is moved out and popped before its action runs, because the action may open
    // another dialog and so change mOpen.
    Dialog dialog = std::move(mOpen.back());
    mOpen.pop_back();
    platform::Debug::Log("DialogController: \"" + dialog.title + "\" answered " +
                         (confirm ? dialog.confirmText : dialog.cancelText));
    const Action& action = confirm ? dialog.confirmAction : dialog.cancelAction;
    if (action)
        action();
    return true;
}

}  // namespace Lumaro::UI

#include "ui/DialogV2.h"

#include <utility>

namespace Lumaro::UI {

DialogV2::DialogV2(IDialogSurface& surface, IDimLayer* dim, std::function<void(DialogV2&)> onClosed)
    : PopupV2(Type::Dialog, surface, dim), mDialogSurface(surface), mOnClosed(std::move(onClosed)) {
    mDialogSurface.SetHandlers(mLifetime.Bind([this] { ConfirmPressed(); }),
                               mLifetime.Bind([this] { CancelPressed(); }));
}

void DialogV2::Configure(const std::string& title, const std::string& body, Action confirmAction,
                         Action cancelAction, const std::string& confirmText, const std::string& cancelText) {
    mTitle = title;
    mBody = body;
    mDialogSurface.SetTitle(title);
    mDialogSurface.SetBody(body);
    mDialogSurface.SetConfirmText(confirmText);
    mDialogSurface.SetCancelText(cancelText);
    mDialogSurface.SetCancelVisible(static_cast<bool>(cancelAction));
    mOnConfirm = std::move(confirmAction);
    mOnCancel = std::move(cancelAction);
}

void DialogV2::ConfirmPressed() {
    Close(mOnConfirm);
}

void DialogV2::CancelPressed() {
    Close(mOnCancel);
}

void DialogV2::Back() {
    Close(nullptr);
}

void DialogV2::Close(Action action) {
    if (mClosed)
        return;  // a second tap on a dialog on its way out
    mClosed = true;
    // The pop-up's exit first: the top element and the shared dim go back before the dialog is gone.
    Exit();
    Action run = std::move(action);
    mOnConfirm = nullptr;
    mOnCancel = nullptr;
    auto onClosed = std::move(mOnClosed);
    if (onClosed)
        onClosed(*this);  // destroys this dialog
    if (run)
        run();
}

}  // namespace Lumaro::UI

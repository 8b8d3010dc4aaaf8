#pragma once
// A dialog: a pop-up with a title, a body and a confirm and a cancel button. The dialog controller
// creates one per DisplayDialog and destroys it when it is answered or backed out of.
#include <functional>
#include <string>

#include "platform/Lifetime.h"
#include "ui/PopupV2.h"

namespace Lumaro::UI {

// The dialog's drawn form; its buttons call the handlers given to SetHandlers.
class IDialogSurface : public virtual IElementSurface {
public:
    virtual void SetTitle(const std::string& text) = 0;
    virtual void SetBody(const std::string& text) = 0;
    virtual void SetConfirmText(const std::string& text) = 0;
    virtual void SetCancelText(const std::string& text) = 0;
    virtual void SetCancelVisible(bool visible) = 0;
    virtual void SetHandlers(std::function<void()> confirm, std::function<void()> cancel) = 0;
};

class DialogV2 final : public PopupV2 {
public:
    using Action = std::function<void()>;
    // `onClosed` runs after the dialog has exited (answered or backed out of); the controller
    // destroys it there.
    DialogV2(IDialogSurface& surface, IDimLayer* dim, std::function<void(DialogV2&)> onClosed);

    void Configure(const std::string& title, const std::string& body, Action confirmAction,
                   Action cancelAction, const std::string& confirmText, const std::string& cancelText);
    void Back() override;
    void ConfirmPressed();
    void CancelPressed();

    const std::string& TitleText() const { return mTitle; }
    const std::string& BodyText() const { return mBody; }

private:
    void Close(Action action);
    IDialogSurface& mDialogSurface;
    std::function<void(DialogV2&)> mOnClosed;
    std::string mTitle, mBody;
    Action mOnConfirm, mOnCancel;
    bool mClosed = false;
    // The surface may keep its handlers after the dialog is gone; they then do nothing.
    platform::LifetimeGuard mLifetime;
};

}  // namespace Lumaro::UI

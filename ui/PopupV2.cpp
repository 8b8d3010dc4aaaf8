#include "ui/PopupV2.h"

#include <algorithm>

#include "ui/ViewManagerV2.h"
#include "ui/ViewV2.h"

namespace Lumaro::UI {

void PopupV2::Enter() {
    UIElement::Enter();
    if (mManager)
        mManager->TopLevelUI = this;
    if (BackgroundDim)
        BackgroundDim->SetDim(1.0f, true);
}

void PopupV2::Exit() {
    UIElement::Exit();
    if (!mManager) {
        if (BackgroundDim)
            BackgroundDim->SetDim(0.0f, false);
        return;
    }
    // Another pop-up still open (several dialogs at once) keeps the back key and its dim; only the
    // last one to close hands both back to the current view.
    PopupV2* stillOpen = nullptr;
    for (auto it = mManager->OpenUIElements.rbegin(); it != mManager->OpenUIElements.rend(); ++it) {
        if (auto* popup = dynamic_cast<PopupV2*>(*it); popup && popup != this) {
            stillOpen = popup;
            break;
        }
    }
    if (stillOpen) {
        mManager->TopLevelUI = stillOpen;
        if (BackgroundDim && BackgroundDim != stillOpen->BackgroundDim)
            BackgroundDim->SetDim(0.0f, false);
        return;
    }
    mManager->TopLevelUI = mManager->CurrentView;
    if (BackgroundDim)
        BackgroundDim->SetDim(0.0f, false);
}

}  // namespace Lumaro::UI

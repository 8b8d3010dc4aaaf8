/*
 * Switches the current view together with its widgets and history. Enter calls Exit on the old
 * view, which records itself in the manager's history unless Back set the block flag first.
 * Widgets listed by both views are not exited.
 */
#include "ui/ViewV2.h"

#include <algorithm>

#include "platform/Debug.h"
#include "ui/ViewManagerV2.h"

namespace Lumaro::UI {

void ViewV2::Enter() {
    if (!mManager)
        return;
    if (mManager->CurrentView == this) {
        platform::Debug::LogWarning("Transitioning from a view to itself.");
        return;
    }
    UIElement::Enter();
    std::vector<WidgetV2*> oldWidgets;
    if (ViewV2* current = mManager->CurrentView) {
        oldWidgets = current->Widgets;
        current->Exit();
    }
    mManager->CurrentView = this;
    mManager->TopLevelUI = this;
    // Uses the list copied from the old view: from {a, b} to {b, c}, a exits, b is left alone if
    // visible, and c enters.
    for (WidgetV2* widget : oldWidgets) {
        if (std::find(Widgets.begin(), Widgets.end(), widget) == Widgets.end())
            widget->Exit();
    }
    for (WidgetV2* widget : Widgets) {
        if (!widget->IsVisible())
            widget->Enter();
    }
}

void ViewV2::Exit() {
    UIElement::Exit();
    if (mHistoryBlock) {
        mHistoryBlock = false;
    } else if (mManager) {
        mManager->PushHistory(*this);
    }
}

void ViewV2::Back() {
    if (!mManager || mManager->History().empty())
        return;
    mHistoryBlock = true;
    ViewV2* previous = mManager->PopHistory();
    mManager->Select(*previous);
}

void WidgetV2::Back() {
    platform::Debug::LogWarning("Widget has no behavior for back");
}

}  // namespace Lumaro::UI

#pragma once
// A full-screen view: one is current at a time; leaving a view records it in the manager's
// history (unless it is left by going back), and the widgets it lists are shown with it.
#include <vector>

#include "ui/UIElement.h"

namespace Lumaro::UI {

class WidgetV2;

class ViewV2 : public UIElement {
public:
    using UIElement::UIElement;

    std::vector<WidgetV2*> Widgets;  // shown with this view

    void Enter() override;
    void Exit() override;
    void Back() override;

protected:
    bool mHistoryBlock = false;
};

class WidgetV2 : public UIElement {
public:
    using UIElement::UIElement;
    void Back() override;
};

}  // namespace Lumaro::UI

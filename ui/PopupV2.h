#pragma once
// A pop-up drawn over the current view with a dim layer behind it; it takes the back key while open.
#include "ui/UIElement.h"

namespace Lumaro::UI {

class PopupV2 : public UIElement {
public:
    PopupV2(Type viewType, IElementSurface& surface, IDimLayer* backgroundDim = nullptr)
        : UIElement(viewType, surface), BackgroundDim(backgroundDim) {}

    IDimLayer* BackgroundDim;

    void Enter() override;
    void Exit() override;
    void Back() override { Exit(); }
};

}  // namespace Lumaro::UI

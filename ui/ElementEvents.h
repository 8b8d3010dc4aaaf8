#pragma once
// The input events of a screen element (an element itself or one of its controls), raised by the
// view that draws it (the GTK views from their gesture and focus controllers, tests directly).
// Components that react to input without code of their own, such as the analytics trackers,
// subscribe here. Main thread.
#include "foundation/Event.h"

namespace Lumaro::UI {

// Numbered as the trackers' trigger kinds are.
enum class UIEventType {
    PointerEnter = 0,
    PointerExit = 1,
    PointerDown = 2,
    PointerUp = 3,
    PointerClick = 4,
    Drag = 5,
    Drop = 6,
    Scroll = 7,
    UpdateSelected = 8,
    Select = 9,
    Deselect = 10,
    Move = 11,
    InitializePotentialDrag = 12,
    BeginDrag = 13,
    EndDrag = 14,
    Submit = 15,
    Cancel = 16,
};

class ElementEvents {
public:
    void Raise(UIEventType type) { OnEvent.Raise(type); }
    Event<UIEventType> OnEvent;
    // The element was entered (shown by the view manager): what screen trackers report.
    Event<> OnShown;
};

}  // namespace Lumaro::UI

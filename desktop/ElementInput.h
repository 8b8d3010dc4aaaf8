#pragma once
// Raises a screen element's input events (ui/ElementEvents.h) from the real input on its GTK
// widget, so components that watch an element (the analytics trackers) see what the user does:
//
//   pointer enter, exit     the pointer crosses into or out of the widget (every element it is in)
//   pointer down, up        a button press or touch begins or ends; the element under the pointer
//   pointer click           press and release on the same element
//   potential drag, begin   at the press; once the pointer moves past the drag threshold
//   drag, end drag, drop    each move while dragging; the release; drop on the element under it
//   scroll                  a wheel or touchpad scroll over the element
//   select, deselect        keyboard focus enters or leaves the element
//   update selected         each drawn frame while the element holds the focus
//   move, submit            arrow keys; Return, Enter or Space, to the focused element
//   cancel                  Escape, to the focused element (the window calls RaiseAtFocus)
//
// Pointer, key and focus-step events go to the innermost element (as a nested control takes
// them before its view), enter and exit to each element that is crossed. Main thread.
#include <gtk/gtk.h>

#include "ui/ElementEvents.h"

namespace Lumaro::Desktop {

class ElementInput {
public:
    // Watches `widget` (a reference is taken); raises on `events` when set.
    explicit ElementInput(GtkWidget* widget, UI::ElementEvents* events = nullptr);
    ~ElementInput();
    ElementInput(const ElementInput&) = delete;
    ElementInput& operator=(const ElementInput&) = delete;

    void SetEvents(UI::ElementEvents* events) { mEvents = events; }
    UI::ElementEvents* Events() const { return mEvents; }
    GtkWidget* Widget() const { return mWidget; }

    // Raises `type` on the innermost element holding the focus of `root`'s window, if any.
    static bool RaiseAtFocus(GtkRoot* root, UI::UIEventType type);

    struct Impl;

private:
    GtkWidget* mWidget;
    UI::ElementEvents* mEvents;
    Impl* mImpl;
};

}  // namespace Lumaro::Desktop

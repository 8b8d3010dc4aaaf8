#pragma once
// Input as the display server delivers it (the X test extension of the virtual display).
#include <gtk/gtk.h>

namespace Lumaro::Desktop {

// Moves the pointer to the middle of `widget` and clicks the primary button there. False without
// an X11 display or when the widget is not drawn.
bool RealClick(GtkWidget* widget);

// Presses the primary button at (`fromX`, `fromY`) of `widget` (its own coordinates), moves the
// pointer in `steps` even steps to (`toX`, `toY`) and releases it there. False as for RealClick.
bool RealDrag(GtkWidget* widget, double fromX, double fromY, double toX, double toY, int steps = 8);

}  // namespace Lumaro::Desktop

#pragma once
// Input as the display server delivers it (the X test extension of the virtual display).
#include <gtk/gtk.h>

namespace Lumaro::Desktop {

// Moves the pointer to the middle of `widget` and clicks the primary button there. False without
// an X11 display or when the widget is not drawn.
bool RealClick(GtkWidget* widget);

}  // namespace Lumaro::Desktop

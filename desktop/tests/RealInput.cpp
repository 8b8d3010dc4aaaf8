#include "desktop/tests/RealInput.h"

// X11's headers define names (None, Status, ...) the app's headers use: kept to this file.
#include <X11/extensions/XTest.h>
#include <gdk/x11/gdkx.h>

namespace Lumaro::Desktop {

bool RealClick(GtkWidget* widget) {
    GtkNative* native = gtk_widget_get_native(widget);
    GdkDisplay* display = gdk_display_get_default();
    if (!native || !GDK_IS_X11_DISPLAY(display))
        return false;
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(widget, GTK_WIDGET(native), &bounds))
        return false;
    double nx = 0, ny = 0;
    gtk_native_get_surface_transform(native, &nx, &ny);
    Display* x = gdk_x11_display_get_xdisplay(display);
    const Window surface = gdk_x11_surface_get_xid(gtk_native_get_surface(native));
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(x, surface, DefaultRootWindow(x),
                          static_cast<int>(nx + bounds.origin.x + bounds.size.width / 2),
                          static_cast<int>(ny + bounds.origin.y + bounds.size.height / 2), &rx, &ry, &child);
    XTestFakeMotionEvent(x, -1, rx, ry, 0);
    XTestFakeButtonEvent(x, 1, True, 0);
    XTestFakeButtonEvent(x, 1, False, 10);
    XFlush(x);
    return true;
}

}  // namespace Lumaro::Desktop

/*
 * Sends pointer input through the X server, so that widgets receive it as they would from a mouse.
 * Both functions first turn widget coordinates into root window coordinates and give up before
 * sending anything if that fails. They only queue the events and flush them; the caller must then
 * run the main loop for the widget to react.
 */
#include "desktop/tests/RealInput.h"

// X11's headers define names (None, Status, ...) the app's headers use: kept to this file.
#include <X11/extensions/XTest.h>
#include <gdk/x11/gdkx.h>

namespace Lumaro::Desktop {

namespace {

// The root window's position of (`x`, `y`) in `widget`; false without an X11 display or when
// the widget is not drawn.
bool RootPosition(GtkWidget* widget, double x, double y, Display*& display, int& rx, int& ry) {
    GtkNative* native = gtk_widget_get_native(widget);
    GdkDisplay* gdk = gdk_display_get_default();
    if (!native || !GDK_IS_X11_DISPLAY(gdk))
        return false;
    graphene_point_t in{static_cast<float>(x), static_cast<float>(y)}, out;
    if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &in, &out))
        return false;
    // The window's content can start some way inside its surface, for instance after a shadow, so
    // this offset is added before translating.
    double nx = 0, ny = 0;
    gtk_native_get_surface_transform(native, &nx, &ny);
    display = gdk_x11_display_get_xdisplay(gdk);
    const Window surface = gdk_x11_surface_get_xid(gtk_native_get_surface(native));
    Window child = 0;
    XTranslateCoordinates(display, surface, DefaultRootWindow(display), static_cast<int>(nx + out.x),
                          static_cast<int>(ny + out.y), &rx, &ry, &child);
    return true;
}

}  // namespace

bool RealClick(GtkWidget* widget) {
    Display* x = nullptr;
    int rx = 0, ry = 0;
    if (!RootPosition(widget, gtk_widget_get_width(widget) / 2.0, gtk_widget_get_height(widget) / 2.0, x, rx,
                      ry))
        return false;
    // Screen -1 is the one the pointer is on. The last argument is a delay in milliseconds.
    XTestFakeMotionEvent(x, -1, rx, ry, 0);
    XTestFakeButtonEvent(x, 1, True, 0);
    XTestFakeButtonEvent(x, 1, False, 10);
    XFlush(x);
    return true;
}

bool RealDrag(GtkWidget* widget, double fromX, double fromY, double toX, double toY, int steps) {
    Display* x = nullptr;
    int fx = 0, fy = 0, tx = 0, ty = 0;
    if (!RootPosition(widget, fromX, fromY, x, fx, fy) || !RootPosition(widget, toX, toY, x, tx, ty))
        return false;
    XTestFakeMotionEvent(x, -1, fx, fy, 0);
    XTestFakeButtonEvent(x, 1, True, 0);
    // Multiplies before dividing, so the last step lands exactly on the target: from 10 to 50 in 8
    // steps gives 15, 20 and so on up to 50.
    for (int i = 1; i <= steps; ++i)
        XTestFakeMotionEvent(x, -1, fx + (tx - fx) * i / steps, fy + (ty - fy) * i / steps, 5);
    XTestFakeButtonEvent(x, 1, False, 5);
    XFlush(x);
    return true;
}

}  // namespace Lumaro::Desktop

/*
 * Hooks four GTK event controllers onto a widget and turns what they report into UI events on the
 * attached ElementEvents. A pointer to the ElementInput is stored on the widget itself, so a
 * picked widget or the focus widget can be mapped to an element by walking up its parents. A
 * container sees the same raw events as the widgets inside it, so the press, scroll and key
 * handlers compare that innermost element with their own before they raise. The raw event and key
 * handlers let every event travel on, which leaves the widget's normal behaviour in place.
 */
#include "desktop/ElementInput.h"

#include <utility>

namespace Lumaro::Desktop {

namespace {

// One process-wide key for the pointer that the constructor stores on a widget and InnermostAt
// reads back.
GQuark InputQuark() {
    static GQuark q = g_quark_from_static_string("lumaro-element-input");
    return q;
}

// The innermost watched element at or above `widget` that raises events.
ElementInput* InnermostAt(GtkWidget* widget) {
    // Elements without events are passed over: a watched button with none, inside a watched view
    // that has them, resolves to the view. A null widget gives null.
    for (GtkWidget* w = widget; w; w = gtk_widget_get_parent(w)) {
        auto* input = static_cast<ElementInput*>(g_object_get_qdata(G_OBJECT(w), InputQuark()));
        if (input && input->Events())
            return input;
    }
    return nullptr;
}

// Accepts a null element and one without events, so callers need not check either.
void Raise(ElementInput* input, UI::UIEventType type) {
    if (input && input->Events())
        input->Events()->Raise(type);
}

}  // namespace

struct ElementInput::Impl {
    // Back pointer to the owner, which deletes this Impl in its destructor.
    ElementInput* self;
    // The widget owns the four controllers once they are added; these pointers are borrowed until
    // the destructor removes them.
    GtkEventController* motion = nullptr;
    GtkEventController* legacy = nullptr;
    GtkEventController* focus = nullptr;
    GtkEventController* keys = nullptr;
    // `pressed` spans a press that began on this element up to its release; `dragging` is set only
    // within that span.
    bool pressed = false, dragging = false;
    double pressX = 0, pressY = 0;  // in the widget
    // Set, with a reference held, exactly while the frame handler is connected.
    GdkFrameClock* clock = nullptr;
    gulong clockHandler = 0;

    // The event's position in the widget and the element under it.
    bool Locate(GdkEvent* event, double* wx, double* wy, ElementInput** under) const {
        double x = 0, y = 0;
        if (!gdk_event_get_position(event, &x, &y))
            return false;
        // Event positions are relative to the surface, while widget coordinates start at the
        // native widget's origin. The surface transform is the offset between them: a surface
        // position of (112, 60) with a transform of (12, 10) is (100, 50) in the native widget.
        GtkNative* native = gtk_widget_get_native(self->mWidget);
        if (!native)
            return false;
        double nx = 0, ny = 0;
        gtk_native_get_surface_transform(native, &nx, &ny);
        const double px = x - nx, py = y - ny;
        if (!gtk_widget_translate_coordinates(GTK_WIDGET(native), self->mWidget, px, py, wx, wy))
            return false;
        *under = InnermostAt(gtk_widget_pick(GTK_WIDGET(native), px, py, GTK_PICK_DEFAULT));
        return true;
    }

    // Runs in the capture phase for each watched widget on the way down to the target, so one
    // press on a button inside a watched view arrives here twice. Only the element for which
    // `under` equals `self` takes the press.
    void HandleEvent(GdkEvent* event) {
        const GdkEventType type = gdk_event_get_event_type(event);
        const bool press = type == GDK_BUTTON_PRESS || type == GDK_TOUCH_BEGIN;
        const bool release = type == GDK_BUTTON_RELEASE || type == GDK_TOUCH_END || type == GDK_TOUCH_CANCEL;
        const bool motionEvent = type == GDK_MOTION_NOTIFY || type == GDK_TOUCH_UPDATE;
        if ((type == GDK_BUTTON_PRESS || type == GDK_BUTTON_RELEASE) &&
            gdk_button_event_get_button(event) != 1)
            return;  // the primary button only; the mouse back button is the back key
        if (!press && !release && !motionEvent && type != GDK_SCROLL)
            return;
        double x = 0, y = 0;
        ElementInput* under = nullptr;
        if (!Locate(event, &x, &y, &under))
            return;
        if (type == GDK_SCROLL) {
            if (under == self)
                Raise(self, UI::UIEventType::Scroll);
            return;
        }
        // The press position is kept in widget coordinates, as the drag threshold is measured from
        // it.
        if (press) {
            if (under != self)
                return;
            pressed = true;
            dragging = false;
            pressX = x;
            pressY = y;
            Raise(self, UI::UIEventType::PointerDown);
            Raise(self, UI::UIEventType::InitializePotentialDrag);
            return;
        }
        // Moves and releases count only after a press this element accepted; plain hovering ends
        // here.
        if (!pressed)
            return;
        if (motionEvent) {
            // The move that crosses the threshold raises BeginDrag and then Drag, so the first
            // drag position is not lost.
            if (!dragging &&
                gtk_drag_check_threshold(self->mWidget, static_cast<int>(pressX), static_cast<int>(pressY),
                                         static_cast<int>(x), static_cast<int>(y))) {
                dragging = true;
                Raise(self, UI::UIEventType::BeginDrag);
            }
            if (dragging)
                Raise(self, UI::UIEventType::Drag);
            return;
        }
        // Release: `self` may go away inside a handler (a click that closes its dialog).
        pressed = false;
        // Reads and clears the flag in one step, so the next press starts fresh. A release that
        // ends a drag gives EndDrag and Drop but no click, even over the same element.
        const bool wasDragging = std::exchange(dragging, false);
        // A cancelled touch still gives PointerUp but cannot become a click.
        const bool inside = under == self && type != GDK_TOUCH_CANCEL;
        ElementInput* target = self;
        Raise(target, UI::UIEventType::PointerUp);
        if (wasDragging) {
            Raise(target, UI::UIEventType::EndDrag);
            if (under)
                Raise(under, UI::UIEventType::Drop);
        } else if (inside) {
            Raise(target, UI::UIEventType::PointerClick);
        }
    }

    void StartFrames() {
        // Drops an earlier connection first, so a repeated focus enter cannot leave two handlers
        // raising per frame.
        StopFrames();
        clock = gtk_widget_get_frame_clock(self->mWidget);
        // A widget that is not realized has no frame clock; no frames are watched then.
        if (!clock)
            return;
        g_object_ref(clock);
        // Frames drawn anyway; watching asks for none.
        clockHandler = g_signal_connect_swapped(clock, "update", G_CALLBACK(+[](Impl* impl) {
                                                    // The focus controller also reports enter when a
                                                    // descendant takes the focus, so a container watches
                                                    // frames too. This check leaves UpdateSelected to
                                                    // the innermost element.
                                                    if (impl->InnermostFocus() == impl->self)
                                                        Raise(impl->self, UI::UIEventType::UpdateSelected);
                                                }),
                                                this);
    }
    // Does nothing when no clock is held, so the destructor can call it whether or not the element
    // has the focus.
    void StopFrames() {
        if (clock) {
            g_signal_handler_disconnect(clock, clockHandler);
            g_object_unref(clock);
        }
        clock = nullptr;
        clockHandler = 0;
    }
    ElementInput* InnermostFocus() const {
        GtkRoot* root = gtk_widget_get_root(self->mWidget);
        return root ? InnermostAt(gtk_root_get_focus(root)) : nullptr;
    }
};

ElementInput::ElementInput(GtkWidget* widget, UI::ElementEvents* events)
    : mWidget(widget), mEvents(events), mImpl(new Impl{this}) {
    // Keeps the widget alive until the destructor has removed the controllers from it.
    g_object_ref(mWidget);
    // A second ElementInput on the same widget replaces the first one here; the lookup then finds
    // the newer.
    g_object_set_qdata(G_OBJECT(mWidget), InputQuark(), this);
    Impl* impl = mImpl;

    impl->motion = gtk_event_controller_motion_new();
    g_signal_connect_swapped(impl->motion, "enter",
                             G_CALLBACK(+[](Impl* i) { Raise(i->self, UI::UIEventType::PointerEnter); }),
                             impl);
    g_signal_connect_swapped(impl->motion, "leave",
                             G_CALLBACK(+[](Impl* i) { Raise(i->self, UI::UIEventType::PointerExit); }),
                             impl);
    gtk_widget_add_controller(mWidget, impl->motion);

    // Raw events before any gesture claims them (a button's own click gesture would hide them).
    impl->legacy = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(impl->legacy, GTK_PHASE_CAPTURE);
    g_signal_connect(impl->legacy, "event",
                     G_CALLBACK(+[](GtkEventControllerLegacy*, GdkEvent* e, gpointer p) -> gboolean {
                         static_cast<Impl*>(p)->HandleEvent(e);
                         // FALSE lets the event continue to the widget's own gestures.
                         return FALSE;
                     }),
                     impl);
    gtk_widget_add_controller(mWidget, impl->legacy);

    impl->focus = gtk_event_controller_focus_new();
    g_signal_connect_swapped(impl->focus, "enter", G_CALLBACK(+[](Impl* i) {
                                 Raise(i->self, UI::UIEventType::Select);
                                 i->StartFrames();
                             }),
                             impl);
    g_signal_connect_swapped(impl->focus, "leave", G_CALLBACK(+[](Impl* i) {
                                 // Frames stop before Deselect is raised, so no UpdateSelected can
                                 // follow it.
                                 i->StopFrames();
                                 Raise(i->self, UI::UIEventType::Deselect);
                             }),
                             impl);
    gtk_widget_add_controller(mWidget, impl->focus);

    impl->keys = gtk_event_controller_key_new();
    // Capture sees the key before the focused control can consume it.
    gtk_event_controller_set_propagation_phase(impl->keys, GTK_PHASE_CAPTURE);
    g_signal_connect(
        impl->keys, "key-pressed",
        G_CALLBACK(+[](GtkEventControllerKey*, guint keyval, guint, GdkModifierType mods,
                       gpointer p) -> gboolean {
            auto* i = static_cast<Impl*>(p);
            // Chords with Control, Alt or Super are left to shortcuts. Shift is not in the mask,
            // so Shift+Left still raises Move.
            if (mods & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK) || i->InnermostFocus() != i->self)
                return FALSE;
            switch (keyval) {
                case GDK_KEY_Up:
                case GDK_KEY_Down:
                case GDK_KEY_Left:
                case GDK_KEY_Right:
                case GDK_KEY_KP_Up:
                case GDK_KEY_KP_Down:
                case GDK_KEY_KP_Left:
                case GDK_KEY_KP_Right:
                    Raise(i->self, UI::UIEventType::Move);
                    break;
                case GDK_KEY_Return:
                case GDK_KEY_KP_Enter:
                case GDK_KEY_ISO_Enter:
                case GDK_KEY_space:
                    Raise(i->self, UI::UIEventType::Submit);
                    break;
                default:
                    break;
            }
            return FALSE;
        }),
        impl);
    gtk_widget_add_controller(mWidget, impl->keys);
}

ElementInput::~ElementInput() {
    mImpl->StopFrames();
    for (GtkEventController* c : {mImpl->motion, mImpl->legacy, mImpl->focus, mImpl->keys}) {
        // Handlers go before their controller is removed, since each of them holds the Impl
        // pointer that is deleted below.
        g_signal_handlers_disconnect_by_data(c, mImpl);
        gtk_widget_remove_controller(mWidget, c);
    }
    // Clears the stored pointer only if it is still this object, so a newer ElementInput on the
    // widget stays reachable.
    if (g_object_get_qdata(G_OBJECT(mWidget), InputQuark()) == this)
        g_object_set_qdata(G_OBJECT(mWidget), InputQuark(), nullptr);
    g_object_unref(mWidget);
    delete mImpl;
}

// True means an element with events held the focus and was given the event; it does not tell
// whether a listener acted on it.
bool ElementInput::RaiseAtFocus(GtkRoot* root, UI::UIEventType type) {
    if (!root)
        return false;
    ElementInput* input = InnermostAt(gtk_root_get_focus(root));
    if (!input)
        return false;
    Raise(input, type);
    return true;
}

}  // namespace Lumaro::Desktop

/*
 * Lays out GTK children by anchor fractions and builds the UI's element surfaces and dim layer on
 * that container. The anchors live on each child as attached data: setting them queues a new
 * allocation of the parent, and SizeAllocate reads them in the next layout pass. GtkElementSurface
 * and GtkDimLayer each hold a reference on their widget, so it stays valid even if the box lets go
 * of it. A surface has at most one clip, which must be torn down before its memory is freed.
 */
#include "desktop/AnchorBox.h"

#include <adwaita.h>

#include <algorithm>
#include <cmath>

#include "platform/Debug.h"

// The container type, in GObject's C form.
struct LumaroAnchorBox {
    // Must stay the first member, since GObject casts between this struct and its parent type.
    GtkWidget parent_instance;
    gboolean passThrough;
};
struct LumaroAnchorBoxClass {
    GtkWidgetClass parent_class;
};

G_DEFINE_TYPE(LumaroAnchorBox, lumaro_anchor_box, GTK_TYPE_WIDGET)

namespace {

GQuark AnchorsQuark() {
    static GQuark q = g_quark_from_static_string("lumaro-anchors");
    return q;
}

// Returns a copy; a child that never had anchors set gets a default AnchorRect.
Lumaro::UI::AnchorRect ChildAnchors(GtkWidget* child) {
    auto* a = static_cast<Lumaro::UI::AnchorRect*>(g_object_get_qdata(G_OBJECT(child), AnchorsQuark()));
    return a ? *a : Lumaro::UI::AnchorRect{};
}

void Measure(GtkWidget* widget, GtkOrientation orientation, int forSize, int* minimum, int* natural,
             int* minimumBaseline, int* naturalBaseline) {
    *minimum = *natural = 0;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (!gtk_widget_should_layout(child))
            continue;
        int cmin = 0, cnat = 0;
        gtk_widget_measure(child, orientation, forSize, &cmin, &cnat, nullptr, nullptr);
        // Only children that fill the box on this axis make the box as large as they need.
        const auto a = ChildAnchors(child);
        const float span = orientation == GTK_ORIENTATION_HORIZONTAL ? a.maxX - a.minX : a.maxY - a.minY;
        // The margin absorbs float rounding. The span counts, not the position: a view slid aside
        // to 1..2 still spans 1 and keeps its say in the box's size, while one at 0..0.5 has none.
        if (span >= 0.999f) {
            *minimum = std::max(*minimum, cmin);
            *natural = std::max(*natural, cnat);
        }
    }
    *minimumBaseline = *naturalBaseline = -1;
}

// Turns fractions into pixels and flips y, since GTK counts from the top. In an 800 by 600 box, x
// 0.25..0.75 and y 0.25..0.75 give a 400 by 300 child at (200, 150).
void SizeAllocate(GtkWidget* widget, int width, int height, int) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (!gtk_widget_should_layout(child))
            continue;
        const auto a = ChildAnchors(child);
        int w = static_cast<int>(std::lround((a.maxX - a.minX) * width));
        int h = static_cast<int>(std::lround((a.maxY - a.minY) * height));
        int minW = 0, minH = 0;
        // GTK must not be given less than a widget's minimum, so a small rectangle grows right and
        // down from its origin. Width is settled first because the minimum height can depend on
        // it.
        gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &minW, nullptr, nullptr, nullptr);
        w = std::max(w, minW);
        gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, w, &minH, nullptr, nullptr, nullptr);
        h = std::max(h, minH);
        const float x = a.minX * width;
        const float y = (1.0f - a.maxY) * height;
        // The offset is not rounded, so a slide can move by parts of a pixel. The allocate call
        // takes over the transform.
        const graphene_point_t origin = GRAPHENE_POINT_INIT(x, y);
        GskTransform* t = gsk_transform_translate(nullptr, &origin);
        gtk_widget_allocate(child, w, h, -1, t);
    }
}

gboolean Contains(GtkWidget* widget, double x, double y) {
    auto* self = reinterpret_cast<LumaroAnchorBox*>(widget);
    if (self->passThrough)
        return FALSE;
    return GTK_WIDGET_CLASS(lumaro_anchor_box_parent_class)->contains(widget, x, y);
}

// A GTK 4 widget has to unparent its own children when disposed. Dispose can run more than once; a
// second run finds no child left.
void Dispose(GObject* object) {
    GtkWidget* widget = GTK_WIDGET(object);
    while (GtkWidget* child = gtk_widget_get_first_child(widget))
        gtk_widget_unparent(child);
    G_OBJECT_CLASS(lumaro_anchor_box_parent_class)->dispose(object);
}

}  // namespace

static void lumaro_anchor_box_class_init(LumaroAnchorBoxClass* klass) {
    GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
    widget->measure = Measure;
    widget->size_allocate = SizeAllocate;
    widget->contains = Contains;
    G_OBJECT_CLASS(klass)->dispose = Dispose;
    gtk_widget_class_set_css_name(widget, "anchorbox");
}

static void lumaro_anchor_box_init(LumaroAnchorBox* self) {
    self->passThrough = FALSE;
}

namespace Lumaro::Desktop {

// The new widget carries a floating reference, which the parent it is added to takes over.
GtkWidget* AnchorBoxNew(bool passThrough) {
    auto* box = static_cast<LumaroAnchorBox*>(g_object_new(lumaro_anchor_box_get_type(), nullptr));
    box->passThrough = passThrough;
    return GTK_WIDGET(box);
}

void AnchorBoxAdd(GtkWidget* box, GtkWidget* child, const UI::AnchorRect& anchors) {
    // Set before parenting, so the first layout already finds the anchors.
    AnchorBoxSetAnchors(child, anchors);
    gtk_widget_set_parent(child, box);
}

void AnchorBoxRemove(GtkWidget* box, GtkWidget* child) {
    // Only the box's address is compared. A box that was disposed has already unparented its
    // children, so then nothing happens here.
    if (gtk_widget_get_parent(child) == box)
        gtk_widget_unparent(child);
}

void AnchorBoxSetAnchors(GtkWidget* child, const UI::AnchorRect& anchors) {
    // Replacing the data frees the previous rectangle through the delete function, as does the end
    // of the child.
    g_object_set_qdata_full(G_OBJECT(child), AnchorsQuark(), new UI::AnchorRect(anchors),
                            [](gpointer p) { delete static_cast<UI::AnchorRect*>(p); });
    if (GtkWidget* parent = gtk_widget_get_parent(child))
        gtk_widget_queue_allocate(parent);
}

UI::AnchorRect AnchorBoxGetAnchors(GtkWidget* child) {
    return ChildAnchors(child);
}

// --- GtkElementSurface

struct GtkElementSurface::Clip {
    AdwAnimation* animation = nullptr;
    std::function<void()> completed;
    // Source id of the pending completion, or 0 when there is none to remove.
    guint idle = 0;
};

GtkElementSurface::GtkElementSurface(GtkWidget* box, GtkWidget* widget) : mBox(box), mWidget(widget) {
    // Turns the floating reference into an owned one, so leaving the box does not destroy the
    // widget.
    g_object_ref_sink(mWidget);
    mInput = std::make_unique<ElementInput>(mWidget);
    AnchorBoxAdd(mBox, mWidget);
    gtk_widget_set_visible(mWidget, FALSE);
}

GtkElementSurface::~GtkElementSurface() {
    if (mClip) {
        if (mClip->idle)
            g_source_remove(mClip->idle);
        if (mClip->animation) {
            // The handler goes before the reset, so nothing can call into the clip while it is
            // taken apart. The idle source above is removed for the same reason.
            g_signal_handlers_disconnect_by_data(mClip->animation, mClip);
            adw_animation_reset(mClip->animation);
            g_object_unref(mClip->animation);
        }
        delete mClip;
    }
    mInput.reset();
    AnchorBoxRemove(mBox, mWidget);
    g_object_unref(mWidget);
}

void GtkElementSurface::SetVisible(bool visible) {
    gtk_widget_set_visible(mWidget, visible);
}

bool GtkElementSurface::IsVisible() const {
    return gtk_widget_get_visible(mWidget);
}

void GtkElementSurface::SetAnchors(const UI::AnchorRect& anchors) {
    AnchorBoxSetAnchors(mWidget, anchors);
}

UI::AnchorRect GtkElementSurface::Anchors() const {
    return AnchorBoxGetAnchors(mWidget);
}

// Sensitivity decides whether the widget reacts; targeting decides whether the pointer finds it or
// passes through to what lies beneath.
void GtkElementSurface::SetInteractable(bool interactable, bool blocksInput) {
    gtk_widget_set_sensitive(mWidget, interactable);
    gtk_widget_set_can_target(mWidget, blocksInput);
}

void GtkElementSurface::PlayAnimation(const std::string& name, std::function<void()> started,
                                      std::function<void()> completed) {
    // The running clip is replaced: its end is never reported.
    if (mClip) {
        if (mClip->idle)
            g_source_remove(mClip->idle);
        if (mClip->animation) {
            g_signal_handlers_disconnect_by_data(mClip->animation, mClip);
            adw_animation_reset(mClip->animation);
            g_object_unref(mClip->animation);
        }
        delete mClip;
        mClip = nullptr;
    }
    mClip = new Clip;
    mClip->completed = std::move(completed);
    if (started)
        started();
    const bool fadeIn = name == "fade-in", fadeOut = name == "fade-out";
    if (!fadeIn && !fadeOut) {
        // An unknown clip name reports its end from the main loop, after this call has returned.
        mClip->idle = g_idle_add(
            [](gpointer data) -> gboolean {
                auto* clip = static_cast<Clip*>(data);
                // Zeroed first, and the callback is moved out before it runs: it may play another
                // clip, which deletes this one and would otherwise remove a source that is already
                // finishing.
                clip->idle = 0;
                if (auto done = std::move(clip->completed))
                    done();
                return G_SOURCE_REMOVE;
            },
            mClip);
        return;
    }
    AdwAnimationTarget* target = adw_property_animation_target_new(G_OBJECT(mWidget), "opacity");
    // Fades over 250 ms. Only opacity changes, so after a fade-out the widget is still visible to
    // GTK until SetVisible hides it.
    mClip->animation = adw_timed_animation_new(mWidget, fadeIn ? 0.0 : 1.0, fadeIn ? 1.0 : 0.0, 250, target);
    g_signal_connect(mClip->animation, "done", G_CALLBACK(+[](AdwAnimation*, gpointer data) {
                         auto* clip = static_cast<Clip*>(data);
                         if (auto done = std::move(clip->completed))
                             done();
                     }),
                     mClip);
    adw_animation_play(mClip->animation);
}

// --- GtkDimLayer

GtkDimLayer::GtkDimLayer(GtkWidget* popupLayer) : mBox(popupLayer) {
    mWidget = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    g_object_ref_sink(mWidget);
    gtk_widget_add_css_class(mWidget, "lumaro-dim");
    AnchorBoxAdd(mBox, mWidget);
    SetDim(0, false);
}

GtkDimLayer::~GtkDimLayer() {
    AnchorBoxRemove(mBox, mWidget);
    g_object_unref(mWidget);
}

void GtkDimLayer::SetDim(float alpha, bool blocksInput) {
    gtk_widget_set_opacity(mWidget, alpha);
    // A fully transparent layer stays shown while it blocks input, because a hidden widget cannot
    // catch clicks. With alpha 0 and no blocking it is hidden.
    gtk_widget_set_visible(mWidget, alpha > 0 || blocksInput);
    gtk_widget_set_can_target(mWidget, blocksInput);
}

}  // namespace Lumaro::Desktop

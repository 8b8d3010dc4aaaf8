/*
 * Draws notifications as GTK banners that slide into a column on the window's popup layer. The
 * notification manager asks the column for surfaces; each banner adds its widgets to the column
 * and reports when it is shown or hidden, and the column resizes its area to match. A trigger
 * starts the slide together with a timer, and the timer's end tells the notification that its
 * enter or exit animation is over. Banners refer to the column throughout, so the column must
 * outlive them.
 */
#include "desktop/offers/BannerViews.h"

#include <adwaita.h>

#include <algorithm>
#include <vector>

#include "desktop/AnchorBox.h"
#include "desktop/DesktopWindow.h"

namespace Lumaro::Desktop {

namespace {

// Shared by the revealer's slide and the timer in Trigger, so that the end is reported when the
// slide is due to finish.
constexpr guint TRANSITION_MS = 250;
// SetBackground indexes this list and ColorCount gives its length; each name needs a matching rule
// in the style sheet loaded by BannerColumn.
const char* const kColorClasses[] = {"lumaro-banner-blue", "lumaro-banner-green", "lumaro-banner-red"};
const char* const kIcons[] = {"dialog-information-symbolic", "dialog-warning-symbolic", "starred-symbolic"};

class BannerColumn;

class GtkBanner final : public UI::INotificationSurface {
public:
    GtkBanner(BannerColumn& column, const std::string& name);
    ~GtkBanner() override;
    void SetVisible(bool visible) override;
    // The message also replaces the accessible label, which until then is the banner's name.
    void SetMessage(const std::string& text) override {
        gtk_label_set_text(GTK_LABEL(mLabel), text.c_str());
        gtk_accessible_update_property(GTK_ACCESSIBLE(mBox), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(), -1);
    }
    void SetIcon(int kind) override {
        // Kinds out of range take the nearest icon: -1 gives the first, 7 the third. The bound 2
        // has to follow the length of kIcons.
        gtk_image_set_from_icon_name(GTK_IMAGE(mIcon), kIcons[std::clamp(kind, 0, 2)]);
    }
    void SetBackground(int color) override {
        // The old colour goes first, or a banner given a second colour would carry two classes.
        // `color` must lie between 0 and ColorCount() - 1.
        for (const char* c : kColorClasses)
            gtk_widget_remove_css_class(mBox, c);
        gtk_widget_add_css_class(mBox, kColorClasses[color]);
    }
    void Trigger(const std::string& trigger) override;
    // Keeps a plain pointer and takes no ownership. Before this call, clicks and finished slides
    // are passed to nobody.
    void Attach(UI::Notification& owner) override { banner = &owner; }

    UI::Notification* banner = nullptr;
    GtkWidget* mRevealer;

private:
    static gboolean Finished(gpointer self);
    BannerColumn& mColumn;
    GtkWidget *mBox, *mIcon, *mLabel;
    GtkGesture* mClick;
    guint mTimer = 0;
    bool mEntering = false;
};

// The column the banners stack in; its anchors cover just the banners shown.
class BannerColumn final : public UI::INotificationTemplate {
public:
    // g_object_ref_sink gives the column its own reference, which the destructor releases. The
    // style sheet is registered for the whole display, not for this widget, so it has to be
    // removed there too.
    explicit BannerColumn(GtkWidget* layer)
        : mColumn(GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 6)))),
          mSurface(layer, mColumn) {
        gtk_widget_add_css_class(mColumn, "lumaro-banners");
        mCss = gtk_css_provider_new();
        gtk_css_provider_load_from_data(mCss,
                                        ".lumaro-banner-blue{background:#395aff;color:#fff}"
                                        ".lumaro-banner-green{background:#abe810;color:#101426}"
                                        ".lumaro-banner-red{background:#ff4e60;color:#fff}",
                                        -1);
        gtk_style_context_add_provider_for_display(gtk_widget_get_display(layer), GTK_STYLE_PROVIDER(mCss),
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        gtk_widget_set_margin_top(mColumn, 8);
        gtk_widget_set_margin_start(mColumn, 8);
        gtk_widget_set_margin_end(mColumn, 8);
        gtk_accessible_update_property(GTK_ACCESSIBLE(mColumn), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       "Notifications", -1);
        Relayout();
    }
    ~BannerColumn() override {
        gtk_style_context_remove_provider_for_display(gtk_widget_get_display(mColumn),
                                                      GTK_STYLE_PROVIDER(mCss));
        g_object_unref(mCss);
        g_object_unref(mColumn);
    }
    std::unique_ptr<UI::INotificationSurface> Instantiate(const std::string& name) override {
        return std::make_unique<GtkBanner>(*this, name);
    }
    size_t ColorCount() const override { return std::size(kColorClasses); }
    void Add(GtkWidget* w) { gtk_box_append(GTK_BOX(mColumn), w); }
    void Remove(GtkWidget* w) { gtk_box_remove(GTK_BOX(mColumn), w); }
    void Shown(GtkBanner* b, bool visible) {
        // Erasing first keeps a banner from being counted twice when it is shown twice in a row.
        std::erase(mShown, b);
        if (visible)
            mShown.push_back(b);
        Relayout();
    }
    void Relayout() {
        // Each shown banner adds 0.09 to the height: three give 0.27 and anchors from 0.73 to 1,
        // while twelve would give 1.08 and are capped at 1. With none shown the surface is hidden.
        const float height = std::min(1.0f, 0.09f * static_cast<float>(mShown.size()));
        mSurface.SetAnchors({0, 1 - height, 1, 1});
        mSurface.SetVisible(!mShown.empty());
    }

private:
    GtkWidget* mColumn;
    GtkCssProvider* mCss = nullptr;
    GtkElementSurface mSurface;
    std::vector<GtkBanner*> mShown;
};

GtkBanner::GtkBanner(BannerColumn& column, const std::string& name) : mColumn(column) {
    mRevealer = gtk_revealer_new();
    gtk_widget_set_name(mRevealer, name.c_str());
    gtk_revealer_set_transition_type(GTK_REVEALER(mRevealer), GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
    gtk_revealer_set_transition_duration(GTK_REVEALER(mRevealer), TRANSITION_MS);
    mBox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_add_css_class(mBox, "lumaro-banner");
    gtk_widget_add_css_class(mBox, "card");
    gtk_accessible_update_property(GTK_ACCESSIBLE(mBox), GTK_ACCESSIBLE_PROPERTY_LABEL, name.c_str(), -1);
    mIcon = gtk_image_new_from_icon_name(kIcons[0]);
    mLabel = gtk_label_new("");
    gtk_label_set_wrap(GTK_LABEL(mLabel), TRUE);
    gtk_label_set_xalign(GTK_LABEL(mLabel), 0);
    gtk_widget_set_hexpand(mLabel, TRUE);
    for (GtkWidget* w : {mIcon, mLabel}) {
        gtk_widget_set_margin_top(w, 10);
        gtk_widget_set_margin_bottom(w, 10);
        gtk_box_append(GTK_BOX(mBox), w);
    }
    gtk_widget_set_margin_start(mIcon, 12);
    gtk_widget_set_margin_end(mLabel, 12);
    gtk_revealer_set_child(GTK_REVEALER(mRevealer), mBox);
    mClick = gtk_gesture_click_new();
    // The swapped connection passes the banner as the first argument; the signal's other arguments
    // are ignored.
    g_signal_connect_swapped(mClick, "released", G_CALLBACK(+[](GtkBanner* self) {
                                 if (self->banner)
                                     self->banner->Click();
                             }),
                             this);
    // The box takes ownership of the gesture, so mClick is valid only while the box lives.
    gtk_widget_add_controller(mBox, GTK_EVENT_CONTROLLER(mClick));
    gtk_widget_set_visible(mRevealer, FALSE);
    mColumn.Add(mRevealer);
}

GtkBanner::~GtkBanner() {
    // A timer left running would call Finished with a destroyed banner. The removal of the
    // revealer comes last because it can free the box and, with it, mClick.
    if (mTimer)
        g_source_remove(mTimer);
    g_signal_handlers_disconnect_by_data(mClick, this);
    mColumn.Shown(this, false);
    mColumn.Remove(mRevealer);
}

void GtkBanner::SetVisible(bool visible) {
    gtk_widget_set_visible(mRevealer, visible);
    mColumn.Shown(this, visible);
}

void GtkBanner::Trigger(const std::string& trigger) {
    // Every trigger other than the enter one counts as an exit.
    mEntering = trigger == UI::Notification::mTriggerEnter;
    gtk_revealer_set_reveal_child(GTK_REVEALER(mRevealer), mEntering);
    // Just the latest trigger is reported: an exit 100 ms after an enter cancels the enter's
    // timer, and OnExitAnimationFinished follows 250 ms later.
    if (mTimer)
        g_source_remove(mTimer);
    mTimer = g_timeout_add(TRANSITION_MS, &GtkBanner::Finished, this);
}

gboolean GtkBanner::Finished(gpointer data) {
    auto* self = static_cast<GtkBanner*>(data);
    // Cleared before the calls below, so that a destructor or a new Trigger running inside them
    // does not remove the source that is now ending.
    self->mTimer = 0;
    if (self->banner) {
        // The exit's end may destroy this banner: nothing of it is touched after the call.
        if (self->mEntering)
            self->banner->OnEnterAnimationFinished();
        else
            self->banner->OnExitAnimationFinished();
    }
    return G_SOURCE_REMOVE;
}

class BannerViewsImpl final : public BannerViews {
public:
    explicit BannerViewsImpl(DesktopWindow& window) : mColumn(window.PopupLayer()), mManager(mColumn) {}
    UI::NotificationManager& Manager() override { return mManager; }

private:
    // Declared before mManager, which is built on it and is therefore destroyed first.
    BannerColumn mColumn;
    UI::NotificationManager mManager;
};

}  // namespace

std::unique_ptr<BannerViews> AddBannerViews(DesktopWindow& window) {
    return std::make_unique<BannerViewsImpl>(window);
}

}  // namespace Lumaro::Desktop

/*
 * Walks a widget tree once and makes a binding for each fixed text it finds. The text found in the
 * widget becomes the key, and a UI::Translate writes the looked-up text back through a small
 * setter for that kind of widget. Widgets that build their own inner labels are handled through
 * their public properties, and the walk mostly stops there so those labels are not bound a second
 * time. The bindings live as long as the LayoutTexts object.
 */
#include "desktop/LayoutTexts.h"

#include <adwaita.h>

#include <functional>
#include <string>

namespace Lumaro::Desktop {

namespace {

// Sets one text of one widget (the widget is kept alive while bound).
class WidgetText final : public UI::ITextLabel {
public:
    // `set` writes the visible text. `accessible` also mirrors it into the accessible label, used
    // here for check buttons, buttons and preference rows.
    WidgetText(GtkWidget* widget, std::function<void(GtkWidget*, const char*)> set, bool accessible)
        : mWidget(GTK_WIDGET(g_object_ref(widget))), mSet(std::move(set)), mAccessible(accessible) {}
    ~WidgetText() override { g_object_unref(mWidget); }
    void SetText(const std::string& text) override {
        mSet(mWidget, text.c_str());
        if (mAccessible)
            gtk_accessible_update_property(GTK_ACCESSIBLE(mWidget), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                           text.c_str(), -1);
    }

private:
    GtkWidget* mWidget;
    std::function<void(GtkWidget*, const char*)> mSet;
    bool mAccessible;
};

bool Empty(const char* text) {
    return !text || !*text;
}

}  // namespace

struct LayoutTexts::Binding {
    Binding(GtkWidget* widget, std::string key, std::function<void(GtkWidget*, const char*)> set,
            bool accessible, const UI::TextSource& text)
        : label(widget, std::move(set), accessible), translate(label, std::move(key), text) {}
    // Must stay declared before `translate`, which is built with a reference to it; the reverse
    // destruction order then ends the translation first.
    WidgetText label;
    UI::Translate translate;
};

LayoutTexts::LayoutTexts(GtkWidget* root, const UI::TextSource& text) {
    Walk(root, text);
}

// Defined here because Binding is incomplete in the header and the vector has to delete its
// elements.
LayoutTexts::~LayoutTexts() = default;

void LayoutTexts::Walk(GtkWidget* w, const UI::TextSource& text) {
    // Returns before looking at children, so the class exempts the whole subtree.
    if (gtk_widget_has_css_class(w, "lumaro-value"))
        return;
    // A null or empty text makes no binding. The key is copied into a string, as the pointer
    // belongs to the widget and its text is about to be replaced.
    auto bind = [&](const char* key, std::function<void(GtkWidget*, const char*)> set, bool accessible) {
        if (!Empty(key))
            mBindings.push_back(std::make_unique<Binding>(w, key, std::move(set), accessible, text));
    };
    if (ADW_IS_STATUS_PAGE(w)) {
        auto* page = ADW_STATUS_PAGE(w);
        bind(
            adw_status_page_get_title(page),
            [](GtkWidget* x, const char* t) { adw_status_page_set_title(ADW_STATUS_PAGE(x), t); }, false);
        bind(
            adw_status_page_get_description(page),
            [](GtkWidget* x, const char* t) { adw_status_page_set_description(ADW_STATUS_PAGE(x), t); },
            false);
        // Goes straight to the page's content child, past the internal widgets that show the title
        // and description.
        if (GtkWidget* child = adw_status_page_get_child(page))
            Walk(child, text);
        return;
    }
    if (GTK_IS_CHECK_BUTTON(w)) {
        bind(
            gtk_check_button_get_label(GTK_CHECK_BUTTON(w)),
            [](GtkWidget* x, const char* t) { gtk_check_button_set_label(GTK_CHECK_BUTTON(x), t); }, true);
        return;
    }
    if (GTK_IS_BUTTON(w)) {
        bind(
            gtk_button_get_label(GTK_BUTTON(w)),
            [](GtkWidget* x, const char* t) { gtk_button_set_label(GTK_BUTTON(x), t); }, true);
        // A button with its own label is finished. One with a composed child has a null label, so
        // bind made nothing and the child is walked for its texts.
        if (gtk_button_get_label(GTK_BUTTON(w)) || !gtk_button_get_child(GTK_BUTTON(w)))
            return;
        Walk(gtk_button_get_child(GTK_BUTTON(w)), text);  // a button with a composed content
        return;
    }
    // The walk ends at the row: its title is bound, and widgets placed inside it are not visited.
    if (ADW_IS_PREFERENCES_ROW(w)) {
        bind(
            adw_preferences_row_get_title(ADW_PREFERENCES_ROW(w)),
            [](GtkWidget* x, const char* t) { adw_preferences_row_set_title(ADW_PREFERENCES_ROW(x), t); },
            true);
        return;
    }
    if (ADW_IS_PREFERENCES_GROUP(w)) {
        bind(
            adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(w)),
            [](GtkWidget* x, const char* t) { adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(x), t); },
            false);
        bind(
            adw_preferences_group_get_description(ADW_PREFERENCES_GROUP(w)),
            [](GtkWidget* x, const char* t) {
                adw_preferences_group_set_description(ADW_PREFERENCES_GROUP(x), t);
            },
            false);
        for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c))
            Walk(c, text);  // its rows (its own title label follows the same key)
        return;
    }
    if (GTK_IS_LABEL(w)) {
        // A markup label keeps its text, since a translation would be parsed as markup.
        if (!gtk_label_get_use_markup(GTK_LABEL(w)))
            bind(
                gtk_label_get_label(GTK_LABEL(w)),
                [](GtkWidget* x, const char* t) { gtk_label_set_label(GTK_LABEL(x), t); }, false);
        return;
    }
    // Stops here, so the entry's inner widgets and typed text are never taken for keys.
    if (GTK_IS_ENTRY(w)) {
        bind(
            gtk_entry_get_placeholder_text(GTK_ENTRY(w)),
            [](GtkWidget* x, const char* t) { gtk_entry_set_placeholder_text(GTK_ENTRY(x), t); }, false);
        return;
    }
    // Any other widget is treated as a plain container.
    for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c))
        Walk(c, text);
}

}  // namespace Lumaro::Desktop

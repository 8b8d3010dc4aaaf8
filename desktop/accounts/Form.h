/*
 * Builds one scrolling GTK page per object, hands it to a GtkElementSurface, and lets the owner
 * append controls from top to bottom in call order. Visible strings come in as keys and are looked
 * up in the text source; entries and buttons also get that text as their accessible label. Signals
 * run std::function objects held by the form, and the destructor cuts those connections before it
 * lets go of the surface.
 */
#pragma once
// The building blocks of the account screens' GTK forms: a clamped column of labelled controls in
// a layer of the window, whose handlers live as long as the form.
#include <adwaita.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/AnchorBox.h"
#include "ui/Translate.h"

namespace Lumaro::Desktop::Accounts {

// The property list is variadic and ends at -1; without that end mark GTK would read past the
// arguments.
inline void Accessible(GtkWidget* w, const std::string& label) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
}

// A screen's widgets: a clamped column in the view layer, and the handlers its controls call.
class Form {
public:
    // `popup`: a card over the views instead of a whole view.
    Form(GtkWidget* layer, const std::string& title, const UI::TextSource& text, bool popup = false)
        : mText(text) {
        mRoot = gtk_scrolled_window_new();
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(mRoot), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        gtk_widget_add_css_class(mRoot, popup ? "lumaro-popup" : "lumaro-view");
        Accessible(mRoot, T(title));
        GtkWidget* clamp = adw_clamp_new();
        adw_clamp_set_maximum_size(ADW_CLAMP(clamp), 420);
        mColumn = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
        for (auto* set : {gtk_widget_set_margin_top, gtk_widget_set_margin_bottom,
                          gtk_widget_set_margin_start, gtk_widget_set_margin_end})
            set(mColumn, 24);
        gtk_widget_set_valign(mColumn, GTK_ALIGN_CENTER);
        adw_clamp_set_child(ADW_CLAMP(clamp), mColumn);
        if (popup) {
            gtk_widget_add_css_class(clamp, "card");
            gtk_widget_set_valign(clamp, GTK_ALIGN_CENTER);
            gtk_widget_set_margin_start(clamp, 16);
            gtk_widget_set_margin_end(clamp, 16);
        }
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(mRoot), clamp);
        GtkWidget* heading = Label(title);
        gtk_widget_add_css_class(heading, "title-1");
        surface = std::make_unique<GtkElementSurface>(layer, mRoot);
    }
    // Each action has its own heap address, so disconnecting by that pointer removes just the
    // handler made for it. This comes before the surface is released because mActions holds plain
    // widget pointers without a reference of its own.
    ~Form() {
        for (auto& [widget, action] : mActions)
            g_signal_handlers_disconnect_by_data(widget, action.get());
        surface.reset();
    }
    // Deleting the copies also removes the implicit moves, so a form, and an object that holds one
    // as a member, keeps its address and handlers that captured `this` stay valid.
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    std::string T(const std::string& key) const { return mText.Text(key); }

    GtkWidget* Label(const std::string& key, bool wrap = true) {
        GtkWidget* l = gtk_label_new(T(key).c_str());
        gtk_label_set_wrap(GTK_LABEL(l), wrap);
        gtk_label_set_justify(GTK_LABEL(l), GTK_JUSTIFY_CENTER);
        gtk_box_append(GTK_BOX(mColumn), l);
        return l;
    }
    // GtkPasswordEntry is not a GtkEntry, so its placeholder goes in as a property. Plain entries
    // start with the email input purpose; a caller with other content, such as a card number, sets
    // its own purpose afterwards.
    GtkWidget* Entry(const std::string& key, bool password) {
        GtkWidget* e = password ? gtk_password_entry_new() : gtk_entry_new();
        if (password) {
            gtk_password_entry_set_show_peek_icon(GTK_PASSWORD_ENTRY(e), FALSE);
            g_object_set(e, "placeholder-text", T(key).c_str(), nullptr);
        } else {
            gtk_entry_set_placeholder_text(GTK_ENTRY(e), T(key).c_str());
            gtk_entry_set_input_purpose(GTK_ENTRY(e), GTK_INPUT_PURPOSE_EMAIL);
        }
        Accessible(e, T(key));
        gtk_box_append(GTK_BOX(mColumn), e);
        return e;
    }
    GtkWidget* Button(const std::string& key, std::function<void()> action, const char* style = nullptr) {
        GtkWidget* b = gtk_button_new_with_label(T(key).c_str());
        if (style)
            gtk_widget_add_css_class(b, style);
        Accessible(b, T(key));
        gtk_box_append(GTK_BOX(mColumn), b);
        Wire(b, "clicked", std::move(action));
        return b;
    }
    // The function sits behind a unique_ptr, so its address survives when mActions grows and moves
    // its elements. The swapped connection passes that address as the first argument, and the
    // lambda ignores whatever else the signal sends. An empty action is allowed: the signal then
    // does nothing.
    void Wire(GtkWidget* widget, const char* signal, std::function<void()> action) {
        mActions.emplace_back(widget, std::make_unique<std::function<void()>>(std::move(action)));
        g_signal_connect_swapped(widget, signal, G_CALLBACK(+[](std::function<void()>* f) {
                                     if (*f)
                                         (*f)();
                                 }),
                                 mActions.back().second.get());
    }
    GtkWidget* Column() const { return mColumn; }

    std::unique_ptr<GtkElementSurface> surface;

private:
    // Held by reference, so the text source must outlive the form.
    const UI::TextSource& mText;
    GtkWidget* mRoot = nullptr;
    GtkWidget* mColumn = nullptr;
    std::vector<std::pair<GtkWidget*, std::unique_ptr<std::function<void()>>>> mActions;
};

// GTK keeps ownership of the returned text, so it is copied into a string that stays valid after
// the entry changes.
inline std::string EditableText(GtkWidget* w) {
    return gtk_editable_get_text(GTK_EDITABLE(w));
}

// Takes finished text, not a key. The accessible label changes along with the visible one, since
// an explicit accessible label would otherwise keep the old text.
inline void SetLabel(GtkWidget* label, const std::string& text) {
    gtk_label_set_text(GTK_LABEL(label), text.c_str());
    Accessible(label, text);
}

}  // namespace Lumaro::Desktop::Accounts

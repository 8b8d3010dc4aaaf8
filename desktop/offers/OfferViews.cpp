/*
 * Builds the GTK widgets of the offers list, the offer web page and the support and socials
 * pop-ups, and joins each to its presenter. Presenters change the widgets through view interfaces
 * and callbacks; GTK signals travel back through Actions or the list's row-activated handler into
 * presenter calls. One OfferViewsImpl holds services, screens, presenters and signal connections
 * as plain members, so their declaration order decides what is still alive during construction and
 * teardown. Both pop-ups share one dim layer, and the offer page shows a web view owned beside it.
 */
#include "desktop/offers/OfferViews.h"

#include <adwaita.h>

#include <cstdio>
#include <list>
#include <map>

#include "desktop/AnchorBox.h"
#include "desktop/DesktopShare.h"
#include "desktop/DesktopUI.h"
#include "desktop/DesktopWindow.h"
#include "platform/gtk/GtkWebView.h"

namespace Lumaro::Desktop {

namespace {

void SetAccessibleLabel(GtkWidget* widget, const std::string& text) {
    // The property list is variadic and ends at the -1; without it GTK would read past the
    // arguments.
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(), -1);
}

// The returned label still has its floating reference, so the container it is appended to becomes
// its owner. With a null cssClass no style is added.
GtkWidget* Label(const std::string& text, const char* cssClass = nullptr) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    // Alignment 0 keeps the text at the left edge when the label is given more width than it
    // needs.
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    if (cssClass)
        gtk_widget_add_css_class(label, cssClass);
    return label;
}

std::string Hex(const Offers::Rgba& c) {
    // Eight characters hold the hash, six digits and the terminator. Components 255, 128, 0 give
    // "#ff8000"; each must lie in 0 to 255 to fit its two digits.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

void SetColoredText(GtkWidget* label, const std::string& text, const Offers::Rgba& color) {
    // The text goes into Pango markup, where a bare ampersand or angle bracket would break parsing
    // and leave the label without its text. "Q & A" must therefore be escaped first. The
    // accessible label is no markup and takes the raw text.
    char* escaped = g_markup_escape_text(text.c_str(), -1);
    const std::string markup = "<span foreground=\"" + Hex(color) + "\">" + escaped + "</span>";
    g_free(escaped);
    gtk_label_set_markup(GTK_LABEL(label), markup.c_str());
    SetAccessibleLabel(label, text);
}

// Runs a stored action from a GTK signal; the owner disconnects before the action goes.
struct Actions {
    // Each action has its own heap address, so disconnecting by that pointer removes just its
    // handler. The widgets must still be alive here, which the owner ensures by destroying this
    // object before them.
    ~Actions() {
        for (auto& [widget, action] : wired)
            g_signal_handlers_disconnect_by_data(widget, action.get());
    }
    // The function is boxed on the heap because GTK keeps its raw address: growing the vector
    // moves the boxes' pointers but not the functions. The swapped connection passes that address
    // as the first argument, so the emitting widget and any signal arguments are ignored. It suits
    // signals that expect no return value.
    void Wire(GtkWidget* widget, const char* signal, std::function<void()> action) {
        wired.emplace_back(widget, std::make_unique<std::function<void()>>(std::move(action)));
        g_signal_connect_swapped(widget, signal, G_CALLBACK(+[](std::function<void()>* f) { (*f)(); }),
                                 wired.back().second.get());
    }
    std::vector<std::pair<GtkWidget*, std::unique_ptr<std::function<void()>>>> wired;
};

// A widget tree owned here (one reference) and placed in a layer through its surface.
struct Owned {
    // A new widget starts with a floating reference. Sinking it makes the reference ours, so the
    // widget outlives its removal from any parent until the destructor lets go.
    explicit Owned(GtkWidget* w) : widget(GTK_WIDGET(g_object_ref_sink(w))) {}
    ~Owned() { g_object_unref(widget); }
    GtkWidget* widget;
};

// --- MyStuff

class MyStuffRow final : public Offers::MyStuffView::IRow {
public:
    // Builds the row with empty texts for the setters to fill. The row widget is left floating:
    // the list box takes it over when AddRow appends it, and the pointers below stay valid until
    // RemoveRow takes it out.
    MyStuffRow(std::function<void()> tapped) : tapped(std::move(tapped)) {
        row = gtk_list_box_row_new();
        gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), TRUE);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
        gtk_widget_add_css_class(box, "lumaro-offer-row");
        picture = gtk_picture_new();
        gtk_widget_set_size_request(picture, 64, 64);
        // Cover fills the slot and crops the excess instead of leaving bars: in a 64 by 64 slot, a
        // 128 by 64 picture loses 32 pixels on each side.
        gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_COVER);
        gtk_widget_add_css_class(picture, "lumaro-offer-picture");
        GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
        gtk_widget_set_hexpand(texts, TRUE);
        gtk_widget_set_valign(texts, GTK_ALIGN_CENTER);
        title = Label("", "heading");
        status = Label("", "caption");
        gtk_box_append(GTK_BOX(texts), title);
        gtk_box_append(GTK_BOX(texts), status);
        mark = gtk_label_new("●");
        gtk_widget_set_valign(mark, GTK_ALIGN_CENTER);
        gtk_box_append(GTK_BOX(box), picture);
        gtk_box_append(GTK_BOX(box), texts);
        gtk_box_append(GTK_BOX(box), mark);
        gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), box);
    }
    void SetTitle(const std::string& text) override {
        gtk_label_set_text(GTK_LABEL(title), text.c_str());
        // The row is what gets keyboard focus, so it carries the title as its own accessible name.
        SetAccessibleLabel(row, text);
    }
    // The colour exists only within the markup, so changing it means setting the bullet again.
    void SetStatusColor(const Offers::Rgba& color) override { SetColoredText(mark, "●", color); }
    void SetStatusText(const std::string& text, const Offers::Rgba& color) override {
        SetColoredText(status, text, color);
    }
    void SetPicture(const UI::PictureBytes& bytes) override {
        // Missing bytes leave whatever picture the row already shows.
        if (!bytes)
            return;
        // g_bytes_new copies the data, so nothing here depends on the caller's buffer afterwards.
        GBytes* data = g_bytes_new(bytes->data(), bytes->size());
        GError* error = nullptr;
        GdkTexture* texture = gdk_texture_new_from_bytes(data, &error);
        g_bytes_unref(data);
        // Data that GDK cannot decode is dropped quietly: the earlier picture stays and hasPicture
        // is unchanged.
        if (!texture) {
            g_clear_error(&error);
            return;
        }
        gtk_picture_set_paintable(GTK_PICTURE(picture), GDK_PAINTABLE(texture));
        // The picture widget holds its own reference by now, so ours is released to avoid leaking
        // the texture.
        g_object_unref(texture);
        hasPicture = true;
    }

    GtkWidget *row, *picture, *title, *status, *mark;
    std::function<void()> tapped;
    // Turns true with the first picture that decodes and is not reset by later failures.
    bool hasPicture = false;
};

// The list's view. Row objects belong to the rows vector while their widgets belong to the list
// box, so AddRow and RemoveRow must change both together.
class MyStuffScreen final : public Offers::MyStuffView::IView {
public:
    explicit MyStuffScreen(GtkWidget* layer)
        : root(gtk_box_new(GTK_ORIENTATION_VERTICAL, 8)), surface(layer, root.widget) {
        GtkWidget* box = root.widget;
        gtk_widget_add_css_class(box, "lumaro-view");
        gtk_widget_add_css_class(box, "lumaro-mystuff");
        SetAccessibleLabel(box, "My Stuff");
        header = Label("", "title-4");
        gtk_widget_set_margin_start(header, 16);
        gtk_widget_set_margin_top(header, 12);
        spinner = gtk_spinner_new();
        // The spinner spins from the start but hidden; showing progress is then purely a matter of
        // visibility.
        gtk_spinner_start(GTK_SPINNER(spinner));
        gtk_widget_set_visible(spinner, FALSE);
        SetAccessibleLabel(spinner, "Loading offers");
        noOffers = Label("", "dim-label");
        gtk_label_set_justify(GTK_LABEL(noOffers), GTK_JUSTIFY_CENTER);
        gtk_label_set_xalign(GTK_LABEL(noOffers), 0.5f);
        gtk_widget_set_margin_start(noOffers, 24);
        gtk_widget_set_margin_end(noOffers, 24);
        gtk_widget_set_visible(noOffers, FALSE);
        list = gtk_list_box_new();
        // Rows can be activated without being selected, so a tap leaves no lasting highlight.
        gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
        gtk_widget_add_css_class(list, "boxed-list");
        gtk_widget_set_margin_start(list, 12);
        gtk_widget_set_margin_end(list, 12);
        gtk_widget_set_margin_bottom(list, 12);
        SetAccessibleLabel(list, "Offers");
        // One handler on the list serves all rows, so rows need no connection of their own when
        // they come and go.
        g_signal_connect(list, "row-activated",
                         G_CALLBACK(+[](GtkListBox*, GtkListBoxRow* row, gpointer self) {
                             static_cast<MyStuffScreen*>(self)->Activated(GTK_WIDGET(row));
                         }),
                         this);
        GtkWidget* scroll = gtk_scrolled_window_new();
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), list);
        gtk_widget_set_vexpand(scroll, TRUE);
        gtk_box_append(GTK_BOX(box), header);
        gtk_box_append(GTK_BOX(box), spinner);
        gtk_box_append(GTK_BOX(box), noOffers);
        gtk_box_append(GTK_BOX(box), scroll);
    }
    // The handler holds a raw pointer to this screen and must go before it does. The list is still
    // alive here because root is released after this body.
    ~MyStuffScreen() override { g_signal_handlers_disconnect_by_data(list, this); }

    // Finds the row object by its widget pointer. A widget that matches none is ignored.
    void Activated(GtkWidget* row) {
        for (auto& r : rows) {
            if (r->row == row) {
                // Calls a copy, because the action may remove this very row and with it the stored
                // function. Returning straight after also keeps the loop from continuing over a
                // vector the action may have changed.
                if (auto tapped = r->tapped)
                    tapped();
                return;
            }
        }
    }
    void SetSpinnerVisible(bool visible) override { gtk_widget_set_visible(spinner, visible); }
    void SetNoOffersVisible(bool visible) override { gtk_widget_set_visible(noOffers, visible); }
    void SetNoOffersText(const std::string& text) override {
        gtk_label_set_text(GTK_LABEL(noOffers), text.c_str());
    }
    // Rows are appended to vector and list box alike, so both keep the same order. The returned
    // reference survives later additions, since each row sits on the heap behind its own pointer,
    // and ends with RemoveRow.
    Offers::MyStuffView::IRow& AddRow(std::function<void()> tapped) override {
        rows.push_back(std::make_unique<MyStuffRow>(std::move(tapped)));
        gtk_list_box_append(GTK_LIST_BOX(list), rows.back()->row);
        return *rows.back();
    }
    // Matches by address, so two rows with equal titles are not confused, and an unknown row
    // changes nothing.
    void RemoveRow(Offers::MyStuffView::IRow& row) override {
        std::erase_if(rows, [&](const std::unique_ptr<MyStuffRow>& r) {
            if (r.get() != &row)
                return false;
            // The widget leaves the list while its row object still exists to name it; erasing the
            // object afterwards frees no widget.
            gtk_list_box_remove(GTK_LIST_BOX(list), r->row);
            return true;
        });
    }
    // Not part of the presenter's view interface: it is reached through the header callback in the
    // screen chrome that OfferViewsImpl sets up.
    void SetHeader(const std::string& text) { gtk_label_set_text(GTK_LABEL(header), text.c_str()); }

    Owned root;
    GtkElementSurface surface;
    GtkWidget *header, *spinner, *noOffers, *list;
    std::vector<std::unique_ptr<MyStuffRow>> rows;
};

// --- Offer page

struct OfferPageScreen {
    // Stacks the error page over the web view in an overlay, so a failed load covers the page
    // without taking it out of the tree. The web view is only borrowed and must outlive this
    // screen.
    OfferPageScreen(GtkWidget* layer, platform::gtk::GtkWebView& web, const UI::TextSource& text)
        : root(gtk_overlay_new()), surface(layer, root.widget), webView(web) {
        gtk_widget_add_css_class(root.widget, "lumaro-view");
        SetAccessibleLabel(root.widget, "Offer");
        gtk_overlay_set_child(GTK_OVERLAY(root.widget), web.Widget());
        gtk_widget_set_vexpand(web.Widget(), TRUE);
        gtk_widget_set_hexpand(web.Widget(), TRUE);
        loadError = adw_status_page_new();
        adw_status_page_set_icon_name(ADW_STATUS_PAGE(loadError), "dialog-warning-symbolic");
        adw_status_page_set_title(ADW_STATUS_PAGE(loadError),
                                  text.Text("This offer could not be loaded").c_str());
        adw_status_page_set_description(ADW_STATUS_PAGE(loadError),
                                        text.Text("Go back and try again later.").c_str());
        gtk_widget_add_css_class(loadError, "lumaro-offer-error");
        // Hidden until the page presenter's callback reports an error with true; false hides it
        // again.
        gtk_widget_set_visible(loadError, FALSE);
        SetAccessibleLabel(loadError, "This offer could not be loaded");
        gtk_overlay_add_overlay(GTK_OVERLAY(root.widget), loadError);
    }
    // Takes the borrowed web widget out while the overlay is still alive, so the tree's
    // destruction does not reach it. Its owner destroys it later.
    ~OfferPageScreen() { gtk_overlay_set_child(GTK_OVERLAY(root.widget), nullptr); }
    Owned root;
    GtkElementSurface surface;
    platform::gtk::GtkWebView& webView;
    GtkWidget* loadError;
};

// --- Support pop-up

struct SupportScreen final : Offers::SupportPopup::IView {
    // Lays out the form but connects no signals; OfferViewsImpl wires submit, email and close to
    // the presenter.
    SupportScreen(GtkWidget* layer, const UI::TextSource& text)
        : root(gtk_box_new(GTK_ORIENTATION_VERTICAL, 10)), surface(layer, root.widget) {
        GtkWidget* box = root.widget;
        gtk_widget_add_css_class(box, "card");
        gtk_widget_add_css_class(box, "lumaro-popup");
        gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
        gtk_widget_set_margin_start(box, 16);
        gtk_widget_set_margin_end(box, 16);
        gtk_accessible_update_property(GTK_ACCESSIBLE(box), GTK_ACCESSIBLE_PROPERTY_LABEL, "Contact support",
                                       -1);
        GtkWidget* title = Label(text.Text("Contact support"), "title-3");
        email = gtk_entry_new();
        gtk_entry_set_placeholder_text(GTK_ENTRY(email), text.Text("Your e-mail address").c_str());
        SetAccessibleLabel(email, "E-mail address");
        message = gtk_text_view_new();
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(message), GTK_WRAP_WORD_CHAR);
        // A width of -1 leaves the natural width; only the height gets a minimum, so an empty
        // message box is still several lines tall.
        gtk_widget_set_size_request(message, -1, 140);
        SetAccessibleLabel(message, "Message");
        submit = gtk_button_new_with_label(text.Text("Send").c_str());
        gtk_widget_add_css_class(submit, "suggested-action");
        gtk_widget_add_css_class(submit, "pill");
        SetAccessibleLabel(submit, "Send");
        close = gtk_button_new_with_label(text.Text("Close").c_str());
        gtk_widget_add_css_class(close, "flat");
        SetAccessibleLabel(close, "Close");
        spinner = gtk_spinner_new();
        gtk_spinner_start(GTK_SPINNER(spinner));
        gtk_widget_set_visible(spinner, FALSE);
        // The order here is the order on screen. The spinner follows submit, so hiding one and
        // showing the other looks like a swap in place.
        for (GtkWidget* w : {title, email, message, submit, spinner, close}) {
            gtk_widget_set_margin_start(w, 12);
            gtk_widget_set_margin_end(w, 12);
            gtk_box_append(GTK_BOX(box), w);
        }
        gtk_widget_set_margin_top(title, 12);
        gtk_widget_set_margin_bottom(close, 12);
    }
    // GTK returns a string owned by the entry, which the return type copies before the entry can
    // change it.
    std::string EmailText() const override { return gtk_editable_get_text(GTK_EDITABLE(email)); }
    // Setting a new text emits "changed" just as typing does, so once wired this also runs the
    // presenter's OnEmailChanged.
    void SetEmailText(const std::string& text) override {
        gtk_editable_set_text(GTK_EDITABLE(email), text.c_str());
    }
    std::string MessageText() const override {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(message));
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        // Returns a newly allocated string, unlike the entry's getter, so it is copied and then
        // freed. FALSE leaves out text hidden by tags.
        char* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
        std::string result = text;
        g_free(text);
        return result;
    }
    void SetSubmitVisible(bool visible) override { gtk_widget_set_visible(submit, visible); }
    void SetSpinnerVisible(bool visible) override { gtk_widget_set_visible(spinner, visible); }

    Owned root;
    GtkElementSurface surface;
    GtkWidget *email, *message, *submit, *close, *spinner;
};

// --- Socials pop-up

struct SocialsScreen {
    // Builds the follow buttons and, if sharing is set, a second row of share buttons. Without
    // sharing the shares vector stays empty, and the wiring loop over it does nothing.
    SocialsScreen(GtkWidget* layer, const UI::TextSource& text, bool sharing)
        : root(gtk_box_new(GTK_ORIENTATION_VERTICAL, 10)), surface(layer, root.widget) {
        GtkWidget* box = root.widget;
        gtk_widget_add_css_class(box, "card");
        gtk_widget_add_css_class(box, "lumaro-popup");
        gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
        gtk_widget_set_margin_start(box, 16);
        gtk_widget_set_margin_end(box, 16);
        SetAccessibleLabel(box, "Follow us");
        GtkWidget* title = Label(text.Text("Follow Lumaro"), "title-3");
        gtk_box_append(GTK_BOX(box), title);
        // Position matters: a button's place in this list is the index handed to SocialOnClick, so
        // Instagram is 1. Reordering the names changes what each click means to the presenter.
        for (const char* name : {"Facebook", "Instagram", "Twitter"}) {
            GtkWidget* b = gtk_button_new_with_label(name);
            gtk_widget_add_css_class(b, "pill");
            SetAccessibleLabel(b, name);
            buttons.push_back(b);
            gtk_box_append(GTK_BOX(box), b);
        }
        if (sharing) {
            // The picture of the screen: on the desktop each goes to the clipboard and a save
            // dialog, for the player to post where they like.
            gtk_box_append(GTK_BOX(box), Label(text.Text("Share a picture of this screen"), "caption"));
            GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
            gtk_widget_set_halign(row, GTK_ALIGN_CENTER);
            // As above, the place in this list is the index given to ShareOnClick.
            for (const char* name : {"Facebook", "Instagram", "Twitter"}) {
                GtkWidget* b = gtk_button_new_with_label(name);
                gtk_widget_add_css_class(b, "flat");
                SetAccessibleLabel(b, "Share on " + std::string(name));
                shares.push_back(b);
                gtk_box_append(GTK_BOX(row), b);
            }
            gtk_box_append(GTK_BOX(box), row);
        }
        dontShow = gtk_check_button_new_with_label(text.Text("Don't show this again").c_str());
        SetAccessibleLabel(dontShow, "Don't show this again");
        close = gtk_button_new_with_label(text.Text("Close").c_str());
        gtk_widget_add_css_class(close, "flat");
        SetAccessibleLabel(close, "Close");
        gtk_box_append(GTK_BOX(box), dontShow);
        gtk_box_append(GTK_BOX(box), close);
        // Visits the direct children only, so it has to follow the last append. The share row gets
        // margins as a whole, while the buttons inside keep their own spacing.
        for (GtkWidget* w = gtk_widget_get_first_child(box); w; w = gtk_widget_get_next_sibling(w)) {
            gtk_widget_set_margin_start(w, 12);
            gtk_widget_set_margin_end(w, 12);
        }
        gtk_widget_set_margin_top(title, 12);
        gtk_widget_set_margin_bottom(close, 12);
    }
    Owned root;
    GtkElementSurface surface;
    std::vector<GtkWidget*> buttons, shares;
    GtkWidget *dontShow, *close;
};

// Owns everything behind the four views. Screens are declared before the presenters that refer to
// them, and presenters before the signal connections that call them.
class OfferViewsImpl final : public OfferViews {
public:
    // The lambdas given to presenters capture this and use members of it, so the object must stay
    // at one address; it is created on the heap and not moved.
    OfferViewsImpl(DesktopUI& ui, DesktopWindow& window, OfferServices s)
        : mServices(std::move(s)),
          mDim(window.PopupLayer()),
          mWeb(window.WebView().Session()),
          mMyStuffScreen(window.ViewLayer()),
          mOfferScreen(window.ViewLayer(), mWeb, mServices.text),
          mSupportScreen(window.PopupLayer(), mServices.text),
          mSocialsScreen(window.PopupLayer(), mServices.text, mServices.scheduler != nullptr),
          mOfferPage(
              mOfferScreen.surface,
              {mWeb, mServices.native, mServices.tasks, mServices.text, mServices.accessToken, mServices.uid,
               mServices.portalUrl, [this](bool v) { gtk_widget_set_visible(mOfferScreen.loadError, v); },
               mServices.developmentBuild}),
          mMyStuff(
              mMyStuffScreen.surface,
              {mMyStuffScreen, ui.Dialogs(), mServices.analytics, mServices.clock, mServices.text,
               mServices.requestOffers, mServices.fetchPicture, mServices.portalUrl, &mOfferPage,
               UI::ScreenChrome{&ui.TabBar(), [this](const std::string& t) { mMyStuffScreen.SetHeader(t); },
                                nullptr, nullptr}}),
          mSupport(
              mSupportScreen.surface,
              {mSupportScreen, ui.Dialogs(), mServices.text, mServices.isLoggedIn, mServices.userEmail,
               mServices.country, mServices.appVersion, mServices.osDescription, mServices.writeLogToDisk,
               mServices.logFiles, mServices.sendEmail, mServices.supportMailbox},
              &mDim),
          mSocials(
              mSocialsScreen.surface, mServices.preferences, mServices.native, mServices.socialPages,
              [this](bool on) {
                  // Setting the check button emits "toggled" before the call returns. The flag
                  // tells the handler that the change came from the presenter, so the value is not
                  // sent back to it.
                  mSyncingToggle = true;
                  gtk_check_button_set_active(GTK_CHECK_BUTTON(mSocialsScreen.dontShow), on);
                  mSyncingToggle = false;
              },
              &mDim) {
        for (UI::ViewV2* v : std::initializer_list<UI::ViewV2*>{&mMyStuff, &mOfferPage}) {
            v->AnimateDirection = UI::Direction::Right;
            v->TransitionTime = 0.25f;
        }
        mMyStuff.Widgets = {&ui.TabBar()};
        for (UI::PopupV2* p : std::initializer_list<UI::PopupV2*>{&mSupport, &mSocials}) {
            p->AnimateDirection = UI::Direction::Bottom;
            p->TransitionTime = 0.25f;
        }
        // Signals are connected only in the body, when every screen and presenter they touch has
        // been built.
        mActions.Wire(mSupportScreen.submit, "clicked", [this] { mSupport.SendEmail(); });
        mActions.Wire(mSupportScreen.email, "changed", [this] { mSupport.OnEmailChanged(); });
        mActions.Wire(mSupportScreen.close, "clicked", [this] { mSupport.Exit(); });
        // The index is captured by value; each button keeps its own number after the loop variable
        // is gone.
        for (int i = 0; i < static_cast<int>(mSocialsScreen.buttons.size()); ++i)
            mActions.Wire(mSocialsScreen.buttons[i], "clicked", [this, i] { mSocials.SocialOnClick(i); });
        for (int i = 0; i < static_cast<int>(mSocialsScreen.shares.size()); ++i)
            mActions.Wire(mSocialsScreen.shares[i], "clicked", [this, i] { mSocials.ShareOnClick(i); });
        // The same test decided whether the share buttons were built, so those buttons and the
        // factory exist together or not at all.
        if (mServices.scheduler) {
            // Each call of the factory makes a fresh share object. It keeps references to the
            // window, the scheduler and this object, all of which must outlive the share.
            mSocials.SetShareFactory([this, &window] {
                return std::make_unique<Client::Native::SocialShare>(
                    Client::Native::SocialShare::Collaborators{
                        *mServices.scheduler, mServices.persistentDataPath,
                        [&window](const std::string& path, std::function<bool()> wanted) {
                            CaptureWindow(window, path, std::move(wanted));
                        },
                        [this](const std::string& key) { return mServices.text.Text(key); },
                        [this](const std::string& button) { mServices.analytics.LogButtonClick(button); }});
            });
        }
        mActions.Wire(mSocialsScreen.dontShow, "toggled", [this] {
            // A click by the user arrives with the flag down and is passed on with the new state;
            // a change made by the presenter's callback stops here.
            if (!mSyncingToggle)
                mSocials.ToggleValueChanged(
                    gtk_check_button_get_active(GTK_CHECK_BUTTON(mSocialsScreen.dontShow)));
        });
        mActions.Wire(mSocialsScreen.close, "clicked", [this] { mSocials.Exit(); });
        // Registration comes last because the manager receives references to the presenters, which
        // should be complete and wired by then.
        auto& manager = ui.Manager();
        for (UI::UIElement* e :
             std::initializer_list<UI::UIElement*>{&mMyStuff, &mOfferPage, &mSupport, &mSocials})
            manager.Register(*e);
    }

    Offers::MyStuffView& MyStuff() override { return mMyStuff; }
    Offers::MyStuffOfferView& OfferPage() override { return mOfferPage; }
    Offers::SupportPopup& Support() override { return mSupport; }
    Offers::SocialsPopup& Socials() override { return mSocials; }
    platform::gtk::GtkWebView& OfferWebView() override { return mWeb; }

private:
    // First, since the initialisers below read from it, and so also destroyed last.
    OfferServices mServices;
    // Both pop-up presenters hold its address, so it precedes them.
    GtkDimLayer mDim;
    // Precedes the offer screen, which places its widget in an overlay and takes it out again on
    // destruction.
    platform::gtk::GtkWebView mWeb;
    MyStuffScreen mMyStuffScreen;
    OfferPageScreen mOfferScreen;
    SupportScreen mSupportScreen;
    SocialsScreen mSocialsScreen;
    // Must come before the list presenter, which is given its address.
    Offers::MyStuffOfferView mOfferPage;
    Offers::MyStuffView mMyStuff;
    Offers::SupportPopup mSupport;
    Offers::SocialsPopup mSocials;
    bool mSyncingToggle = false;
    // Last, so it is destroyed first: the handlers are disconnected while the widgets and
    // presenters they use still exist.
    Actions mActions;
};

}  // namespace

// The services are moved in, but their reference members and the scheduler pointer still refer to
// the caller's objects. Those, the UI and the window must outlive the result.
std::unique_ptr<OfferViews> RegisterOfferViews(DesktopUI& ui, DesktopWindow& window, OfferServices services) {
    return std::make_unique<OfferViewsImpl>(ui, window, std::move(services));
}

}  // namespace Lumaro::Desktop

/*
 * Builds the GTK pages for the header, avatar picker, profile, profile editing and loyalty card,
 * and joins each to its controller from Client::Screens. A widget signal runs a stored function
 * that calls the controller, and the controller reaches the widgets through the page's IView
 * methods. Screens owns both sides, fills in the callbacks once they exist, and registers the
 * controllers with the view manager. The profile page serves two controllers at once, and its
 * syncing flag keeps values written by code from coming back as user input.
 */
#include "desktop/accounts/ProfileScreens.h"

#include <adwaita.h>

#include <map>

#include "desktop/DesktopUI.h"
#include "desktop/DesktopWindow.h"
#include "desktop/accounts/Form.h"
#include "foundation/Config.h"
#include "ui/ViewManagerV2.h"

namespace Lumaro::Desktop::Accounts {

namespace S = Client::Screens;

// Returns null when the bytes are over the size limit, do not look like a picture or fail to
// decode. The cheap checks come first, so the decoder is not run on data they reject. The caller
// owns the returned reference and must release it.
GdkTexture* DecodePicture(const std::string& bytes) {
    if (bytes.size() > Client::Users::AvatarsDataSource::MAX_PICTURE_BYTES ||
        !Client::Users::AvatarsDataSource::LooksLikePicture(bytes))
        return nullptr;
    // g_bytes_new copies the bytes, so the texture does not depend on the lifetime of the caller's
    // string.
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    GError* error = nullptr;
    GdkTexture* texture = gdk_texture_new_from_bytes(data, &error);
    g_bytes_unref(data);
    // On failure the texture is null and only the error has to be freed.
    if (error)
        g_error_free(error);
    return texture;
}

namespace {

// An empty handle and bytes that cannot be decoded both end in the fallback icon, so the image
// does not keep showing an earlier picture.
void ShowPicture(GtkWidget* picture, const Client::ImageHandle& image, const char* fallbackIcon) {
    GdkTexture* texture = image ? DecodePicture(image->Bytes) : nullptr;
    if (texture) {
        gtk_image_set_from_paintable(GTK_IMAGE(picture), GDK_PAINTABLE(texture));
        // The image widget took its own reference, so the one from DecodePicture is dropped here.
        g_object_unref(texture);
    } else {
        gtk_image_set_from_icon_name(GTK_IMAGE(picture), fallbackIcon);
    }
}

// The array only borrows the characters from options and needs the closing null that GTK looks
// for; GTK copies the strings during the call. With no options the array holds just the null and
// the list starts empty, as the date lists do until ShowDate fills them.
GtkWidget* DropDown(const std::vector<std::string>& options, const std::string& label) {
    std::vector<const char*> items;
    for (const auto& o : options)
        items.push_back(o.c_str());
    items.push_back(nullptr);
    GtkWidget* d = gtk_drop_down_new_from_strings(items.data());
    Accessible(d, label);
    return d;
}

// Swaps in a whole new model, which also replaces the selection and can raise notify::selected, so
// a caller whose widget has a handler for it must guard the call as ShowDate does. The drop-down
// keeps its own reference to the list, so the local one is released.
void SetOptions(GtkWidget* dropDown, const std::vector<std::string>& options) {
    GtkStringList* list = gtk_string_list_new(nullptr);
    for (const auto& o : options)
        gtk_string_list_append(list, o.c_str());
    gtk_drop_down_set_model(GTK_DROP_DOWN(dropDown), G_LIST_MODEL(list));
    g_object_unref(list);
}

// --- The header: greeting, second line, avatar, sign-out and back.
class HeaderScreen final : public S::UserWidget::IView {
public:
    // Back, sign-out and the whole surface start hidden. No handlers are connected here: Screens
    // wires both buttons once the controller exists.
    HeaderScreen(GtkWidget* layer, const UI::TextSource& text) : mText(text) {
        root = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        gtk_widget_add_css_class(root, "toolbar");
        gtk_widget_set_valign(root, GTK_ALIGN_START);
        gtk_widget_set_margin_start(root, 8);
        gtk_widget_set_margin_end(root, 8);
        back = gtk_button_new_from_icon_name("go-previous-symbolic");
        Accessible(back, mText.Text("Back"));
        gtk_widget_set_visible(back, FALSE);
        avatar = gtk_image_new_from_icon_name("avatar-default-symbolic");
        gtk_image_set_pixel_size(GTK_IMAGE(avatar), 40);
        gtk_widget_set_name(avatar, "header-avatar");
        Accessible(avatar, mText.Text("Your avatar"));
        GtkWidget* lines = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_set_hexpand(lines, TRUE);
        nickname = gtk_label_new("");
        gtk_widget_add_css_class(nickname, "heading");
        gtk_label_set_xalign(GTK_LABEL(nickname), 0);
        second = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(second), 0);
        gtk_widget_add_css_class(second, "dim-label");
        gtk_box_append(GTK_BOX(lines), nickname);
        gtk_box_append(GTK_BOX(lines), second);
        logout = gtk_button_new_with_label(mText.Text("Sign out").c_str());
        Accessible(logout, mText.Text("Sign out"));
        gtk_widget_set_visible(logout, FALSE);
        for (GtkWidget* w : {back, avatar, lines, logout})
            gtk_box_append(GTK_BOX(root), w);
        surface = std::make_unique<GtkElementSurface>(layer, root);
        surface->SetAnchors({0, 0.9f, 1, 1});
        surface->SetVisible(false);
    }
    // The nickname is shown exactly as given, while the second line is treated as a key and
    // translated.
    void SetNicknameText(const std::string& t) override { SetLabel(nickname, t); }
    void SetDynamicText(const std::string& t) override { SetLabel(second, mText.Text(t)); }
    void SetAvatar(const Client::ImageHandle& p) override {
        ShowPicture(avatar, p, "avatar-default-symbolic");
    }
    void SetAvatarVisible(bool v) override { gtk_widget_set_visible(avatar, v); }
    void SetLogoutVisible(bool v) override { gtk_widget_set_visible(logout, v); }
    void SetBackVisible(bool v) override { gtk_widget_set_visible(back, v); }

    const UI::TextSource& mText;
    GtkWidget *root, *back, *avatar, *nickname, *second, *logout;
    std::unique_ptr<GtkElementSurface> surface;
};

// --- The avatar picker's grid.
class AvatarGridScreen final : public S::AvatarSelectView::IView {
public:
    // Selection is turned off in the grid itself because the choice is made with the button inside
    // each cell. Rows hold at most three cells of equal size.
    AvatarGridScreen(GtkWidget* layer, const UI::TextSource& text) : form(layer, "Choose your avatar", text) {
        grid = gtk_flow_box_new();
        gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(grid), GTK_SELECTION_NONE);
        gtk_flow_box_set_max_children_per_line(GTK_FLOW_BOX(grid), 3);
        gtk_flow_box_set_homogeneous(GTK_FLOW_BOX(grid), TRUE);
        Accessible(grid, form.T("Avatars"));
        gtk_box_append(GTK_BOX(form.Column()), grid);
    }
    // The id makes both the widget name and the accessible label unique: sprite 7 gives a button
    // named "avatar-7" whose label joins the translated "Use" and "Avatar" with 7. A new cell
    // carries neither the card nor the suggested style until SetCellActive is first called for it.
    void AddCell(const Client::Users::AvatarSprite& sprite) override {
        GtkWidget* cell = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
        GtkWidget* picture = gtk_image_new();
        gtk_image_set_pixel_size(GTK_IMAGE(picture), 72);
        ShowPicture(picture, sprite.sprite, "avatar-default-symbolic");
        const std::string name = form.T("Avatar") + " " + std::to_string(sprite.id);
        Accessible(picture, name);
        GtkWidget* button = gtk_button_new_with_label(form.T("use").c_str());
        gtk_widget_set_name(button, ("avatar-" + std::to_string(sprite.id)).c_str());
        Accessible(button, form.T("Use") + " " + name);
        gtk_box_append(GTK_BOX(cell), picture);
        gtk_box_append(GTK_BOX(cell), button);
        gtk_flow_box_append(GTK_FLOW_BOX(grid), cell);
        // Copied out because sprite is the caller's reference and may be gone when the button is
        // clicked. The handler reads select at click time, so cells added before Screens sets it
        // work too.
        const int32_t id = sprite.id;
        form.Wire(button, "clicked", [this, id] {
            if (select)
                select(id);
        });
        cells[id] = {cell, button};
    }
    // Changes one cell and leaves the others alone, so moving the choice takes two calls: going
    // from 3 to 5 needs SetCellActive(3, false) and SetCellActive(5, true). Ids without a cell are
    // ignored.
    void SetCellActive(int32_t id, bool active) override {
        auto it = cells.find(id);
        if (it == cells.end())
            return;
        GtkWidget* button = it->second.second;
        gtk_button_set_label(GTK_BUTTON(button), form.T(active ? "in use" : "use").c_str());
        if (active) {
            gtk_widget_add_css_class(it->second.first, "card");
            gtk_widget_remove_css_class(button, "suggested-action");
        } else {
            gtk_widget_remove_css_class(it->second.first, "card");
            gtk_widget_add_css_class(button, "suggested-action");
        }
    }
    Form form;
    GtkWidget* grid = nullptr;
    std::map<int32_t, std::pair<GtkWidget*, GtkWidget*>> cells;
    std::function<void(int32_t)> select;
};

// --- The profile menu with the extended profile form.
class ProfileScreen final : public S::ProfileMenuView::IView, public S::RegistrationForm::IView {
public:
    // Controls appear in the order they are added here. The handlers capture this and look up
    // their callback when they run, since Screens assigns the callbacks only after this
    // constructor has finished.
    ProfileScreen(GtkWidget* layer, const UI::TextSource& text) : form(layer, "Your profile", text) {
        picture = form.Button("Change your avatar", [this] { Act(onPicture); });
        editMark = gtk_image_new_from_icon_name("document-edit-symbolic");
        // Form::Button made a plain text label as the child. It gives way to a row with the same
        // text and the edit icon, so that SetEditMarkVisible can hide the icon alone. The
        // accessible label set by Form::Button stays in place.
        gtk_button_set_child(GTK_BUTTON(picture), nullptr);
        GtkWidget* content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_widget_set_halign(content, GTK_ALIGN_CENTER);
        gtk_box_append(GTK_BOX(content), gtk_label_new(form.T("Change your avatar").c_str()));
        gtk_box_append(GTK_BOX(content), editMark);
        gtk_button_set_child(GTK_BUTTON(picture), content);
        signIn = form.Button(
            "Sign in", [this] { Act(onSignIn); }, "suggested-action");
        registerButton = form.Button("Create an account", [this] { Act(onRegister); });
        editProfile = form.Button("Edit profile", [this] { Act(onEdit); });
        loyalty = form.Button("Loyalty card", [this] { Act(onLoyalty); });
        form.Label("Birth date");
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_widget_set_halign(row, GTK_ALIGN_CENTER);
        year = DropDown({}, form.T("Year"));
        month = DropDown({}, form.T("Month"));
        day = DropDown({}, form.T("Day"));
        for (GtkWidget* w : {year, month, day})
            gtk_box_append(GTK_BOX(row), w);
        gtk_box_append(GTK_BOX(form.Column()), row);
        postal = form.Entry("Postal code", false);
        // Replaces the email purpose that Form::Entry gives plain entries, since postal codes may
        // mix letters and digits.
        gtk_entry_set_input_purpose(GTK_ENTRY(postal), GTK_INPUT_PURPOSE_FREE_FORM);
        postalError = form.Label("Please enter a valid postal code.");
        gtk_widget_add_css_class(postalError, "error");
        gtk_widget_set_visible(postalError, FALSE);
        // Position 0 is the prompt itself, so GenderIndex gives 0 while nothing is chosen, 1 for
        // "Male" and 2 for "Female".
        gender = DropDown({form.T("Gender"), form.T("Male"), form.T("Female")}, form.T("Gender"));
        gtk_box_append(GTK_BOX(form.Column()), gender);
        consent = gtk_check_button_new_with_label(form.T("Send me news and offers by email").c_str());
        Accessible(consent, form.T("Send me news and offers by email"));
        gtk_box_append(GTK_BOX(form.Column()), consent);
        form.Button(
            "Save", [this] { Act(onSave); }, "suggested-action");
        form.Button(
            "Terms of use", [this] { Act(onTerms); }, "flat");
        // Made directly and not with Form::Button, whose text is a key: this text arrives
        // ready-made through SetVersionText.
        version = gtk_button_new_with_label("");
        gtk_widget_add_css_class(version, "flat");
        gtk_box_append(GTK_BOX(form.Column()), version);
        form.Wire(version, "clicked", [this] { Act(onDebug); });
        code = gtk_password_entry_new();
        Accessible(code, form.T("Access code"));
        // Stays hidden until FocusCodeInput shows it; pressing Enter in it then hands the text to
        // onCode.
        gtk_widget_set_visible(code, FALSE);
        gtk_box_append(GTK_BOX(form.Column()), code);
        form.Wire(code, "activate", [this] {
            // EditableText makes a copy, so the string stays whole even if the callback empties
            // the entry through ClearCodeInput.
            if (onCode)
                onCode(EditableText(code));
        });
    }
    // Callbacks that are not set are skipped, so a button without one does nothing when clicked.
    static void Act(const std::function<void()>& f) {
        if (f)
            f();
    }
    // ProfileMenuView::IView
    void SetVersionText(const std::string& t) override {
        gtk_button_set_label(GTK_BUTTON(version), t.c_str());
        Accessible(version, form.T("Version") + " " + t);
    }
    void SetPictureButtonEnabled(bool e) override { gtk_widget_set_sensitive(picture, e); }
    void SetEditMarkVisible(bool v) override { gtk_widget_set_visible(editMark, v); }
    // After a call exactly one pair is visible: sign-in and registration for guests, editing and
    // the loyalty card for signed-in users. Until the first call all four are showing.
    void SetSignedIn(bool signedIn) override {
        gtk_widget_set_visible(signIn, !signedIn);
        gtk_widget_set_visible(registerButton, !signedIn);
        gtk_widget_set_visible(editProfile, signedIn);
        gtk_widget_set_visible(loyalty, signedIn);
    }
    // The entry is shown before it is focused, because a hidden widget cannot take the focus.
    void FocusCodeInput() override {
        gtk_widget_set_visible(code, TRUE);
        gtk_widget_grab_focus(code);
    }
    // Empties the entry as well as hiding it, so the next FocusCodeInput opens a blank field.
    void ClearCodeInput() override {
        gtk_editable_set_text(GTK_EDITABLE(code), "");
        gtk_widget_set_visible(code, FALSE);
    }
    // RegistrationForm::IView
    std::string PostalCodeText() const override { return EditableText(postal); }
    // Setting the text raises "changed" inside the call. The flag makes the handler in Screens
    // skip it, so PostalCodeChanged does not run for values written here.
    void SetPostalCodeText(const std::string& t) override {
        syncing = true;
        gtk_editable_set_text(GTK_EDITABLE(postal), t.c_str());
        syncing = false;
    }
    void SetPostalErrorVisible(bool v) override { gtk_widget_set_visible(postalError, v); }
    // GTK reports "nothing selected" as the largest unsigned value, which becomes -1 in this cast.
    int GenderIndex() const override {
        return static_cast<int>(gtk_drop_down_get_selected(GTK_DROP_DOWN(gender)));
    }
    void SetGenderIndex(int i) override { gtk_drop_down_set_selected(GTK_DROP_DOWN(gender), i); }
    void SetEmailConsentVisible(bool v) override { gtk_widget_set_visible(consent, v); }

    // Shows the date picker's options and selection.
    void ShowDate(const S::RegistrationDate& date) {
        // Replacing the models and selecting entries can both raise notify::selected. Without the
        // flag each signal would be taken for a user's pick, change the date halfway through the
        // update and could lead back here through OnRefresh.
        syncing = true;
        SetOptions(year, date.YearOptions());
        SetOptions(month, date.MonthOptions());
        SetOptions(day, date.DayOptions());
        // Selections follow the options because a new model discards the old selection. The values
        // are positions in the lists, not calendar numbers: a Month() of 2 picks the third entry
        // of MonthOptions().
        gtk_drop_down_set_selected(GTK_DROP_DOWN(year), date.Year());
        gtk_drop_down_set_selected(GTK_DROP_DOWN(month), date.Month());
        gtk_drop_down_set_selected(GTK_DROP_DOWN(day), date.Day());
        syncing = false;
    }

    Form form;
    GtkWidget *picture, *editMark, *signIn, *registerButton, *editProfile, *loyalty;
    GtkWidget *year, *month, *day, *postal, *postalError, *gender, *consent, *version, *code;
    // True while code writes to the postal entry or the date lists. A plain bool is enough because
    // GTK delivers these signals synchronously, before the setter returns.
    bool syncing = false;
    std::function<void()> onPicture, onSignIn, onRegister, onEdit, onLoyalty, onSave, onTerms, onDebug;
    std::function<void(const std::string&)> onCode;
};

// A read-only summary: its labels start blank and are filled through SetDetails and
// SetVersionText, and its one action is the avatar button.
class EditProfileScreen final : public S::EditProfileView::IView {
public:
    EditProfileScreen(GtkWidget* layer, const UI::TextSource& text) : form(layer, "Edit profile", text) {
        email = form.Label("");
        nickname = form.Label("");
        gtk_widget_add_css_class(nickname, "title-2");
        postal = form.Label("");
        // The empty action does nothing, as Form::Wire tests it before the call. Screens adds a
        // second connection with the real click handler once the controller exists.
        avatar = form.Button("Change your avatar", nullptr);
        version = form.Label("");
        gtk_widget_add_css_class(version, "dim-label");
    }
    void SetVersionText(const std::string& t) override { SetLabel(version, t); }
    void SetDetails(const std::string& e, const std::string& n, const std::string& p) override {
        SetLabel(email, e);
        SetLabel(nickname, n);
        SetLabel(postal, p);
    }
    Form form;
    GtkWidget *email, *nickname, *postal, *avatar, *version;
};

// Holds only the text and the two inputs. Screens appends the submit, join and terms buttons below
// them, since their handlers need the controller.
class OrbitScreen final : public S::OrbitAccountView::IView {
public:
    OrbitScreen(GtkWidget* layer, const UI::TextSource& text) : form(layer, "ORBIT card", text) {
        form.Label("Link your ORBIT loyalty card to collect points at the cinema.");
        name = form.Entry("Name on the card", false);
        gtk_entry_set_input_purpose(GTK_ENTRY(name), GTK_INPUT_PURPOSE_NAME);
        number = form.Entry("Card number", false);
        // The purpose is a hint for input methods and does not reject other characters, so
        // CardNumber can return text that is not all digits.
        gtk_entry_set_input_purpose(GTK_ENTRY(number), GTK_INPUT_PURPOSE_DIGITS);
    }
    std::string CardName() const override { return EditableText(name); }
    std::string CardNumber() const override { return EditableText(number); }
    void SetCard(const std::string& n, const std::string& c) override {
        gtk_editable_set_text(GTK_EDITABLE(name), n.c_str());
        gtk_editable_set_text(GTK_EDITABLE(number), c.c_str());
    }
    Form form;
    GtkWidget *name, *number;
};

class Screens final : public ProfileScreens {
public:
    // Members are built in declaration order, so each page exists before the controller that takes
    // its surface and view. header is declared after the controllers that receive &header, so
    // while they are being constructed that pointer leads to an object not yet built and may only
    // be stored.
    Screens(DesktopUI& ui, ProfileServices s)
        : mUi(ui),
          gridScreen(ui.Window().ViewLayer(), ui.Text()),
          picker(*gridScreen.form.surface, {gridScreen, s.avatars, s.users, s.portal, s.analytics, &header}),
          profileScreen(ui.Window().ViewLayer(), ui.Text()),
          form({profileScreen, s.users, ui.Dialogs(), platform::SystemClock::Instance(),
                [&ui](const std::string& k) { return ui.Text().Text(k); }}),
          gate(Config::DebugAccessCode(), platform::SystemClock::Instance()),
          profile(*profileScreen.form.surface, {profileScreen, s.users, form, gate, &header, s.openUrl,
                                                Config::appVersion(), Config::TermsUrl()}),
          editScreen(ui.Window().ViewLayer(), ui.Text()),
          edit(*editScreen.form.surface, editScreen, s.users, &header, Config::appVersion()),
          orbitScreen(ui.Window().ViewLayer(), ui.Text()),
          orbit(*orbitScreen.form.surface,
                {orbitScreen, s.users, s.portal, ui.Dialogs(),
                 [&ui](const std::string& k) { return ui.Text().Text(k); }, s.openUrl, ""}),
          headerScreen(ui.Window().ViewLayer(), ui.Text()),
          header(*headerScreen.surface,
                 {headerScreen, s.users, s.auth, s.avatars, ui.Dialogs(), s.analytics,
                  [&ui](const std::string& k) { return ui.Text().Text(k); }, s.disconnectRoom}) {
        // All controllers exist from here on, so the handlers can call them directly. They capture
        // this and so depend on the object staying at its address.
        Wire(headerScreen.back, [this] { mUi.Manager().Back(); });
        Wire(headerScreen.logout, [this] { header.LogoutButton(); });
        gridScreen.select = [this](int32_t id) { picker.SelectAvatar(id); };
        profileScreen.onPicture = [this] { profile.PictureButton(); };
        profileScreen.onSignIn = [this] { profile.SignInButton(); };
        profileScreen.onRegister = [this] { profile.RegisterButton(); };
        profileScreen.onEdit = [this] { profile.EditProfileButton(); };
        profileScreen.onLoyalty = [this] { profile.LoyaltyButton(); };
        profileScreen.onSave = [this] { form.Submit(); };
        profileScreen.onTerms = [this] { profile.TermsButton(); };
        profileScreen.onDebug = [this] { profile.DebugButton(); };
        profileScreen.onCode = [this](const std::string& t) { profile.CodeInputFinished(t); };
        // form was built before this hook was set and the date lists are still empty, so ShowDate
        // is called once by hand right after. Later refreshes come through the hook.
        form.dateForm().OnRefresh = [this] { profileScreen.ShowDate(form.dateForm()); };
        profileScreen.ShowDate(form.dateForm());
        // Pairs each drop-down with the member function that takes its new position, so one
        // handler body serves all three. Picking the fourth year entry, for instance, calls
        // SelectYear(3) on the date form.
        for (auto [widget, pick] : {std::pair{profileScreen.year, &S::RegistrationDate::SelectYear},
                                    std::pair{profileScreen.month, &S::RegistrationDate::SelectMonth},
                                    std::pair{profileScreen.day, &S::RegistrationDate::SelectDay}}) {
            // Copies: clang before 16 cannot capture structured bindings.
            Wire(widget, "notify::selected", [this, drop = widget, select = pick] {
                if (!profileScreen.syncing)
                    (form.dateForm().*
                     select)(static_cast<int>(gtk_drop_down_get_selected(GTK_DROP_DOWN(drop))));
            });
        }
        Wire(profileScreen.postal, "changed", [this] {
            if (!profileScreen.syncing)
                form.PostalCodeChanged();
        });
        Wire(editScreen.avatar, [this] { edit.AvatarButton(); });
        // Added through the page's own form, so that form keeps these handlers and not mActions,
        // and the buttons land under the card fields.
        orbitScreen.form.Button(
            "Submit", [this] { orbit.SubmitButton(); }, "suggested-action");
        orbitScreen.form.Button(
            "Join ORBIT", [this] { orbit.JoinButton(); }, "flat");
        orbitScreen.form.Button(
            "Terms and conditions", [this] { orbit.TermsButton(); }, "flat");

        header.AnimateDirection = UI::Direction::Off;
        std::vector<UI::WidgetV2*> chrome{&ui.TabBar(), &header};
        for (UI::ViewV2* v : std::initializer_list<UI::ViewV2*>{&picker, &profile, &edit, &orbit}) {
            v->AnimateDirection = UI::Direction::Right;
            v->TransitionTime = 0.25f;
            // The four views list the same tab bar and header objects, so the chrome is shared
            // between them and not built for each view.
            v->Widgets = chrome;
            // True for editing and the loyalty card. The picker and the profile do not require a
            // login, and the profile is where guests find the sign-in and registration buttons.
            v->LoginRequired = v == &edit || v == &orbit;
        }
        ui.Manager().Register(header);
        for (UI::ViewV2* v : std::initializer_list<UI::ViewV2*>{&picker, &profile, &edit, &orbit})
            ui.Manager().Register(*v);
    }
    // Runs before the members are destroyed, while the pages still hold their widgets.
    // Disconnecting first keeps a late signal from calling a function that has been freed or a
    // controller that is gone.
    ~Screens() override {
        for (auto& [widget, action] : mActions)
            g_signal_handlers_disconnect_by_data(widget, action.get());
    }
    // Refers to a member, so the reference is valid only as long as this object lives.
    S::UserWidget& Header() override { return header; }

private:
    void Wire(GtkWidget* widget, std::function<void()> action) { Wire(widget, "clicked", std::move(action)); }
    // Stores and connects like Form::Wire but calls the function without testing it, so the action
    // must not be empty: calling an empty std::function throws, here in the middle of a GTK
    // callback.
    void Wire(GtkWidget* widget, const char* signal, std::function<void()> action) {
        mActions.emplace_back(widget, std::make_unique<std::function<void()>>(std::move(action)));
        g_signal_connect_swapped(widget, signal, G_CALLBACK(+[](std::function<void()>* f) { (*f)(); }),
                                 mActions.back().second.get());
    }

    DesktopUI& mUi;
    // Each page is declared before its controller: the controller is built from the page and, as
    // destruction runs in reverse, goes before it. Reordering these fields changes both.
    AvatarGridScreen gridScreen;
    S::AvatarSelectView picker;
    ProfileScreen profileScreen;
    // Works on profileScreen side by side with profile, which also receives this form and
    // therefore has to come after it.
    S::RegistrationForm form;
    S::DebugAccessGate gate;
    S::ProfileMenuView profile;
    EditProfileScreen editScreen;
    S::EditProfileView edit;
    OrbitScreen orbitScreen;
    S::OrbitAccountView orbit;
    // Last, so it is drawn over the views.
    HeaderScreen headerScreen;
    S::UserWidget header;
    std::vector<std::pair<GtkWidget*, std::unique_ptr<std::function<void()>>>> mActions;
};

}  // namespace

// The caller owns the result, and ui is kept by reference, so it must outlive it. The object is
// built in place on the heap and stays there, which the handlers that captured its address rely
// on.
std::unique_ptr<ProfileScreens> MakeProfileScreens(DesktopUI& ui, ProfileServices services) {
    return std::make_unique<Screens>(ui, std::move(services));
}

}  // namespace Lumaro::Desktop::Accounts

/*
 * Builds the account screens of the desktop app and connects them to the shared account views.
 * Each screen class holds a Form with its widgets and implements the small interface its view
 * calls to read or change them; button and Enter handlers go the other way, into the view. The
 * Screens class owns all of these together with the LoginBridge that the sign-in views share, and
 * registers the views with the view manager. Construction order matters throughout, since views
 * take references to screens and to the bridge. Name entry, profile and browser sign-in are added
 * only when the services for them are supplied.
 */
#include "desktop/accounts/AccountScreens.h"

#include "accounts/ExternalSignIn.h"
#include "accounts/OAuthBrowserSignIn.h"
#include "desktop/accounts/Form.h"
#include "desktop/accounts/ProfileScreens.h"
#include "foundation/Config.h"
#include "platform/linux/MhdHttpServer.h"

#include <adwaita.h>

#include <algorithm>
#include <vector>

#include "accounts/Nicknames.h"
#include "desktop/AnchorBox.h"
#include "desktop/DesktopUI.h"
#include "desktop/DesktopWindow.h"
#include "ui/ViewManagerV2.h"

namespace Lumaro::Desktop::Accounts {

namespace S = Client::Screens;

namespace {

// The e-mail and password fields of the sign-in and registration screens.
class CredentialScreen final : public S::ICredentialForm {
public:
    // `submit` and `reveal` stay null here; BuildLogin and BuildRegister fill them once the views
    // exist. The setters below test for null because of that gap.
    CredentialScreen(GtkWidget* layer, const std::string& title, const UI::TextSource& text)
        : form(layer, title, text) {
        email = form.Entry("Email", false);
        password = form.Entry("Password", true);
    }
    // Empties the password field while the form and its widgets still exist, as members are
    // destroyed after this body.
    ~CredentialScreen() override { gtk_editable_set_text(GTK_EDITABLE(password), ""); }
    std::string EmailText() const override { return EditableText(email); }
    std::string PasswordText() const override { return EditableText(password); }
    // The password is cleared on each call, the e-mail only on request.
    void ClearInputs(bool withEmail) override {
        gtk_editable_set_text(GTK_EDITABLE(password), "");
        if (withEmail)
            gtk_editable_set_text(GTK_EDITABLE(email), "");
    }
    void SetSubmitEnabled(bool enabled) override {
        if (submit)
            gtk_widget_set_sensitive(submit, enabled);
    }
    void SetPasswordRevealed(bool revealed) override {
        // The field's own text widget; masked text cannot be copied out.
        if (GtkEditable* inner = gtk_editable_get_delegate(GTK_EDITABLE(password)); GTK_IS_TEXT(inner))
            gtk_text_set_visibility(GTK_TEXT(inner), revealed);
        // The button names what the next press does: "Hide password" while the text is visible.
        if (reveal)
            gtk_button_set_label(GTK_BUTTON(reveal),
                                 form.T(revealed ? "Hide password" : "Show password").c_str());
    }

    // Declared first, so it is built before the constructor bodies add fields to it. The widget
    // pointers below it are borrowed.
    Form form;
    GtkWidget* email = nullptr;
    GtkWidget* password = nullptr;
    GtkWidget* submit = nullptr;
    GtkWidget* reveal = nullptr;
};

class ForgotScreen final : public S::ForgotPasswordView::IView {
public:
    ForgotScreen(GtkWidget* layer, const UI::TextSource& text) : form(layer, "Forgot your password?", text) {
        form.Label("Enter your email and we will send you a link to reset your password.");
        email = form.Entry("Email", false);
    }
    std::string EmailText() const override { return EditableText(email); }
    void SetSubmitEnabled(bool enabled) override { gtk_widget_set_sensitive(submit, enabled); }
    Form form;
    GtkWidget* email = nullptr;
    // Filled by the Screens constructor after the view has been built.
    GtkWidget* submit = nullptr;
};

class RecoveryScreen final : public S::RecoveryEmailView::IView {
public:
    RecoveryScreen(GtkWidget* layer, const UI::TextSource& text) : form(layer, "Check your email", text) {
        address = form.Label("");
    }
    void SetEmailText(const std::string& text) override {
        // Set as plain text, so characters such as & in an address are not parsed as markup. The
        // address is a value and is not looked up as a translation key.
        gtk_label_set_text(GTK_LABEL(address), text.c_str());
        Accessible(address, text);
    }
    Form form;
    GtkWidget* address = nullptr;
};

class RegisterInfoScreen final : public S::RegisterInfoView::IView {
public:
    RegisterInfoScreen(GtkWidget* layer, const UI::TextSource& text)
        : form(layer, "Create your player", text) {
        page = form.Label("");
        nickname = form.Label("");
        gtk_widget_add_css_class(nickname, "title-2");
    }
    void ShowPage(int n) override {
        static const char* texts[] = {"Pick the name shown on the big screen.", "Tell us your birth date.",
                                      "Where do you play? Your postal code helps us find your cinema.",
                                      "All set: use this name to start playing."};
        // Pages count from 1 and out-of-range numbers are pulled to the nearest page: 0 becomes 1
        // and picks index 0, 7 becomes 4 and picks index 3. The result is translated at the moment
        // it is shown.
        const std::string t = form.T(texts[std::clamp(n, 1, 4) - 1]);
        gtk_label_set_text(GTK_LABEL(page), t.c_str());
        Accessible(page, t);
    }
    Form form;
    GtkWidget* page = nullptr;
    GtkWidget* nickname = nullptr;
};

class EnterNicknameScreen final : public S::EnterNicknameView::IView {
public:
    EnterNicknameScreen(GtkWidget* layer, const UI::TextSource& text)
        : form(layer, "Choose a name", text, true) {
        form.Label("Type the name you want on the big screen.");
        input = form.Entry("Nickname", false);
        gtk_entry_set_input_purpose(GTK_ENTRY(input), GTK_INPUT_PURPOSE_FREE_FORM);
        // GTK counts this limit in characters, not bytes, so accented letters count once.
        gtk_entry_set_max_length(GTK_ENTRY(input), 20);
        valid = gtk_image_new_from_icon_name("emblem-ok-symbolic");
        invalid = gtk_image_new_from_icon_name("dialog-error-symbolic");
        Accessible(valid, form.T("Name approved"));
        Accessible(invalid, form.T("Name not approved"));
        // Both marks are always in the column; the view shows or hides each one separately, so
        // neither, either or both can be visible.
        gtk_box_append(GTK_BOX(form.Column()), valid);
        gtk_box_append(GTK_BOX(form.Column()), invalid);
    }
    std::string InputText() const override { return EditableText(input); }
    void SetSubmitEnabled(bool enabled) override { gtk_widget_set_sensitive(submit, enabled); }
    void SetValidVisible(bool visible) override { gtk_widget_set_visible(valid, visible); }
    void SetInvalidVisible(bool visible) override { gtk_widget_set_visible(invalid, visible); }
    Form form;
    GtkWidget* input = nullptr;
    GtkWidget* valid = nullptr;
    GtkWidget* invalid = nullptr;
    GtkWidget* submit = nullptr;
};

// Reaches the connection state through the portal's own check.
struct PortalReachability final : platform::IReachability {
    bool IsInternetAvailable() const override { return Client::Networking::Portal::IsInternetAvailable(); }
};

class Screens final : public AccountScreens {
public:
    // Members are initialised in the order they are declared, not in the order listed here. The
    // bridge and the screens have to exist before the views that take references to them. `s`
    // lives only as long as this constructor, so whatever is needed later is copied out or refers
    // to an object outside it.
    Screens(DesktopUI& ui, AccountServices s)
        : mUi(ui),
          mBridge(Client::Authentication::LoginBridge::Collaborators{
              s.auth, s.portal, s.users, ui.Dialogs(), mReachability, s.analytics, s.preferences,
              [&ui](const std::string& key) { return ui.Text().Text(key); }, s.connectedToRoomBus,
              [&ui](UI::Type t) { ui.Manager().Select(t); }}),
          loginScreen(ui.Window().ViewLayer(), "Sign in", ui.Text()),
          registerScreen(ui.Window().ViewLayer(), "Create an account", ui.Text()),
          forgotScreen(ui.Window().ViewLayer(), ui.Text()),
          recoveryScreen(ui.Window().ViewLayer(), ui.Text()),
          guestScreen(ui.Window().ViewLayer(), "Your player name", ui.Text()),
          infoScreen(ui.Window().ViewLayer(), ui.Text()),
          login(*loginScreen.form.surface, loginScreen, mBridge, External(ui, s)),
          registration(*registerScreen.form.surface, registerScreen, mBridge, s.users),
          forgot(*forgotScreen.form.surface, forgotScreen, mBridge),
          recovery(*recoveryScreen.form.surface, recoveryScreen, mBridge),
          guest(*guestScreen.surface, s.users, [this](const std::string& n) { SetLabel(guestName, n); }),
          info(
              *infoScreen.form.surface, infoScreen, s.users,
              [this](const std::string& n) { SetLabel(infoScreen.nickname, n); },
              [this] {
                  // Where the registration pages lead when they finish: to the profile for a
                  // signed-in player, otherwise on to the registration form.
                  mUi.Manager().Select(mBridge.IsLoggedIn() ? UI::Type::Profile : UI::Type::Register);
              }),
          nicknameDim(ui.Window().PopupLayer()),
          nicknameScreen(ui.Window().PopupLayer(), "Your name", ui.Text(), true),
          nickname(
              *nicknameScreen.surface, s.users, [this](const std::string& n) { SetLabel(nicknameName, n); },
              &nicknameDim) {
        // The nickname view's callback reads this pointer through `this` when it runs, so the
        // label can be created after the view.
        nicknameName = nicknameScreen.Label("");
        gtk_widget_add_css_class(nicknameName, "title-2");
        nicknameScreen.Button(
            "Use this name", [this] { nickname.UseNameButton(); }, "suggested-action");
        nicknameScreen.Button("New random name", [this] { nickname.RandomNameButton(); });
        nicknameScreen.Button("Choose a name", [this] { nickname.ChooseNameButton(); });
        // The two name pop-ups are registered without the slide direction, transition time and tab
        // bar that the full views get below.
        ui.Manager().Register(nickname);
        // Typed names need the filter; without one the name entry pop-up is neither built nor
        // registered.
        if (s.filter) {
            // Its own dim, above the name pop-up it is usually opened from.
            enterDim = std::make_unique<GtkDimLayer>(ui.Window().PopupLayer());
            // Created after its dim, because later children of the layer are drawn on top.
            enterScreen = std::make_unique<EnterNicknameScreen>(ui.Window().PopupLayer(), ui.Text());
            enter = std::make_unique<S::EnterNicknameView>(
                *enterScreen->form.surface,
                S::EnterNicknameView::Collaborators{
                    *enterScreen, s.users, *s.filter, ui.Dialogs(), s.analytics,
                    [&ui](const std::string& key) { return ui.Text().Text(key); }},
                enterDim.get());
            enterScreen->submit = enterScreen->form.Button(
                "Submit", [this] { enter->SubmitNameAsync(); }, "suggested-action");
            // Pressing Enter in the field takes the same path as the Submit button.
            enterScreen->form.Wire(enterScreen->input, "activate", [this] { enter->SubmitNameAsync(); });
            enterScreen->form.Button(
                "Cancel", [this] { enter->Exit(); }, "flat");
            ui.Manager().Register(*enter);
        }
        // The profile screens need an avatar service and are left out without one.
        if (s.avatars)
            mProfile = MakeProfileScreens(
                ui, {s.users, s.auth, s.portal, *s.avatars, s.analytics, s.openUrl, s.disconnectRoom});
        // Called from the body because the login view must already know its external sign-ins:
        // BuildLogin asks it which provider buttons to add.
        BuildLogin();
        BuildRegister();
        forgotScreen.submit = forgotScreen.form.Button(
            "Send reset email", [this] { forgot.SubmitButton(); }, "suggested-action");
        recoveryScreen.form.Label("We sent a link to reset your password to this address.");
        recoveryScreen.form.Button("Back to sign in", [this] { recovery.SignInButton(); });
        guestName = guestScreen.Label("");
        gtk_widget_add_css_class(guestName, "title-2");
        guestScreen.Button("New random name", [this] { guest.RandomNameButton(); });
        guestScreen.Button("Choose a name", [this] { guest.ChooseNameButton(); });
        guestScreen.Button(
            "Continue", [this] { guest.ConfirmButton(); }, "suggested-action");
        // The button calls the same method as the swipe, so both move through the pages alike.
        infoScreen.form.Button(
            "Next", [this] { info.SwipeRight(); }, "suggested-action");
        infoScreen.form.Button("Use this name", [this] { info.UseNameButton(); });
        infoScreen.form.Button("New random name", [this] { info.RandomNameButton(); });
        infoScreen.form.Button("Choose a name", [this] { info.ChooseNameButton(); });

        mSpinnerWidget = gtk_spinner_new();
        gtk_widget_set_size_request(mSpinnerWidget, 48, 48);
        gtk_widget_set_halign(mSpinnerWidget, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(mSpinnerWidget, GTK_ALIGN_CENTER);
        Accessible(mSpinnerWidget, ui.Text().Text("Please wait"));
        // Placed in the pop-up layer so it appears over the views, and hidden until the bridge
        // reports activity.
        mSpinner = std::make_unique<GtkElementSurface>(ui.Window().PopupLayer(), mSpinnerWidget);
        mSpinner->SetVisible(false);
        // The animation is switched together with the visibility, so a hidden spinner does not
        // keep running.
        mBridge.spinner = [this](bool active) {
            mSpinner->SetVisible(active);
            gtk_spinner_set_spinning(GTK_SPINNER(mSpinnerWidget), active);
        };

        // The six full views share one slide direction, transition time and the tab bar as their
        // accompanying widget. These are set before the view is registered.
        std::vector<UI::WidgetV2*> chrome{&ui.TabBar()};
        for (UI::ViewV2* v :
             std::initializer_list<UI::ViewV2*>{&login, &registration, &forgot, &recovery, &guest, &info}) {
            v->AnimateDirection = UI::Direction::Right;
            v->TransitionTime = 0.25f;
            v->Widgets = chrome;
            ui.Manager().Register(*v);
        }
    }
    // The callback uses mSpinner, which is declared after mBridge and so destroyed before it.
    // Clearing it first keeps the bridge from calling into a spinner that is gone.
    ~Screens() override { mBridge.spinner = nullptr; }

    Client::Authentication::LoginBridge& Bridge() override { return mBridge; }

    // The browser sign-ins this deployment has, behind the bridges of the sign-in screen.
    S::ExternalSignIn External(DesktopUI& ui, AccountServices& s) {
        namespace A = Client::Authentication;
        // Runs while `login` is being initialised, so it may use only members declared before that
        // one. It starts from the handlers the caller supplied and replaces those of the providers
        // configured here.
        S::ExternalSignIn external = s.external;
        // The browser flow needs all three services; if one is missing, the supplied handlers are
        // returned unchanged.
        if (!s.http || !s.scheduler || !s.openUrl)
            return external;
        // A provider without a configured address gives null, and its entry in `external` then
        // stays as supplied.
        auto make = [&](const char* provider, bool graph) -> std::unique_ptr<A::OAuthBrowserSignIn> {
            const std::string base = Config::ExternalSignInUrl(provider);
            if (base.empty())
                return nullptr;
            // The HTTP server comes from a factory, so none is created at this point. `openUrl` is
            // copied into its callback because `s` does not outlive the constructor, while `http`
            // and `scheduler` are used by reference and must outlive the service.
            return std::make_unique<A::OAuthBrowserSignIn>(
                A::OAuthBrowserSignIn::Options{base, "lumaro-desktop", graph}, *s.http, *s.scheduler,
                [] { return std::make_unique<platform::linux_impl::MhdHttpServer>(); },
                [open = s.openUrl](const std::string& url) {
                    open(url);
                    return true;
                });
        };
        auto translate = [&ui](const std::string& key) { return ui.Text().Text(key); };
        // Stored in a member before the bridge is made, since the bridge is given a reference to
        // the service.
        if ((mFacebookService = make("facebook", true))) {
            mFacebook = std::make_unique<A::FBLoginBridge>(*mFacebookService, mBridge, s.portal, s.users,
                                                           ui.Dialogs(), s.auth, translate);
            // Captures `this`, so the handler is valid only while Screens exists.
            external.facebook = [this] { mFacebook->Login(); };
        }
        if ((mAppleService = make("apple", false))) {
            mApple = std::make_unique<A::AppleLoginBridge>(*mAppleService, mBridge, s.portal, s.users,
                                                           ui.Dialogs(), translate);
            external.apple = [this] { mApple->Login(); };
        }
        return external;
    }

private:
    void BuildLogin() {
        Form& f = loginScreen.form;
        loginScreen.reveal = f.Button(
            "Show password", [this] { login.ShowPasswordToggle(); }, "flat");
        loginScreen.submit = f.Button(
            "Sign in", [this] { login.LoginButton(); }, "suggested-action");
        // Enter in the password field signs in, like the button.
        f.Wire(loginScreen.password, "activate", [this] { login.LoginButton(); });
        f.Button(
            "Forgot password?", [this] { login.ForgotPasswordButton(); }, "flat");
        f.Button(
            "Create an account", [this] { login.RegisterButton(); }, "flat");
        // Asks the view and not the configuration, so a handler supplied by the caller gets its
        // button too.
        if (login.HasFacebook())
            f.Button("Continue with Facebook", [this] { login.FacebookButton(); });
        if (login.HasApple())
            f.Button("Sign in with Apple", [this] { login.AppleButton(); });
    }
    // The registration form has the same reveal, submit and Enter wiring as the sign-in form, but
    // no provider buttons.
    void BuildRegister() {
        Form& f = registerScreen.form;
        registerScreen.reveal = f.Button(
            "Show password", [this] { registration.ShowPasswordToggle(); }, "flat");
        registerScreen.submit = f.Button(
            "Register", [this] { registration.RegisterButton(); }, "suggested-action");
        f.Wire(registerScreen.password, "activate", [this] { registration.RegisterButton(); });
        f.Button(
            "Already registered? Sign in", [this] { registration.LoginButton(); }, "flat");
    }

    DesktopUI& mUi;
    PortalReachability mReachability;
    // Stays ahead of the views, which hold references to it; being destroyed after them, it
    // remains valid while they shut down.
    Client::Authentication::LoginBridge mBridge;
    // These services and the two bridges below must stay declared before `login`. External fills
    // them while `login` is initialised, and a later position would mean assigning to members not
    // yet constructed.
    std::unique_ptr<Client::Authentication::OAuthBrowserSignIn> mFacebookService, mAppleService;
    std::unique_ptr<Client::Authentication::FBLoginBridge> mFacebook;
    std::unique_ptr<Client::Authentication::AppleLoginBridge> mApple;
    // The screens come before their views for the same reason: each view refers to its screen and
    // to the surface of its form.
    CredentialScreen loginScreen, registerScreen;
    ForgotScreen forgotScreen;
    RecoveryScreen recoveryScreen;
    Form guestScreen;
    RegisterInfoScreen infoScreen;
    S::LoginView login;
    S::RegisterView registration;
    S::ForgotPasswordView forgot;
    S::RecoveryEmailView recovery;
    S::GuestLoginView guest;
    S::RegisterInfoView info;
    // Below the name pop-up in the pop-up layer (children are drawn in the order they were added).
    GtkDimLayer nicknameDim;
    Form nicknameScreen;
    S::NicknameView nickname;
    GtkWidget* nicknameName = nullptr;
    // Dim, screen and view are declared in the order they depend on each other, so the view is
    // destroyed first. All three are null without a name filter.
    std::unique_ptr<GtkDimLayer> enterDim;
    std::unique_ptr<EnterNicknameScreen> enterScreen;
    std::unique_ptr<S::EnterNicknameView> enter;
    // Borrowed like the other labels; the form's widget tree holds it.
    GtkWidget* guestName = nullptr;
    GtkWidget* mSpinnerWidget = nullptr;
    std::unique_ptr<GtkElementSurface> mSpinner;
    // Null when no avatar service was supplied.
    std::unique_ptr<ProfileScreens> mProfile;
};

}  // namespace

// The reference is taken before the pointer is moved into `ui`, which then holds the screens. It
// is valid only as long as `ui` keeps them.
AccountScreens& AddAccountScreens(DesktopUI& ui, AccountServices services) {
    auto screens = std::make_shared<Screens>(ui, std::move(services));
    Screens& ref = *screens;
    ui.Keep(std::move(screens));
    return ref;
}

}  // namespace Lumaro::Desktop::Accounts

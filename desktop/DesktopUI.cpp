/*
 * Builds the desktop app's screens from GtkBuilder layouts and connects them to the
 * toolkit-neutral views that hold their behaviour. Each screen struct owns its widgets and passes
 * signals to a presenter, which answers through the surface or view interface it was given. Views
 * creates the standing set and registers it with the view manager; the debug and leaderboard views
 * are added later on request. DesktopUI runs in the frame loop beside the manager and brings the
 * window's title and back button up to date when the top element changes. Signal handlers hold raw
 * pointers, so construction and teardown order matter throughout.
 */
#include "desktop/DesktopUI.h"

#include <adwaita.h>

#include <map>

#include "desktop/AnchorBox.h"
#include "desktop/DesktopWindow.h"
#include "desktop/LayoutTexts.h"
#include "platform/Debug.h"
#include "platform/gtk/GtkWebView.h"

namespace Lumaro::Desktop {

namespace {

// Layouts are named by file only: "dialog.ui" is loaded from "/io/lumaro/app/dialog.ui".
constexpr const char* RESOURCE_PREFIX = "/io/lumaro/app/";

// A layout from the GResource; keeps the builder (and so its objects) alive.
class Layout {
public:
    // GTK ends the program when the resource is missing or does not parse, so every file named
    // here must be compiled into the GResource.
    explicit Layout(const std::string& file)
        : mBuilder(gtk_builder_new_from_resource((std::string(RESOURCE_PREFIX) + file).c_str())) {}
    ~Layout() { g_object_unref(mBuilder); }
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;
    // The pointer is borrowed from the builder. It is null for an unknown id and also for an
    // object that is not a widget, such as a model.
    GtkWidget* Widget(const char* id) const {
        GObject* object = gtk_builder_get_object(mBuilder, id);
        return object && GTK_IS_WIDGET(object) ? GTK_WIDGET(object) : nullptr;
    }
    GtkWidget* Root() const { return Widget("root"); }

private:
    GtkBuilder* mBuilder;
};

// Calls `*target` on each click. GTK keeps only the address, so the callable must neither move nor
// die while connected; owners disconnect with that same address as the data. The swapped
// connection makes the target the first argument, which lets a captureless lambda serve as the C
// callback.
template <typename F>
void OnClicked(GtkWidget* button, F* target) {
    g_signal_connect_swapped(button, "clicked", G_CALLBACK(+[](F* f) { (*f)(); }), target);
}

// A screen's GTK form: its layout's root in the view layer, drawn by anchors.
struct ScreenBase {
    // The surface is given the layout's root, so `layout` has to be declared, and thereby
    // constructed, before `surface`.
    ScreenBase(GtkWidget* layer, const std::string& file) : layout(file), surface(layer, layout.Root()) {}
    // The input events of the layout's widget `id`, raised from its real input; null without one.
    UI::ElementEvents* ControlEvents(const std::string& id) {
        // The lookup creates an empty entry, which is erased again below when the layout has no
        // such widget. A later call with the same id finds the finished entry and returns the same
        // events object, so subscribers share it.
        auto& control = controls[id];
        if (!control) {
            GtkWidget* widget = layout.Widget(id.c_str());
            if (!widget || !GTK_IS_WIDGET(widget)) {
                controls.erase(id);
                return nullptr;
            }
            control = std::make_unique<Control>();
            control->input = std::make_unique<ElementInput>(widget, &control->events);
        }
        return &control->events;
    }
    // The layout's fixed texts through the translations.
    void Translate(const UI::TextSource& text) { texts = std::make_unique<LayoutTexts>(layout.Root(), text); }
    // `input` is given the address of `events`. Declaring it second destroys it first, and the
    // heap allocation keeps that address fixed while the map changes.
    struct Control {
        UI::ElementEvents events;
        std::unique_ptr<ElementInput> input;
    };
    Layout layout;
    GtkElementSurface surface;
    std::unique_ptr<LayoutTexts> texts;
    std::map<std::string, std::unique_ptr<Control>> controls;
};

// --- Dialogs

class GtkDialogSurface final : public GtkElementSurface, public UI::IDialogSurface {
public:
    // The base class is initialised before the member, so `layout` is still filled when its root
    // is read; only afterwards is it moved into mLayout.
    GtkDialogSurface(GtkWidget* layer, std::unique_ptr<Layout> layout)
        : GtkElementSurface(layer, layout->Root()), mLayout(std::move(layout)) {
        OnClicked(mLayout->Widget("confirm"), &mConfirmClick);
        OnClicked(mLayout->Widget("cancel"), &mCancelClick);
    }
    // The body runs before the members are destroyed, so the layout and both callables still exist
    // while their connections are removed.
    ~GtkDialogSurface() override {
        g_signal_handlers_disconnect_by_data(mLayout->Widget("confirm"), &mConfirmClick);
        g_signal_handlers_disconnect_by_data(mLayout->Widget("cancel"), &mCancelClick);
    }
    // The title doubles as the accessible name of the whole dialog, as the body does for its
    // description, so a screen reader can announce both.
    void SetTitle(const std::string& text) override {
        gtk_label_set_text(GTK_LABEL(mLayout->Widget("title")), text.c_str());
        gtk_accessible_update_property(GTK_ACCESSIBLE(Widget()), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(),
                                       -1);
    }
    // An empty body hides its label, so it takes no space between the title and the buttons.
    void SetBody(const std::string& text) override {
        GtkWidget* body = mLayout->Widget("body");
        gtk_label_set_text(GTK_LABEL(body), text.c_str());
        gtk_widget_set_visible(body, !text.empty());
        gtk_accessible_update_property(GTK_ACCESSIBLE(Widget()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                       text.c_str(), -1);
    }
    void SetConfirmText(const std::string& text) override { SetButton("confirm", text); }
    void SetCancelText(const std::string& text) override { SetButton("cancel", text); }
    void SetCancelVisible(bool visible) override {
        gtk_widget_set_visible(mLayout->Widget("cancel"), visible);
    }
    // Replaces both handlers without touching the GTK connections, which stay bound to
    // mConfirmClick and mCancelClick. An empty function makes its button do nothing.
    void SetHandlers(std::function<void()> confirm, std::function<void()> cancel) override {
        mConfirm = std::move(confirm);
        mCancel = std::move(cancel);
    }
    // Focus goes to the confirm button after the base class has shown the dialog, because a hidden
    // widget cannot take it. Enter or Space then confirms.
    void SetVisible(bool visible) override {
        GtkElementSurface::SetVisible(visible);
        if (visible)
            gtk_widget_grab_focus(mLayout->Widget("confirm"));
    }

private:
    // The accessible label is set along with the visible one, so the two cannot drift apart when
    // the text changes.
    void SetButton(const char* id, const std::string& text) {
        GtkWidget* b = mLayout->Widget(id);
        gtk_button_set_label(GTK_BUTTON(b), text.c_str());
        gtk_accessible_update_property(GTK_ACCESSIBLE(b), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(), -1);
    }
    std::unique_ptr<Layout> mLayout;
    std::function<void()> mConfirm, mCancel;
    // Calls a copy of the handler: the handler may itself call SetHandlers, for instance to show a
    // following dialog, and that would otherwise destroy the function while it runs.
    std::function<void()> mConfirmClick = [this] {
        if (auto f = mConfirm)
            f();
    };
    std::function<void()> mCancelClick = [this] {
        if (auto f = mCancel)
            f();
    };
};

// Each Instantiate loads the layout afresh, so two dialogs never share widgets or handlers. The
// layer is borrowed and must outlive the template.
class GtkDialogTemplate final : public UI::IDialogTemplate {
public:
    explicit GtkDialogTemplate(GtkWidget* layer) : mLayer(layer) {}
    std::unique_ptr<UI::IDialogSurface> Instantiate() override {
        return std::make_unique<GtkDialogSurface>(mLayer, std::make_unique<Layout>("dialog.ui"));
    }

private:
    GtkWidget* mLayer;
};

// Works like the dialog surface with a single button: the click is connected once to mClick, which
// looks up the current upgrade handler at the time of the click.
class GtkForceUpgradeSurface final : public GtkElementSurface, public UI::IForceUpgradeSurface {
public:
    GtkForceUpgradeSurface(GtkWidget* layer, std::unique_ptr<Layout> layout)
        : GtkElementSurface(layer, layout->Root()), mLayout(std::move(layout)) {
        OnClicked(mLayout->Widget("upgrade"), &mClick);
    }
    ~GtkForceUpgradeSurface() override {
        g_signal_handlers_disconnect_by_data(mLayout->Widget("upgrade"), &mClick);
    }
    void SetUpgradeHandler(std::function<void()> onUpgrade) override { mOnUpgrade = std::move(onUpgrade); }

private:
    std::unique_ptr<Layout> mLayout;
    std::function<void()> mOnUpgrade;
    // Runs a copy, so a handler that sets a new upgrade handler does not destroy itself midway.
    std::function<void()> mClick = [this] {
        if (auto f = mOnUpgrade)
            f();
    };
};

// --- Tab bar: libadwaita's view switcher bar over a stack of empty pages, one per tab; the
// stack's visible page is the selected tab.
class GtkTabBar {
public:
    // Lets the tab widget treat each page of the stack as a button, addressed by its page name.
    // Deselecting does nothing, since a stack shows one page at a time and showing another already
    // deselects this one.
    struct Button final : UI::ITabButtonSurface {
        GtkTabBar* bar = nullptr;
        const char* name = "";
        void SetSelected(bool selected) override {
            if (selected)
                bar->Show(name);
        }
        void SetMarked(bool marked) override { bar->Mark(name, marked); }
    };

    GtkTabBar(GtkWidget* layer, const UI::TextSource& text) {
        mStack = adw_view_stack_new();
        // The stack is never placed in a container, so its floating reference is claimed here and
        // released in the destructor.
        g_object_ref_sink(mStack);
        // `name` identifies the page in code and stays fixed; `key` is the text looked up for the
        // title and is looked up again after a translation update.
        struct Page {
            const char* name;
            const char* key;
            const char* icon;
        };
        const Page pages[] = {{"mystuff", "My Stuff", "starred-symbolic"},
                              {"play", "Play", "input-gaming-symbolic"},
                              {"leaderboard", "Leaderboard", "view-list-symbolic"},
                              {"profile", "Profile", "avatar-default-symbolic"}};
        for (const Page& p : pages) {
            GtkWidget* empty = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
            adw_view_stack_add_titled(ADW_VIEW_STACK(mStack), empty, p.name, text.Text(p.key).c_str());
            AdwViewStackPage* page = adw_view_stack_get_page(ADW_VIEW_STACK(mStack), empty);
            adw_view_stack_page_set_icon_name(page, p.icon);
            // The key is kept, not the translated title, so that a later update can translate from
            // the source text again.
            mTitles.emplace_back(page, p.key);
        }
        if (text.OnTranslationUpdated) {
            // Captures its own copy of `text`, as the constructor's reference may be gone when an
            // update arrives. `this` is safe to use until the destructor drops the subscription.
            mTranslations = text.OnTranslationUpdated->Subscribe([this, text] {
                for (auto& [page, key] : mTitles)
                    adw_view_stack_page_set_title(page, text.Text(key).c_str());
            });
        }
        mSwitcher = adw_view_switcher_bar_new();
        adw_view_switcher_bar_set_stack(ADW_VIEW_SWITCHER_BAR(mSwitcher), ADW_VIEW_STACK(mStack));
        adw_view_switcher_bar_set_reveal(ADW_VIEW_SWITCHER_BAR(mSwitcher), TRUE);
        gtk_accessible_update_property(GTK_ACCESSIBLE(mSwitcher), GTK_ACCESSIBLE_PROPERTY_LABEL, "Tabs", -1);
        // The names must match those in `pages`, because Show and Mark find a page by them.
        for (auto [button, name] :
             {std::pair{&mMyStuff, "mystuff"}, std::pair{&mPlay, "play"},
              std::pair{&mLeaderboard, "leaderboard"}, std::pair{&mProfile, "profile"}}) {
            button->bar = this;
            button->name = name;
        }
        surface = std::make_unique<GtkElementSurface>(layer, mSwitcher);
        // Connected last, so the changes of visible page while the stack is being filled are not
        // reported.
        g_signal_connect(mStack, "notify::visible-child-name",
                         G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                             static_cast<GtkTabBar*>(data)->Changed();
                         }),
                         this);
    }
    // The subscription and the signal go first, so nothing calls back into a half-destroyed bar.
    // The surface with the switcher goes before our reference to the stack it displays.
    ~GtkTabBar() {
        mTranslations = {};
        g_signal_handlers_disconnect_by_data(mStack, this);
        surface.reset();
        g_object_unref(mStack);
    }
    // The switcher draws a dot on a page's button while the page needs attention.
    void Mark(const char* name, bool marked) {
        GtkWidget* child = adw_view_stack_get_child_by_name(ADW_VIEW_STACK(mStack), name);
        if (child)
            adw_view_stack_page_set_needs_attention(adw_view_stack_get_page(ADW_VIEW_STACK(mStack), child),
                                                    marked);
    }
    // Selects a tab from code. The property notification arrives during the call, and mSyncing
    // makes Changed ignore it; without the flag, a selection made by the widget would come back to
    // it as a click.
    void Show(const char* name) {
        mSyncing = true;
        adw_view_stack_set_visible_child_name(ADW_VIEW_STACK(mStack), name);
        mSyncing = false;
    }
    // Turns a page change made by the player into a tab click: choosing the "play" page ends in
    // TabButtonClicked(UI::Tab::Play). Changes before `widget` is set are dropped.
    void Changed() {
        if (mSyncing || !widget)
            return;
        const std::string name = adw_view_stack_get_visible_child_name(ADW_VIEW_STACK(mStack));
        // A page added to the stack needs an entry here too, since `at` throws for an unknown
        // name.
        const std::map<std::string, UI::Tab> tabs{{"mystuff", UI::Tab::MyStuff},
                                                  {"play", UI::Tab::Play},
                                                  {"leaderboard", UI::Tab::Leaderboard},
                                                  {"profile", UI::Tab::Profile}};
        widget->TabButtonClicked(tabs.at(name));
    }

    std::unique_ptr<GtkElementSurface> surface;
    Button mMyStuff, mPlay, mLeaderboard, mProfile;
    // Set by Views once the tab widget exists; that widget is built from this bar's buttons, so it
    // cannot be passed to the constructor.
    UI::TabBarWidget* widget = nullptr;

private:
    GtkWidget* mStack = nullptr;
    GtkWidget* mSwitcher = nullptr;
    bool mSyncing = false;
    std::vector<std::pair<AdwViewStackPage*, std::string>> mTitles;  // pages are owned by the stack
    Subscription mTranslations;
};

// --- Screens

struct ChannelSelectScreen final : ScreenBase, UI::ChannelSelectView::IView {
    // Enter in the code field and the join button both lead to Submit, so they behave alike.
    explicit ChannelSelectScreen(GtkWidget* layer) : ScreenBase(layer, "channel_select.ui") {
        g_signal_connect_swapped(layout.Widget("join_code"), "activate",
                                 G_CALLBACK(+[](ChannelSelectScreen* s) { s->Submit(); }), this);
        g_signal_connect_swapped(layout.Widget("join"), "clicked",
                                 G_CALLBACK(+[](ChannelSelectScreen* s) { s->Submit(); }), this);
    }
    ~ChannelSelectScreen() override {
        g_signal_handlers_disconnect_by_data(layout.Widget("join_code"), this);
        g_signal_handlers_disconnect_by_data(layout.Widget("join"), this);
    }
    // Passes the text on exactly as typed; the presenter is the one to judge it. It is null until
    // Views has built the presenter, which itself needs this screen.
    void Submit() {
        if (presenter)
            presenter->JoinPressed(gtk_editable_get_text(GTK_EDITABLE(layout.Widget("join_code"))));
    }
    void SetStatusText(const std::string& text) override {
        gtk_label_set_text(GTK_LABEL(layout.Widget("status")), text.c_str());
    }
    void SetJoinEnabled(bool enabled) override { gtk_widget_set_sensitive(layout.Widget("join"), enabled); }

    UI::ChannelSelectView* presenter = nullptr;
};

struct GameScreen final : ScreenBase {
    // The web view belongs to the window and is only placed in this layout. It expands vertically
    // to fill what the container has left.
    GameScreen(GtkWidget* layer, platform::gtk::GtkWebView& web)
        : ScreenBase(layer, "game.ui"), webView(web) {
        gtk_box_append(GTK_BOX(layout.Widget("web_container")), webView.Widget());
        gtk_widget_set_vexpand(webView.Widget(), TRUE);
    }
    // Takes the web view out before the layout is destroyed, so the window keeps a web view
    // without a parent.
    ~GameScreen() { gtk_box_remove(GTK_BOX(layout.Widget("web_container")), webView.Widget()); }
    platform::gtk::GtkWebView& webView;
};

struct DebugScreen final : ScreenBase, UI::DebugView::IView {
    explicit DebugScreen(GtkWidget* layer) : ScreenBase(layer, "debug.ui") {}
    // Indexed by the enum's numeric value, so the ids must stay in the order of
    // UI::DebugView::Field, with one entry per value. Field::Dispatch, for example, must be the
    // first enumerator to give "custom_dispatch".
    static const char* FieldId(UI::DebugView::Field f) {
        static const char* ids[] = {"custom_dispatch",  "custom_portal", "custom_notification",
                                    "custom_inventory", "custom_auth",   "custom_leaderboard",
                                    "custom_free",      "custom_premium"};
        return ids[static_cast<size_t>(f)];
    }
    void SetLabel(const char* id, const std::string& text) {
        gtk_label_set_text(GTK_LABEL(layout.Widget(id)), text.c_str());
    }
    void SetBuildNumberText(const std::string& t) override { SetLabel("build_number", t); }
    void SetEnvironmentText(const std::string& t) override { SetLabel("environment", t); }
    void SetCustomPanelVisible(bool v) override { gtk_widget_set_visible(layout.Widget("custom_panel"), v); }
    void SetField(UI::DebugView::Field f, const std::string& t) override {
        gtk_editable_set_text(GTK_EDITABLE(layout.Widget(FieldId(f))), t.c_str());
    }
    // Reads the live widget, so the presenter gets what is in the field now and not the last value
    // passed to SetField.
    std::string FieldText(UI::DebugView::Field f) const override {
        return gtk_editable_get_text(GTK_EDITABLE(layout.Widget(FieldId(f))));
    }
    void SetTokenTexts(const std::string& token, const std::string& scope,
                       const std::string& expiry) override {
        SetLabel("token", token);
        SetLabel("token_scope", scope);
        SetLabel("token_expiry", expiry);
    }
    void SetClearNotificationVisible(bool v) override {
        gtk_widget_set_visible(layout.Widget("clear_notifications"), v);
    }

    // Wires every button and field to the presenter.
    void Bind(UI::DebugView& view) {
        using D = UI::DebugView;
        // Pairs a widget id with a presenter method, so a new button needs one line here and the
        // same id in debug.ui.
        const std::pair<const char*, void (D::*)()> buttons[] = {
            {"env_production", &D::SwitchToProductionEnvironment},
            {"env_test", &D::SwitchToTestEnvironment},
            {"env_develop", &D::SwitchToDevelopEnvironment},
            {"env_staging", &D::SwitchToStagingEnvironment},
            {"env_content", &D::SwitchToContentEnvironment},
            {"env_custom", &D::SwitchToCustomEnvironment},
            {"clear_notifications", &D::ClearAndroidChannel},
            {"clear_prefs", &D::ClearPlayerPrefs},
            {"clear_data", &D::ClearPersistentData},
            {"send_logs", &D::SendLogs},
            {"close", &D::CloseButton}};
        // The lambda keeps a reference to the view, which must therefore stay alive as long as
        // these connections can fire.
        for (const auto& [id, method] : buttons)
            Wire(layout.Widget(id), "clicked", [&view, m = method] { (view.*m)(); });
        // Fields act on "apply" and not on each edit, so a half-typed address is not taken over.
        const std::pair<UI::DebugView::Field, void (D::*)()> fields[] = {
            {UI::DebugView::Field::Dispatch, &D::SetCustomDispatchUrl},
            {UI::DebugView::Field::Portal, &D::SetCustomPortalUrl},
            {UI::DebugView::Field::Notification, &D::SetCustomNotificationUrl},
            {UI::DebugView::Field::Inventory, &D::SetCustomInventoryUrl},
            {UI::DebugView::Field::Auth, &D::SetCustomAuthUrl},
            {UI::DebugView::Field::Leaderboard, &D::SetCustomLeaderboardUrl},
            {UI::DebugView::Field::FreeLeaderboard, &D::SetFreeLeaderboardCategory},
            {UI::DebugView::Field::PremiumLeaderboard, &D::SetPremiumLeaderboardCategory}};
        for (const auto& [field, method] : fields)
            Wire(layout.Widget(FieldId(field)), "apply", [&view, m = method] { (view.*m)(); });
    }
    // The function sits behind a unique_ptr because GTK holds its address: the vector may move its
    // elements when it grows, but the function itself stays where it is.
    void Wire(GtkWidget* widget, const char* signal, std::function<void()> action) {
        actions.emplace_back(widget, std::make_unique<std::function<void()>>(std::move(action)));
        g_signal_connect_swapped(widget, signal, G_CALLBACK(+[](std::function<void()>* f) { (*f)(); }),
                                 actions.back().second.get());
    }
    // Uses the same addresses as Wire did, and runs while both the widgets and the functions still
    // exist.
    ~DebugScreen() override {
        for (auto& [widget, action] : actions)
            g_signal_handlers_disconnect_by_data(widget, action.get());
    }
    std::vector<std::pair<GtkWidget*, std::unique_ptr<std::function<void()>>>> actions;
};

// A layout whose presenter needs no view interface; its buttons are wired by id from outside.
struct SimpleScreen final : ScreenBase {
    using ScreenBase::ScreenBase;
    // Disconnects before the functions in `wired` are freed, since a widget could outlive them
    // through another reference.
    ~SimpleScreen() {
        for (auto& [widget, action] : wired)
            g_signal_handlers_disconnect_by_data(widget, action.get());
    }
    void Wire(const char* id, std::function<void()> action) {
        GtkWidget* w = layout.Widget(id);
        wired.emplace_back(w, std::make_unique<std::function<void()>>(std::move(action)));
        OnClicked(w, wired.back().second.get());
    }
    std::vector<std::pair<GtkWidget*, std::unique_ptr<std::function<void()>>>> wired;
};

}  // namespace

// Owns the screens with their presenters. Members are constructed in declaration order and
// destroyed in reverse, and many take references to earlier ones: `dialogs` needs `dim` and
// `dialogTemplate`, and `channel` needs `channelScreen` and `tabWidget`. Moving a declaration can
// hand a constructor an object that does not exist yet.
struct DesktopUI::Views {
    Views(DesktopWindow& window, UI::ViewManagerV2& manager, const UI::TextSource& text, Services& services)
        : dim(window.PopupLayer()),
          dialogTemplate(window.PopupLayer()),
          dialogs(manager, dialogTemplate, dim),
          tabBar(window.TabBarLayer(), text),
          tabWidget(*tabBar.surface, {tabBar.mMyStuff, tabBar.mPlay, tabBar.mLeaderboard, tabBar.mProfile},
                    services.connectedToRoomBus),
          channelScreen(window.ViewLayer()),
          channel(
              channelScreen.surface, channelScreen,
              [this](const std::string& code) {
                  // Looked up at the time of the call, because the join handler is set only after
                  // construction; until then a code goes nowhere.
                  if (join)
                      join(code);
              },
              &tabWidget),
          gameScreen(window.ViewLayer(), window.WebView()),
          game(gameScreen.surface),
          introScreen(window.ViewLayer(), "intro.ui"),
          intro(introScreen.surface, services.hasNickname
                                         ? services.hasNickname
                                         : std::function<bool()>([nickname = services.nickname] {
                                               // Stands in when no hasNickname service is given: a
                                               // nickname counts as present when the service exists
                                               // and returns a non-empty text. With neither service
                                               // the answer is false.
                                               return nickname && !nickname().empty();
                                           })),
          tutorialScreen(window.ViewLayer(), "tutorial.ui"),
          tutorial(
              tutorialScreen.surface, services.preferences,
              [this](bool v) {
                  // Lets the presenter set the check box without knowing GTK; tutorialScreen is
                  // declared before `tutorial`, so the widget already exists.
                  gtk_check_button_set_active(GTK_CHECK_BUTTON(tutorialScreen.layout.Widget("show_again")),
                                              v);
              },
              services.openNotificationSettings, services.nickname),
          faqScreen(window.ViewLayer(), "faq.ui"),
          faq(faqScreen.surface,
              [this] {
                  // Hiding and showing the box again makes GTK measure and place its contents
                  // anew.
                  GtkWidget* box = faqScreen.layout.Widget("layout");
                  gtk_widget_set_visible(box, FALSE);
                  gtk_widget_set_visible(box, TRUE);
              }),
          upgradeSurface(window.PopupLayer(), std::make_unique<Layout>("force_upgrade.ui")),
          upgrade(manager, upgradeSurface, &dim) {
        // Closes the loops that construction leaves open: the bar and the channel screen had to
        // exist before the objects they now point to.
        tabBar.widget = &tabWidget;
        channelScreen.presenter = &channel;
        introScreen.Wire("next", [this] { intro.Next(); });
        tutorialScreen.Wire("next", [this] { tutorial.Next(); });
        tutorialScreen.Wire("settings", [this] { tutorial.OpenSettings(); });
        // Also fires when code changes the check box, so ToggleChanged hears of a new value set by
        // the presenter as well as of the player's click. It is connected after construction, when
        // `tutorial` is ready to be called.
        g_signal_connect_swapped(tutorialScreen.layout.Widget("show_again"), "toggled",
                                 G_CALLBACK(+[](Views* v) {
                                     v->tutorial.ToggleChanged(gtk_check_button_get_active(
                                         GTK_CHECK_BUTTON(v->tutorialScreen.layout.Widget("show_again"))));
                                 }),
                                 this);
        // Views slide in from the right; the game fades.
        for (UI::ViewV2* v : std::initializer_list<UI::ViewV2*>{&channel, &intro, &tutorial, &faq}) {
            v->AnimateDirection = UI::Direction::Right;
            v->TransitionTime = 0.25f;
            v->Widgets = {&tabWidget};
        }
        game.AnimationOverrides = {UI::AnimationOverride{UI::AnimationOverrideType::Enter, "fade-in"}};
        game.Widgets = {&tabWidget};
        // Registration makes the elements known to the manager, which Find and Select rely on. The
        // debug view is registered separately when it is added.
        for (UI::UIElement* e :
             std::initializer_list<UI::UIElement*>{&tabWidget, &channel, &game, &intro, &tutorial, &faq})
            manager.Register(*e);
        for (ScreenBase* screen :
             std::initializer_list<ScreenBase*>{&channelScreen, &introScreen, &tutorialScreen, &faqScreen})
            screen->Translate(text);
        // The upgrade surface is not a ScreenBase, so its fixed texts are translated by an object
        // of their own.
        upgradeTexts = std::make_unique<LayoutTexts>(upgradeSurface.Widget(), text);
        // Lets ControlEvents go from a view type to its layout. The pointers are to members of
        // this object; the debug screen joins once it is created.
        screens = {{UI::Type::ChannelSelect, &channelScreen},
                   {UI::Type::Game, &gameScreen},
                   {UI::Type::Intro, &introScreen},
                   {UI::Type::TutorialVideo, &tutorialScreen},
                   {UI::Type::FAQView, &faqScreen}};
    }
    // The other connections are removed by the screens that made them; this one has Views as its
    // data, so it is removed here while the check box still exists.
    ~Views() { g_signal_handlers_disconnect_by_data(tutorialScreen.layout.Widget("show_again"), this); }

    GtkDimLayer dim;
    GtkDialogTemplate dialogTemplate;
    UI::DialogController dialogs;
    GtkTabBar tabBar;
    UI::TabBarWidget tabWidget;
    ChannelSelectScreen channelScreen;
    UI::ChannelSelectView channel;
    GameScreen gameScreen;
    UI::GameView game;
    SimpleScreen introScreen;
    UI::IntroView intro;
    SimpleScreen tutorialScreen;
    UI::TutorialView tutorial;
    SimpleScreen faqScreen;
    UI::FAQView faq;
    GtkForceUpgradeSurface upgradeSurface;
    UI::ForceUpgradeView upgrade;
    // Null until AddDebugView. The debug view holds references into it, so that view must be
    // destroyed first.
    std::unique_ptr<DebugScreen> debugScreen;
    std::function<void(const std::string&)> join;
    std::map<UI::Type, ScreenBase*> screens;
    std::unique_ptr<LayoutTexts> upgradeTexts;
};

// The manager is an ordinary member and is ready before the body runs, which is why the views are
// created in the body: they register with it at once. The initial view is chosen here, but nothing
// is started before Start.
DesktopUI::DesktopUI(DesktopWindow& window, platform::FrameLoop& loop, UI::ILoginGate& login,
                     UI::TextSource text, Services services)
    : mWindow(window),
      mLoop(loop),
      mText(std::move(text)),
      mServices(std::move(services)),
      mImages(mServices.imageCacheFolder),
      mManager(loop, login, window) {
    mViews = std::make_unique<Views>(window, mManager, mText, mServices);
    mManager.InitialView = &mViews->intro;
    mLoop.Add(&mManager);
    mLoop.Add(this);
    window.AddShortcut("<Control><Shift>d", [this] { mManager.Select(UI::Type::Debug); });
    // Clearing mShownTop gets past SyncChrome's early return, which would otherwise keep the title
    // in the old language while the same view stays on top.
    if (mText.OnTranslationUpdated) {
        mTranslations = mText.OnTranslationUpdated->Subscribe([this] {
            mShownTop = nullptr;  // the title again, in the new texts
            SyncChrome();
        });
    }
}

// Runs from the users down to what they use: callbacks and frame updates stop first, then the
// leaderboards and the debug view go, and the Views they hold references to go last.
DesktopUI::~DesktopUI() {
    mTranslations = {};
    mLoop.Remove(this);
    mLoop.Remove(&mManager);
    mLeaderboards.reset();
    mDebug.reset();
    mKept.clear();
    mViews.reset();
}

void DesktopUI::SetJoinHandler(std::function<void(const std::string&)> join) {
    mViews->join = std::move(join);
}

void DesktopUI::SetImageFetch(UI::ImageDownloader::Fetch fetch) {
    *mImageFetch = std::move(fetch);
}

// The returned function holds the shared slot, not the fetcher in it. It can be handed out before
// SetImageFetch and uses whatever fetcher is set when it is called; with none, `done` gets null at
// once, so the caller is not left waiting.
UI::ImageDownloader::Fetch DesktopUI::ImageFetch() {
    return [fetch = mImageFetch](const std::string& url, std::function<void(UI::PictureBytes)> done) {
        if (*fetch)
            (*fetch)(url, std::move(done));
        else
            done(nullptr);
    };
}

void DesktopUI::SetStatusText(const std::string& text) {
    mViews->channel.SetStatus(text);
}

// Only the first call has an effect. The order matters: the screen comes first because the view
// refers to it, and Bind follows the view because its handlers call it. Registration comes last,
// when the view can be shown.
void DesktopUI::AddDebugView(DebugServices services, UI::DebugView::Options options) {
    if (mDebug)
        return;
    mViews->debugScreen = std::make_unique<DebugScreen>(mWindow.ViewLayer());
    mViews->debugScreen->Translate(mText);
    UI::DebugView::Collaborators c{*mViews->debugScreen,
                                   mViews->dialogs,
                                   mServices.preferences,
                                   std::move(services.credentials),
                                   std::move(services.refreshPortalToken),
                                   std::move(services.writeLogToDisk),
                                   std::move(services.logFiles),
                                   std::move(services.sendEmail),
                                   std::move(services.clearNotificationChannel)};
    mDebug = std::make_unique<UI::DebugView>(mViews->debugScreen->surface, std::move(c), std::move(options));
    mDebug->AnimateDirection = UI::Direction::Bottom;
    mDebug->TransitionTime = 0.25f;
    mViews->debugScreen->Bind(*mDebug);
    mViews->screens[UI::Type::Debug] = mViews->debugScreen.get();
    mManager.Register(*mDebug);
}

// Creates the leaderboard screens once. A later call returns the existing ones and leaves its
// collaborators unused.
Leaderboards::Screens& DesktopUI::AddLeaderboardViews(Leaderboards::Collaborators collaborators) {
    if (!mLeaderboards)
        mLeaderboards = Leaderboards::AddLeaderboardViews(mWindow.ViewLayer(), mManager, mViews->tabWidget,
                                                          std::move(collaborators));
    return *mLeaderboards;
}

// Null when the view has no entry in the screen map, and also when its layout has no widget with
// that id.
UI::ElementEvents* DesktopUI::ControlEvents(UI::Type view, const std::string& id) {
    auto it = mViews->screens.find(view);
    return it == mViews->screens.end() ? nullptr : it->second->ControlEvents(id);
}

void DesktopUI::Start() {
    if (mStarted)
        return;
    // Set before the manager starts, so a call to Start from inside that start returns at once.
    mStarted = true;
    mManager.Start();
    SyncChrome();
}

UI::IDialogController& DesktopUI::Dialogs() {
    return mViews->dialogs;
}
UI::IForceUpgradeView& DesktopUI::ForceUpgrade() {
    return mViews->upgrade;
}
UI::TabBarWidget& DesktopUI::TabBar() {
    return mViews->tabWidget;
}

void DesktopUI::Update(float) {
    SyncChrome();
}

// Called every frame, so it returns early unless the top element has changed.
void DesktopUI::SyncChrome() {
    UI::UIElement* top = mManager.TopLevelUI;
    if (top == mShownTop)
        return;
    mShownTop = top;
    static const std::map<UI::Type, const char*> titles{{UI::Type::ChannelSelect, "Play"},
                                                        {UI::Type::Game, "Game"},
                                                        {UI::Type::Debug, "Debug"},
                                                        {UI::Type::Intro, "Welcome"},
                                                        {UI::Type::TutorialVideo, "Reminders"},
                                                        {UI::Type::FAQView, "FAQ"},
                                                        {UI::Type::Dialog, "Dialog"},
                                                        {UI::Type::LMLive, "Play from home"},
                                                        {UI::Type::ChannelConnect, "Room"}};
    // The title comes from the first source that has one: the leaderboards' own, then the table,
    // then the type's plain name. The FAQ view, for example, gets "FAQ" from the table. It follows
    // the current view, not the top element, so the title stays that of the view when something
    // else lies above it.
    if (mManager.CurrentView) {
        auto it = titles.find(mManager.CurrentView->ViewType);
        const char* own = mLeaderboards ? mLeaderboards->Title(mManager.CurrentView->ViewType) : nullptr;
        mWindow.SetTitle(mText.Text(own                  ? own
                                    : it != titles.end() ? it->second
                                                         : UI::ToString(mManager.CurrentView->ViewType)));
    }
    // Back needs somewhere to go and the view itself on top; with a dialog above the view the
    // button is hidden.
    mWindow.SetBackVisible(!mManager.History().empty() && top == mManager.CurrentView);
}

// Lists the names ShowScreen can take. The dialog is included without asking the manager, as
// ShowScreen makes a sample one; the tab bar is registered but is no screen.
std::vector<std::string> DesktopUI::ScreenNames() const {
    std::vector<std::string> names;
    for (UI::Type t : UI::AllTypes()) {
        if (t == UI::Type::Dialog || (mManager.Find(t) && t != UI::Type::TabBar))
            names.push_back(UI::ToString(t));
    }
    return names;
}

// Opens a screen by name and returns false for an unknown name, for a type that is not registered,
// and for the tab bar.
bool DesktopUI::ShowScreen(const std::string& name) {
    const auto type = UI::TypeFromName(name);
    if (!type)
        return false;
    if (*type == UI::Type::Dialog) {
        // A dialog needs a view beneath it, so the channel screen is selected first and a sample
        // with fixed texts is shown over it.
        mManager.Select(UI::Type::ChannelSelect);
        mViews->dialogs.DisplayDialog(
            "Environment Switch", "Environment switched to: Production.", [] {}, nullptr, "Confirm",
            "Cancel");
        return true;
    }
    UI::UIElement* element = mManager.Find(*type);
    if (!element || *type == UI::Type::TabBar)
        return false;
    // The name pop-up over the reminders screen, where a player without a name meets it.
    if (*type == UI::Type::Nickname && mManager.CurrentView == &mViews->intro)
        mViews->tutorial.UI::ViewV2::Enter();
    if (*type == UI::Type::Socials && mManager.Find(UI::Type::ChannelConnect))
        mManager.Select(UI::Type::ChannelConnect);  // where the app offers it, after a show
    // Shown as such, whatever their skip rules say.
    if (*type == UI::Type::Intro || *type == UI::Type::TutorialVideo)
        static_cast<UI::ViewV2*>(element)->UI::ViewV2::Enter();
    else
        mManager.Select(*element);
    return true;
}

// True once the leaderboards have nothing loading and no open element is still sliding. Without
// leaderboard views, only the sliding counts.
bool DesktopUI::Settled() {
    if (mLeaderboards && mLeaderboards->Loading())
        return false;
    for (UI::UIElement* e : mManager.OpenUIElements) {
        if (e->IsSliding())
            return false;
    }
    return true;
}

}  // namespace Lumaro::Desktop

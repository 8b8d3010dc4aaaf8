/*
 * Connects the joining views and the chat controller to GTK widgets loaded from resource layouts.
 * A widget's signal runs a stored closure, which calls a method of a view or of the chat; these
 * answer through the interfaces that the screen structs implement, and those set the widgets. One
 * object owns the services, the screens and the views, built in that order because each group uses
 * the one before it. It also registers the views with the view manager, in place of the channel
 * list found there.
 */
#include "desktop/joining/JoiningViews.h"

#include <adwaita.h>

#include <cstdio>
#include <vector>

#include "desktop/AnchorBox.h"
#include "desktop/DesktopWindow.h"
#include "desktop/input/PointerSwipe.h"

namespace Lumaro::Desktop {

namespace {

constexpr const char* RESOURCE_PREFIX = "/io/lumaro/app/";

// A screen's layout from the GResource in the view layer, and the handlers wired to its widgets.
class Screen {
public:
    // GTK ends the program if the resource is missing or malformed, so there is no failed state to
    // handle after this. The builder has to be ready before the surface, whose argument looks up
    // the root widget in it.
    Screen(GtkWidget* layer, const std::string& file)
        : mBuilder(gtk_builder_new_from_resource((std::string(RESOURCE_PREFIX) + file).c_str())),
          surface(layer, Widget("root")) {}
    // The closures' addresses are the signal data, so the handlers are found and removed by them.
    // This has to happen while the builder still holds its references, which keep the widgets
    // alive, and before the closures are freed with mWired.
    ~Screen() {
        for (auto& [widget, action] : mWired)
            g_signal_handlers_disconnect_by_data(widget, action.get());
        g_object_unref(mBuilder);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // The pointer is borrowed from the builder. An id that the layout lacks gives null, so the ids
    // used in this code must match the layout files.
    GtkWidget* Widget(const char* id) const { return GTK_WIDGET(gtk_builder_get_object(mBuilder, id)); }
    void Wire(const char* id, const char* signal, std::function<void()> action) {
        GtkWidget* w = Widget(id);
        // The closure sits on the heap because GTK keeps its raw address: the vector may move its
        // elements as it grows, but the closure stays in place.
        mWired.emplace_back(w, std::make_unique<std::function<void()>>(std::move(action)));
        // A swapped connection passes the closure as the first argument, and whatever else the
        // signal sends is ignored. This fits signals that expect no return value, such as clicked,
        // activate and toggled.
        g_signal_connect_swapped(w, signal, G_CALLBACK(+[](std::function<void()>* f) { (*f)(); }),
                                 mWired.back().second.get());
    }
    void SetLabel(const char* id, const std::string& text) {
        // Plain text: nothing a server or a player writes is read as markup.
        gtk_label_set_text(GTK_LABEL(Widget(id)), text.c_str());
    }
    std::string EntryText(const char* id) const { return gtk_editable_get_text(GTK_EDITABLE(Widget(id))); }

private:
    GtkBuilder* mBuilder;
    std::vector<std::pair<GtkWidget*, std::unique_ptr<std::function<void()>>>> mWired;

public:
    // Declared after mBuilder because members are initialised in the order of declaration, and
    // this one needs the builder's root widget.
    GtkElementSurface surface;
};

struct ChannelsScreen final : Screen, Joining::ChannelsView::IView {
    using Screen::Screen;
    void SetUserLine(const std::string& t) override { SetLabel("user_line", t); }
    void SetAvatarVisible(bool v) override { gtk_widget_set_visible(Widget("avatar"), v); }
    void SetScheduleText(const std::string& t) override {
        SetLabel("schedule", t);
        // A hidden widget takes no room in a GTK layout, so an empty schedule leaves no gap.
        gtk_widget_set_visible(Widget("schedule"), !t.empty());
    }
    void SetStatusText(const std::string& t) override { SetLabel("status", t); }
    void SetJoinEnabled(bool e) override { gtk_widget_set_sensitive(Widget("join"), e); }
};

struct RoomScreen final : Screen, Joining::ChannelConnectView::IView, Chat::ChatController::IView {
    RoomScreen(GtkWidget* layer, const std::string& file) : Screen(layer, file) {
        // The chat follows its newest line while the player has not scrolled up to read.
        mScroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(Widget("chat_scroll")));
        // Each change of the scroll position decides whether to go on following. The bottom is
        // upper minus page size, with one unit of tolerance: with upper 1000 and a page of 300, a
        // value of 699 or more follows and 650 does not.
        g_signal_connect_swapped(mScroll, "value-changed", G_CALLBACK(+[](RoomScreen* s) {
                                     s->mFollow = gtk_adjustment_get_value(s->mScroll) >=
                                                  gtk_adjustment_get_upper(s->mScroll) -
                                                      gtk_adjustment_get_page_size(s->mScroll) - 1;
                                 }),
                                 this);
        // A new line makes the content taller, which raises upper but leaves the value where it
        // was. mFollow still holds the answer from the last scroll, so the view moves to the new
        // bottom only if it stood at the old one: with a page of 300, upper going from 1000 to
        // 1040 moves the value to 740.
        g_signal_connect_swapped(mScroll, "notify::upper", G_CALLBACK(+[](RoomScreen* s) {
                                     if (s->mFollow)
                                         gtk_adjustment_set_value(
                                             s->mScroll, gtk_adjustment_get_upper(s->mScroll) -
                                                             gtk_adjustment_get_page_size(s->mScroll));
                                 }),
                                 this);
    }
    // These two handlers were not made by Wire, so the base destructor does not know them. They go
    // here, while the base's builder still keeps the scrolled window and its adjustment alive.
    ~RoomScreen() override { g_signal_handlers_disconnect_by_data(mScroll, this); }
    void SetNicknameText(const std::string& t) override { SetLabel("nickname", t); }
    void SetRoomText(const std::string& t) override { SetLabel("room", t); }
    void SetLeaderboardText(const std::string& t) override {
        SetLabel("leaderboard", t);
        gtk_widget_set_visible(Widget("leaderboard"), !t.empty());
    }
    // --- The chat panel
    void SetActive(bool active) override { gtk_widget_set_visible(Widget("chat"), active); }
    void SetInteractable(bool interactable) override {
        gtk_widget_set_sensitive(Widget("chat_compose"), interactable);
    }
    std::string InputText() const override { return EntryText("chat_input"); }
    void ClearInput() override { gtk_editable_set_text(GTK_EDITABLE(Widget("chat_input")), ""); }
    void AddMessage(const std::string& nickname, const std::string& text) override {
        GtkWidget* row = gtk_label_new(nullptr);
        const std::string line = nickname + ": " + text;
        gtk_label_set_text(GTK_LABEL(row), line.c_str());
        gtk_label_set_use_markup(GTK_LABEL(row), FALSE);
        gtk_label_set_wrap(GTK_LABEL(row), TRUE);
        gtk_label_set_xalign(GTK_LABEL(row), 0);
        gtk_label_set_selectable(GTK_LABEL(row), TRUE);
        gtk_widget_set_margin_start(row, 6);
        gtk_widget_set_margin_end(row, 6);
        gtk_list_box_append(GTK_LIST_BOX(Widget("chat_messages")), row);
        // Counts the rows in the list box, so it has to change together with every append and
        // removal.
        ++messages;
        // Keeps the latest messages only.
        if (messages > MAX_MESSAGES) {
            // Rows are appended, so index 0 is the oldest. The list box wrapped the label in a row
            // of its own, and removing that row takes the label with it. One goes for each one
            // added past the limit: the 201st message drops the first.
            gtk_list_box_remove(
                GTK_LIST_BOX(Widget("chat_messages")),
                GTK_WIDGET(gtk_list_box_get_row_at_index(GTK_LIST_BOX(Widget("chat_messages")), 0)));
            --messages;
        }
    }
    static constexpr int MAX_MESSAGES = 200;
    int messages = 0;
    GtkAdjustment* mScroll;  // owned by the scrolled window
    // Starts true so that the first messages scroll into view before the player has touched the
    // list.
    bool mFollow = true;
};

struct LiveScreen final : Screen, Joining::LMLiveView::IView, platform::IScanOverlay {
    LiveScreen(GtkWidget* layer, const std::string& file) : Screen(layer, file) {
        // A provider of its own lets the skip button's colour be replaced at run time without
        // reloading other styles. It applies to the whole display, one step above application
        // priority so that it wins over the application's styles.
        mCss = gtk_css_provider_new();
        gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(mCss),
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    }
    ~LiveScreen() override {
        // The display outlives this screen and holds its own reference to the provider, so
        // dropping ours alone would leave the rule in force.
        gtk_style_context_remove_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(mCss));
        g_object_unref(mCss);
    }
    void ShowPage(int page, const std::string& clip) override {
        GtkStack* stack = GTK_STACK(Widget("pages"));
        // The transition is set before the page changes because the stack uses the type in force
        // at the switch. With page 2 and clip "next" the stack slides left to the child "page2";
        // any clip other than "next" or "back" switches without movement. Page 4 turns the next
        // button off.
        gtk_stack_set_transition_type(stack, clip == "next"   ? GTK_STACK_TRANSITION_TYPE_SLIDE_LEFT
                                             : clip == "back" ? GTK_STACK_TRANSITION_TYPE_SLIDE_RIGHT
                                                              : GTK_STACK_TRANSITION_TYPE_NONE);
        gtk_stack_set_visible_child_name(stack, ("page" + std::to_string(page)).c_str());
        gtk_widget_set_sensitive(Widget("next"), page < 4);
    }
    void SetJoinCodeText(const std::string& t) override {
        gtk_editable_set_text(GTK_EDITABLE(Widget("join_code")), t.c_str());
    }
    std::string JoinCodeText() const override { return EntryText("join_code"); }
    void SetJoinEnabled(bool e) override { gtk_widget_set_sensitive(Widget("join"), e); }
    void SetSkipChecked(bool c) override {
        gtk_widget_set_opacity(Widget("skip_check"), c ? 1.0 : 0.0);
        // Setting the toggle emits "toggled" within the call when the state changes, and the
        // handler in Views would take that for a press by the player. The flag is up for just that
        // call. The check mark uses opacity instead of visibility, so its place in the layout is
        // kept.
        syncing = true;
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Widget("dont_show")), c);
        syncing = false;
    }
    void SetSkipColour(Joining::LMLiveView::Colour c) override {
        char css[160];
        std::snprintf(css, sizeof css, "button.lumaro-skip { color: rgba(%d, %d, %d, %.3f); }", c.r, c.g, c.b,
                      c.a / 255.0);
        // Loading replaces what the provider held before, so it carries one colour rule at a time.
        gtk_css_provider_load_from_data(mCss, css, -1);
    }
    void SetVisible(bool visible) override { gtk_widget_set_visible(Widget("camera_overlay"), visible); }

    GtkCssProvider* mCss;
    bool syncing = false;
};

class Views final : public JoiningViews {
public:
    Views(DesktopWindow& window, platform::FrameLoop& loop, UI::ViewManagerV2& manager,
          UI::IDialogController& dialogs, UI::TabBarWidget& tabBar, platform::IPreferences& preferences,
          JoiningServices s)
        : mServices(std::move(s)),
          mChannelsScreen(window.ViewLayer(), "joining_channels.ui"),
          mRoomScreen(window.ViewLayer(), "joining_connect.ui"),
          mLiveScreen(window.ViewLayer(), "joining_lmlive.ui"),
          mChannels(mChannelsScreen.surface, {mChannelsScreen, &tabBar, mServices.remoteConfigReceived,
                                              mServices.remoteConfig, mServices.join}),
          mChat(mRoomScreen, loop, mServices.wake),
          mRoom(mRoomScreen.surface, {mRoomScreen, &tabBar, mServices.nickname, mServices.nicknameChanged,
                                      mServices.room, mServices.disconnect, mServices.getSeasons,
                                      mServices.userRanking, &mChat, mServices.chatEnabled}),
          mRoomSwipe(mRoomScreen.Widget("summary"), loop, tabBar) {
        // Without a decoder the scanner stays null, and both the at-home view and Scanner()
        // receive that null. The view is made after it because it takes the pointer when it is
        // constructed.
        if (mServices.qrDecoder)
            mScanner = std::make_unique<Joining::QRScanner>(*mServices.qrDecoder, mLiveScreen);
        mLive = std::make_unique<Joining::LMLiveView>(
            mLiveScreen.surface, Joining::LMLiveView::Collaborators{mLiveScreen, preferences, dialogs,
                                                                    mServices.join, mScanner.get()});

        mChannelsScreen.Wire("play_at_home", "clicked", [this] { mChannels.PlayAtHomeButton(); });
        // The code is read when the player acts, not when the handler is wired. The button and
        // Return in the field share this path.
        mChannelsScreen.Wire("join", "clicked",
                             [this] { mChannels.JoinPressed(mChannelsScreen.EntryText("join_code")); });
        mChannelsScreen.Wire("join_code", "activate",
                             [this] { mChannels.JoinPressed(mChannelsScreen.EntryText("join_code")); });
        mRoomScreen.Wire("change_room", "clicked", [this] { mRoom.ChangePodButton(); });
        mRoomScreen.Wire("chat_input", "activate", [this] { mChat.ReadTextField(); });
        // A touch screen's keyboard may have no Return: the button sends as Return does.
        mRoomScreen.Wire("chat_send", "clicked", [this] { mChat.ReadTextField(); });
        mLiveScreen.Wire("next", "clicked", [this] { mLive->NextButton(); });
        mLiveScreen.Wire("back", "clicked", [this] { mLive->BackButton(); });
        mLiveScreen.Wire("join", "clicked", [this] { mLive->JoinButton(); });
        mLiveScreen.Wire("join_code", "activate", [this] { mLive->JoinButton(); });
        mLiveScreen.Wire("scan", "clicked", [this] { mLive->ScanQRButton(); });
        mLiveScreen.Wire("close_camera", "clicked", [this] { mLive->CloseCameraButton(); });
        // The signal comes from the player's press and from SetSkipChecked alike; only the first
        // may reach the view, or showing the state would count as changing it.
        mLiveScreen.Wire("dont_show", "toggled", [this] {
            if (!mLiveScreen.syncing)
                mLive->DontShowButton();
        });

        for (UI::ViewV2* v : std::initializer_list<UI::ViewV2*>{&mChannels, &mRoom, mLive.get()}) {
            v->AnimateDirection = UI::Direction::Right;
            v->TransitionTime = 0.25f;
            v->Widgets = {&tabBar};
        }
        // Takes back the tab bar that the loop above gave to this view as well, so it has to
        // follow the loop.
        mLive->Widgets = {};
        // The earlier channel list is looked up and dropped before the new views are registered,
        // so that the lookup cannot find one of them. Nothing is dropped when no such list was
        // registered.
        if (UI::UIElement* old = manager.Find(UI::Type::ChannelSelect))
            manager.Forget(*old);
        for (UI::UIElement* e : std::initializer_list<UI::UIElement*>{&mChannels, &mRoom, mLive.get()})
            manager.Register(*e);
    }

    Joining::ChannelsView& Channels() override { return mChannels; }
    Joining::ChannelConnectView& Room() override { return mRoom; }
    Joining::LMLiveView& Live() override { return *mLive; }
    Chat::ChatController& Chat() override { return mChat; }
    Joining::QRScanner* Scanner() override { return mScanner.get(); }
    // g_bytes_new copies the pixels, so the caller may reuse its buffer as soon as this returns.
    // It reads stride times height bytes, the padding of the last row included: 480 rows with a
    // stride of 1920 are 921600 bytes. The picture keeps the texture and the texture keeps the
    // bytes, so both local references are dropped.
    void ShowCameraFrame(const unsigned char* rgb, int width, int height, int stride) override {
        GBytes* bytes = g_bytes_new(rgb, static_cast<gsize>(stride) * height);
        GdkTexture* texture = gdk_memory_texture_new(width, height, GDK_MEMORY_R8G8B8, bytes, stride);
        gtk_picture_set_paintable(GTK_PICTURE(mLiveScreen.Widget("camera")), GDK_PAINTABLE(texture));
        g_object_unref(texture);
        g_bytes_unref(bytes);
    }

private:
    // The order of these members matters. The views take their collaborators from mServices and
    // draw on the screens, and mRoom is given the address of mChat, so each is declared after what
    // it uses. Destruction runs the other way, and the views go before their screens.
    JoiningServices mServices;
    ChannelsScreen mChannelsScreen;
    RoomScreen mRoomScreen;
    LiveScreen mLiveScreen;
    Joining::ChannelsView mChannels;
    Chat::ChatController mChat;
    Joining::ChannelConnectView mRoom;
    // A swipe across the room's summary goes to the neighbouring tab (not over the chat, where a
    // drag selects text).
    TabSwipe mRoomSwipe;
    std::unique_ptr<Joining::QRScanner> mScanner;
    std::unique_ptr<Joining::LMLiveView> mLive;
};

}  // namespace

// The manager is given references to views inside the returned object, so the caller has to keep
// that object for as long as the manager may use them.
std::unique_ptr<JoiningViews> RegisterJoiningViews(DesktopWindow& window, platform::FrameLoop& loop,
                                                   UI::ViewManagerV2& manager, UI::IDialogController& dialogs,
                                                   UI::TabBarWidget& tabBar,
                                                   platform::IPreferences& preferences,
                                                   JoiningServices services) {
    return std::make_unique<Views>(window, loop, manager, dialogs, tabBar, preferences, std::move(services));
}

}  // namespace Lumaro::Desktop

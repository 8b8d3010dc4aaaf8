/*
 * Draws the leaderboard selection screen and three boards with GTK widgets, and connects them to
 * the portable views that hold the logic. A button press runs a closure that calls a view; the
 * view answers through its interface, and the screen struct puts the data into labels or into a
 * RowList, which makes row widgets in batches as the list is scrolled. All screens share one cache
 * of decoded avatars. ScreensImpl owns everything, registers the views with the manager, and lets
 * callers read back what the widgets show.
 */
#include "desktop/leaderboards/LeaderboardViews.h"

#include <adwaita.h>

#include <algorithm>
#include <map>

#include "desktop/AnchorBox.h"
#include "ui/ScrollDetector.h"

namespace Lumaro::Desktop::Leaderboards {

namespace {

namespace LB = Leaderboard;

constexpr const char* RESOURCE_PREFIX = "/io/lumaro/app/leaderboards/";
// Rows made at once: a screen and a half of them; the next batch when the list is scrolled past
// BATCH_THRESHOLD of its length.
constexpr size_t ROW_BATCH = 40;
// Compared with the scroll position as a fraction of its range, where 0 is the top and 1 the
// bottom.
constexpr float BATCH_THRESHOLD = 0.8f;

// Without a display it returns before setting the flag, so a later call can still load the styles.
// After one success further calls do nothing.
void LoadStyleOnce() {
    static bool loaded = false;
    GdkDisplay* display = gdk_display_get_default();
    if (loaded || !display)
        return;
    loaded = true;
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_resource(css, (std::string(RESOURCE_PREFIX) + "leaderboards.css").c_str());
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The display keeps its own reference, so the styles stay in force after this one is dropped.
    g_object_unref(css);
}

class Layout {
public:
    // GTK ends the program when the resource is missing or malformed, so a constructed Layout has
    // a valid builder.
    explicit Layout(const char* file)
        : mBuilder(gtk_builder_new_from_resource((std::string(RESOURCE_PREFIX) + file).c_str())) {}
    ~Layout() { g_object_unref(mBuilder); }
    // The builder reference is released once in the destructor, so a copy would release it twice.
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;
    // Borrowed from the builder and null for an unknown id; it must not be used once the Layout is
    // gone, unless something else holds the widget.
    GtkWidget* Widget(const char* id) const { return GTK_WIDGET(gtk_builder_get_object(mBuilder, id)); }
    GtkWidget* Root() const { return Widget("root"); }

private:
    GtkBuilder* mBuilder;
};

// Button and signal handlers that are disconnected with their owner.
class Wiring {
public:
    // No reference is held on the objects, so each of them must still be alive at this point.
    // Owners therefore declare their Wiring after the layout that keeps the widgets.
    ~Wiring() {
        for (auto& [object, action] : mActions)
            g_signal_handlers_disconnect_by_data(object, action.get());
    }
    void Connect(gpointer object, const char* signal, std::function<void()> action) {
        // The heap keeps the closure at one address while the vector grows. That address is both
        // the signal's data and the key by which the destructor finds the handler.
        mActions.emplace_back(object, std::make_unique<std::function<void()>>(std::move(action)));
        g_signal_connect_swapped(object, signal, G_CALLBACK(+[](std::function<void()>* f) { (*f)(); }),
                                 mActions.back().second.get());
    }

private:
    std::vector<std::pair<gpointer, std::unique_ptr<std::function<void()>>>> mActions;
};

void SetAccessibleLabel(GtkWidget* widget, const std::string& text) {
    // The property list is variadic and ends with -1; leaving that out would make GTK read past
    // the arguments.
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(), -1);
}

void SetLabel(GtkWidget* label, const std::string& text) {
    gtk_label_set_text(GTK_LABEL(label), text.c_str());
    // Keeps what a screen reader says equal to the text on the screen, so changes to these labels
    // should go through here.
    SetAccessibleLabel(label, text);
}

// Avatar pictures decoded once each; entries of one answer share their picture.
class Textures {
public:
    ~Textures() {
        for (auto& [image, entry] : mTextures) {
            // Bytes that could not be decoded left a null texture in the map.
            if (entry.second)
                g_object_unref(entry.second);
        }
    }
    // Null when the bytes are not a picture GDK reads.
    GdkPaintable* Get(const Client::ImageHandle& image) {
        // No picture and a picture without bytes give the same null, and neither gets an entry in
        // the map.
        if (!image || image->Bytes.empty())
            return nullptr;
        auto it = mTextures.find(image.get());
        if (it == mTextures.end()) {
            GBytes* bytes = g_bytes_new(image->Bytes.data(), image->Bytes.size());
            GdkTexture* texture = gdk_texture_new_from_bytes(bytes, nullptr);
            g_bytes_unref(bytes);
            // The key is the image's address. The entry keeps the handle beside the texture so
            // that the address is not taken by another image while it serves as a key. A failed
            // decoding is stored as null too, so the same bytes are not tried again on every fill.
            it = mTextures.emplace(image.get(), std::make_pair(image, texture)).first;
        }
        // Borrowed: the map keeps the reference until the Textures object ends.
        return it->second.second ? GDK_PAINTABLE(it->second.second) : nullptr;
    }

private:
    std::map<const Client::Image*, std::pair<Client::ImageHandle, GdkTexture*>> mTextures;
};

// An element drawn by a widget inside another view's layout: shown and hidden with it.
class EmbeddedSurface final : public UI::IElementSurface {
public:
    explicit EmbeddedSurface(GtkWidget* widget) : mWidget(widget) {}
    void SetVisible(bool visible) override { gtk_widget_set_visible(mWidget, visible); }
    bool IsVisible() const override { return gtk_widget_get_visible(mWidget); }
    // Only remembered for Anchors(), since the position of the widget is decided by the layout
    // around it.
    void SetAnchors(const UI::AnchorRect& anchors) override { mAnchors = anchors; }
    UI::AnchorRect Anchors() const override { return mAnchors; }
    void SetInteractable(bool interactable, bool) override {
        gtk_widget_set_sensitive(mWidget, interactable);
    }
    // There is no animation here, so both callbacks run before this returns, started first. A
    // caller must be ready for completed to arrive inside its own call.
    void PlayAnimation(const std::string&, std::function<void()> started,
                       std::function<void()> completed) override {
        if (started)
            started();
        if (completed)
            completed();
    }

private:
    GtkWidget* mWidget;
    UI::AnchorRect mAnchors;
};

// A board's list: rows of avatar, nickname, rank, answers and points, made on demand and kept
// for the next page. The rows beyond the made batches are held as data and made when the list is
// scrolled near its end.
class RowList {
public:
    enum class Style { Plain, Premium, Free };
    struct Data {
        std::string nickname, rank, answers, points;
        Client::ImageHandle sprite;  // null: the row keeps its picture
        Style style = Style::Plain;
        // Entries added only to reach a higher index keep this default; Show turns it on for the
        // entry it stores.
        bool visible = false;
    };

    // The list widget and the scroller are borrowed from the board's layout, and the texture cache
    // from the owner of all screens, so each of them has to outlive this object.
    RowList(GtkWidget* list, GtkWidget* scroller, Textures& textures)
        : mList(list),
          mAdjustment(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller))),
          mTextures(textures) {
        mDetector.mThreshold = BATCH_THRESHOLD;
        mDetector.mEventLockout = 0.1f;
        mMore = mDetector.OnThresholdReached.Subscribe([this] { MakeMore(); });
        // Scroll changes go to the detector, which reports back through mMore and so leads to
        // MakeMore.
        mWiring.Connect(mAdjustment, "value-changed", [this] { Scrolled(); });
    }

    void Show(size_t index, Data data) {
        // Storage only grows. A shorter page hides its surplus entries through SetVisible instead
        // of removing them.
        if (mData.size() <= index)
            mData.resize(index + 1);
        const bool keepSprite = !data.sprite;
        // The earlier picture has to be taken over before the move below replaces the entry that
        // holds it.
        if (keepSprite)
            data.sprite = mData[index].sprite;
        data.visible = true;
        mData[index] = std::move(data);
        // An entry inside the current limit, or one whose widget already exists, is drawn now; a
        // later one waits as data. At the starting limit of 40, index 39 gets its widget at once
        // and index 60 waits for MakeMore.
        if (index < std::max(mLimit, mRows.size()))
            Fill(index);
    }
    void SetVisible(size_t index, bool visible) {
        // The flag is stored even when the row has no widget yet, because Fill applies it once the
        // row is made. An existing widget follows at once, and a row within the limit that is to
        // be seen is made here. An index with no data cannot be shown.
        if (index < mData.size())
            mData[index].visible = visible;
        if (index < mRows.size())
            gtk_widget_set_visible(mRows[index].row, visible && index < mData.size());
        else if (visible && index < mData.size() && index < mLimit)
            Fill(index);
    }
    // The next batch of rows.
    void MakeMore() {
        // Stops the limit from running ahead when all the data is already within it.
        if (mLimit >= mData.size())
            return;
        // With 100 entries the limit goes from 40 to 80 and rows 40 to 79 are made; the next call
        // raises it to 120, and the end is cut to 100. The loop begins at the first row without a
        // widget, so finished rows are left alone.
        mLimit += ROW_BATCH;
        const size_t end = std::min(mData.size(), mLimit);
        for (size_t i = mRows.size(); i < end; ++i)
            Fill(i);
    }
    void ScrollToTop() { gtk_adjustment_set_value(mAdjustment, 0); }

    // Reads the widgets and not the stored data, so it returns what is on the screen, from top to
    // bottom. Hidden rows and those still waiting for their batch are left out.
    std::vector<ShownRow> Read() const {
        std::vector<ShownRow> rows;
        for (const Row& r : mRows) {
            if (!gtk_widget_get_visible(r.row))
                continue;
            ShownRow s;
            s.nickname = adw_preferences_row_get_title(ADW_PREFERENCES_ROW(r.row));
            // The subtitle may be null, which a std::string cannot be made from.
            const char* subtitle = adw_action_row_get_subtitle(ADW_ACTION_ROW(r.row));
            s.answers = subtitle ? subtitle : "";
            s.rank = gtk_label_get_text(GTK_LABEL(r.rank));
            s.points = gtk_label_get_text(GTK_LABEL(r.points));
            s.premium = gtk_widget_has_css_class(r.row, "lumaro-premium");
            rows.push_back(std::move(s));
        }
        return rows;
    }
    size_t Made() const { return mRows.size(); }

private:
    struct Row {
        GtkWidget* row;
        GtkWidget* rank;
        GtkWidget* avatar;
        GtkWidget* points;
    };

    void Scrolled() {
        // The distance the list can travel. It is zero when all rows fit, and the position then
        // counts as 0 instead of dividing by zero. With upper 2000 and a page of 500 it is 1500,
        // so a value of 1200 gives 0.8, the threshold.
        const double range =
            gtk_adjustment_get_upper(mAdjustment) - gtk_adjustment_get_page_size(mAdjustment);
        const float y = range > 0 ? static_cast<float>(gtk_adjustment_get_value(mAdjustment) / range) : 0.0f;
        const int64_t now = g_get_monotonic_time();
        // The clock counts microseconds and the detector is given seconds. The first scroll has no
        // earlier time to compare with, which the 0 in mLastScroll marks, and so passes 0.
        const float dt = mLastScroll ? static_cast<float>(now - mLastScroll) / 1e6f : 0.0f;
        mLastScroll = now;
        mDetector.OnScrollChanged(0, y, dt);
    }

    // Brings one row widget in line with its data, first making any rows still missing up to it.
    // Because rows are appended one by one, the index in mRows is also the position in the list
    // box.
    void Fill(size_t index) {
        while (mRows.size() <= index)
            mRows.push_back(MakeRow());
        const Row& r = mRows[index];
        if (index >= mData.size()) {
            gtk_widget_set_visible(r.row, FALSE);
            return;
        }
        const Data& d = mData[index];
        adw_preferences_row_set_title(ADW_PREFERENCES_ROW(r.row), d.nickname.c_str());
        adw_action_row_set_subtitle(ADW_ACTION_ROW(r.row), d.answers.c_str());
        gtk_label_set_text(GTK_LABEL(r.rank), d.rank.c_str());
        // Boards without ranks pass an empty text, and hiding the label keeps it from taking room
        // before the avatar.
        gtk_widget_set_visible(r.rank, !d.rank.empty());
        gtk_label_set_text(GTK_LABEL(r.points), d.points.c_str());
        adw_avatar_set_text(ADW_AVATAR(r.avatar), d.nickname.c_str());
        // Without a picture the avatar shows initials drawn from the nickname set just above.
        adw_avatar_set_custom_image(ADW_AVATAR(r.avatar), mTextures.Get(d.sprite));
        // Rows are reused from page to page, so the classes of the last entry are cleared first;
        // otherwise a premium row would keep its look under a plain player.
        gtk_widget_set_css_classes(r.row, nullptr);
        gtk_widget_add_css_class(r.row, "lumaro-row");
        if (d.style == Style::Premium)
            gtk_widget_add_css_class(r.row, "lumaro-premium");
        else if (d.style == Style::Free)
            gtk_widget_add_css_class(r.row, "lumaro-free");
        // Joins the parts that are present, so a screen reader does not pause on empty ones:
        // nickname Ana, rank 3, no answers and 120 points are spoken as "Ana, 3, 120".
        std::string spoken = d.nickname;
        for (const std::string* part : {&d.rank, &d.answers, &d.points}) {
            if (!part->empty())
                spoken += ", " + *part;
        }
        SetAccessibleLabel(r.row, spoken);
        // Applies a hide or show that was stored before the row had a widget.
        gtk_widget_set_visible(r.row, d.visible);
    }

    // Makes an empty row and appends it to the list box, which then holds the widgets; the
    // returned pointers are borrowed. The texts come later, in Fill.
    Row MakeRow() {
        Row r;
        r.row = adw_action_row_new();
        // Nicknames are the players' own text, never markup.
        adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(r.row), FALSE);
        gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(r.row), FALSE);
        // The row does nothing when activated, but it can still take the focus, so it can be
        // reached from the keyboard and read aloud.
        gtk_widget_set_focusable(r.row, TRUE);
        r.rank = gtk_label_new("");
        gtk_widget_add_css_class(r.rank, "lumaro-row-rank");
        r.avatar = adw_avatar_new(40, "", TRUE);
        // Each prefix goes before the ones added earlier: the rank, then the avatar.
        adw_action_row_add_prefix(ADW_ACTION_ROW(r.row), r.avatar);
        adw_action_row_add_prefix(ADW_ACTION_ROW(r.row), r.rank);
        r.points = gtk_label_new("");
        gtk_widget_add_css_class(r.points, "lumaro-row-points");
        adw_action_row_add_suffix(ADW_ACTION_ROW(r.row), r.points);
        gtk_list_box_append(GTK_LIST_BOX(mList), r.row);
        return r;
    }

    GtkWidget* mList;
    GtkAdjustment* mAdjustment;
    Textures& mTextures;
    std::vector<Data> mData;
    std::vector<Row> mRows;
    // How many entries may have widgets for now. It rises by a batch and is not lowered again, so
    // a later page draws at once as many rows as the player had already reached.
    size_t mLimit = ROW_BATCH;
    UI::ScrollDetector mDetector;
    Subscription mMore;
    int64_t mLastScroll = 0;
    // Declared last and so destroyed first: the scroll handler is gone before the detector and the
    // data it uses.
    Wiring mWiring;
};

// A board: the header with the older and newer buttons, the spinner and the list.
struct BoardScreen {
    // The layout is the first member because the surface and the row list look up their widgets in
    // it while they are being constructed.
    BoardScreen(GtkWidget* layer, const char* file, Textures& textures)
        : layout(file),
          surface(layer, layout.Root()),
          rows(layout.Widget("list"), layout.Widget("scroller"), textures) {}
    void SetSpinner(bool visible) {
        gtk_widget_set_visible(layout.Widget("spinner"), visible);
        gtk_spinner_set_spinning(GTK_SPINNER(layout.Widget("spinner")), visible);
    }
    // Reads the spinner's own flag, which does not depend on whether the screen around it is
    // shown. Loading() relies on this.
    bool Spinning() const { return gtk_widget_get_visible(layout.Widget("spinner")); }
    void SetTitle(const std::string& text) {
        // A new title means another page, which starts at the top; the same title again keeps the
        // player's place. The comparison has to come before the label is overwritten.
        if (text != gtk_label_get_text(GTK_LABEL(layout.Widget("title"))))
            rows.ScrollToTop();
        SetLabel(layout.Widget("title"), text);
    }
    void SetSubtitle(const std::string& text) {
        SetLabel(layout.Widget("subtitle"), text);
        gtk_widget_set_visible(layout.Widget("subtitle"), !text.empty());
    }
    void SetButtons(bool older, bool newer) {
        gtk_widget_set_sensitive(layout.Widget("older"), older);
        gtk_widget_set_sensitive(layout.Widget("newer"), newer);
    }
    // Each call adds handlers and replaces none, so it is called once for a board; a second call
    // would make one click act twice.
    void Bind(std::function<void()> older, std::function<void()> newer) {
        wiring.Connect(layout.Widget("older"), "clicked", std::move(older));
        wiring.Connect(layout.Widget("newer"), "clicked", std::move(newer));
    }

    Layout layout;
    GtkElementSurface surface;
    RowList rows;
    // Destroyed before the layout, so the buttons still exist when their handlers are
    // disconnected.
    Wiring wiring;
};

struct HallOfFameScreen final : BoardScreen, LB::HallOfFameView::IView {
    using BoardScreen::BoardScreen;
    void SetSpinnerVisible(bool visible) override { SetSpinner(visible); }
    void SetDateText(const std::string& text) override { SetTitle(text); }
    void SetSeasonText(const std::string& text) override { SetSubtitle(text); }
    void ShowRow(size_t index, const LB::HallOfFameView::WinnerRow& row) override {
        // The view tells the two kinds of winner apart by background colour alone: its blue
        // becomes the premium style and any other colour the free one. The empty texts stand for
        // rank and answers, which this board does not have.
        rows.Show(index, {row.nickname, "", "", row.points, row.sprite,
                          row.background == LB::HallOfFameView::BlueColor ? RowList::Style::Premium
                                                                          : RowList::Style::Free});
    }
    // The entry keeps its data and picture and is only hidden, so a later ShowRow without a sprite
    // brings the old picture back.
    void HideRow(size_t index) override { rows.SetVisible(index, false); }
    void SetButtons(bool older, bool newer) override { BoardScreen::SetButtons(older, newer); }
};

struct SeasonalScreen final : BoardScreen, LB::SeasonalLeaderboardView::IView {
    using BoardScreen::BoardScreen;
    void SetSpinnerVisible(bool visible) override { SetSpinner(visible); }
    void SetSeasonText(const std::string& text) override { SetTitle(text); }
    void ShowRow(size_t index, const LB::SeasonalLeaderboardView::PlayerRow& row) override {
        // The style is left at its default, Plain. The empty text is the answers field, which
        // comes between rank and points in RowList::Data.
        rows.Show(index, {row.nickname, row.rank, "", row.points, row.sprite});
    }
    void SetRowVisible(size_t index, bool visible) override { rows.SetVisible(index, visible); }
    void SetButtons(bool previous, bool next) override { BoardScreen::SetButtons(previous, next); }
};

struct WeeklyScreen final : BoardScreen, LB::WeeklyChallengeView::IView {
    using BoardScreen::BoardScreen;
    void SetSpinnerVisible(bool visible) override { SetSpinner(visible); }
    void SetHeaderTitle(const std::string& text) override { SetTitle(text); }
    void ShowRow(size_t index, const LB::WeeklyChallengeView::PlayerRow& row) override {
        // The answers appear as the row's subtitle, and the empty rank hides its label.
        rows.Show(index, {row.nickname, "", row.answers, row.points, row.sprite});
    }
    void HideRow(size_t index) override { rows.SetVisible(index, false); }
    void SetButtons(bool older, bool newer) override { BoardScreen::SetButtons(older, newer); }
};

// The selection view with the player's rank card in it.
struct SelectScreen final : LB::UserRanking::IView {
    SelectScreen(GtkWidget* layer, Textures& textures)
        : layout("leaderboard_select.ui"),
          surface(layer, layout.Root()),
          rankingSurface(layout.Widget("ranking")),
          mTextures(textures) {}
    void SetNickname(const std::string& text) override {
        // The nickname marks the start of a request and SetRankVisible its end, whether or not
        // there is a rank to show. Loading() reports the time between them, so a change to the
        // order of these calls would change what it says.
        pending = true;
        SetLabel(layout.Widget("nickname"), text);
        gtk_widget_set_visible(layout.Widget("nickname"), !text.empty());
        adw_avatar_set_text(ADW_AVATAR(layout.Widget("avatar")), text.c_str());
    }
    void SetAvatar(const Client::ImageHandle& sprite) override {
        adw_avatar_set_custom_image(ADW_AVATAR(layout.Widget("avatar")), mTextures.Get(sprite));
    }
    void SetRankVisible(bool visible) override {
        pending = false;
        gtk_widget_set_visible(layout.Widget("rank"), visible);
        gtk_widget_set_visible(layout.Widget("score"), visible);
    }
    void SetRankText(const std::string& text) override { SetLabel(layout.Widget("rank"), text); }
    void SetScoreText(const std::string& text) override { SetLabel(layout.Widget("score"), text); }
    void SetHeader(const std::string& text) { SetLabel(layout.Widget("header"), text); }

    std::string Text(const char* id) const {
        GtkWidget* w = layout.Widget(id);
        // A hidden label may still hold the text of an earlier answer, so it counts as empty.
        return gtk_widget_get_visible(w) ? gtk_label_get_text(GTK_LABEL(w)) : "";
    }

    Layout layout;
    GtkElementSurface surface;
    // Stands for the card inside this layout, so the ranking can be shown and hidden apart from
    // the selection view around it.
    EmbeddedSurface rankingSurface;
    Wiring wiring;
    bool pending = false;  // a rank asked for and not answered yet

private:
    Textures& mTextures;
};

class ScreensImpl final : public Screens {
public:
    // Builds the screens before the views that draw on them, then connects the buttons and
    // registers the views. The closures capture this object, so it must stay at one address, and
    // it is held through a pointer.
    ScreensImpl(GtkWidget* layer, UI::ViewManagerV2& manager, UI::TabBarWidget& tabBar, Collaborators c)
        : mManager(manager),
          mSelectScreen(layer, mTextures),
          mHallScreen(layer, "hall_of_fame.ui", mTextures),
          mSeasonalScreen(layer, "seasonal.ui", mTextures),
          mWeeklyScreen(layer, "weekly.ui", mTextures),
          mRanking(mSelectScreen.rankingSurface,
                   LB::UserRanking::Collaborators{mSelectScreen, c.service, c.users, c.avatarId, c.avatars}),
          mSelect(mSelectScreen.surface, mRanking, Chrome(tabBar, true)),
          mHall(mHallScreen.surface, mHallScreen, c.service, c.clock, Chrome(tabBar, false)),
          mSeasonal(mSeasonalScreen.surface, mSeasonalScreen, c.service, Chrome(tabBar, false)),
          mWeekly(mWeeklyScreen.surface, mWeeklyScreen, c.service, c.clock, Chrome(tabBar, false)) {
        mSelectScreen.wiring.Connect(mSelectScreen.layout.Widget("hall_of_fame"), "clicked",
                                     [this] { mSelect.HallOfFameButton(); });
        mSelectScreen.wiring.Connect(mSelectScreen.layout.Widget("seasonal"), "clicked",
                                     [this] { mSelect.SeasonalButton(); });
        mSelectScreen.wiring.Connect(mSelectScreen.layout.Widget("weekly"), "clicked",
                                     [this] { mSelect.WeeklyButton(); });
        // Left goes to the older page and right to the newer one, in the order in which Bind takes
        // its two closures.
        mHallScreen.Bind([this] { mHall.ButtonLeft(); }, [this] { mHall.ButtonRight(); });
        mSeasonalScreen.Bind([this] { mSeasonal.SeasonLeft(); }, [this] { mSeasonal.SeasonRight(); });
        mWeeklyScreen.Bind([this] { mWeekly.WeeksLeft(); }, [this] { mWeekly.WeeksRight(); });
        for (UI::ViewV2* v : std::initializer_list<UI::ViewV2*>{&mSelect, &mHall, &mSeasonal, &mWeekly}) {
            v->AnimateDirection = UI::Direction::Right;
            v->TransitionTime = 0.25f;
            v->Widgets = {&tabBar};
            manager.Register(*v);
        }
        // From here on the leaderboard tab leads to the selection screen, from which the boards
        // are opened.
        tabBar.TabViews[UI::Tab::Leaderboard] = UI::Type::LeaderboardSelect;
    }

    bool Loading() const override {
        // Only the view now on the screen counts: a board still fetching behind another view does
        // not make this true, nor does a view from elsewhere in the program.
        const UI::ViewV2* current = mManager.CurrentView;
        if (current == &mSelect)
            return mSelectScreen.pending;
        if (current == &mHall)
            return mHallScreen.Spinning();
        if (current == &mSeasonal)
            return mSeasonalScreen.Spinning();
        if (current == &mWeekly)
            return mWeeklyScreen.Spinning();
        return false;
    }
    const char* Title(UI::Type type) const override {
        switch (type) {
            case UI::Type::LeaderboardSelect:
                return "Leaderboard";
            case UI::Type::HallOfFame:
                return "Hall of fame";
            case UI::Type::SeasonalLeaderboard:
                return "Seasonal leaderboard";
            case UI::Type::WeeklyChallenge:
                return "Weekly challenge";
            default:
                // Null tells the caller that the type is not one of these screens.
                return nullptr;
        }
    }
    LB::LeaderboardSelectView& Select() override { return mSelect; }
    LB::HallOfFameView& HallOfFame() override { return mHall; }
    LB::SeasonalLeaderboardView& Seasonal() override { return mSeasonal; }
    LB::WeeklyChallengeView& Weekly() override { return mWeekly; }
    LB::UserRanking& Ranking() override { return mRanking; }

    std::vector<ShownRow> Rows(UI::Type board) const override {
        const BoardScreen* screen = Board(board);
        // The selection screen is not a board, so it gives an empty list, as an unknown type does.
        return screen ? screen->rows.Read() : std::vector<ShownRow>{};
    }
    ShownRow RankingTexts() const override {
        // The answers field stays empty because the card has no such text. Hidden labels come back
        // empty too.
        ShownRow r;
        r.nickname = mSelectScreen.Text("nickname");
        r.rank = mSelectScreen.Text("rank");
        r.points = mSelectScreen.Text("score");
        return r;
    }
    std::string HeaderText(UI::Type board) const override {
        const BoardScreen* screen = Board(board);
        return screen ? gtk_label_get_text(GTK_LABEL(screen->layout.Widget("title"))) : "";
    }
    GtkWidget* Root(UI::Type type) const override {
        // Handled apart because the selection screen is not a BoardScreen and Board() returns null
        // for it.
        if (type == UI::Type::LeaderboardSelect)
            return mSelectScreen.layout.Root();
        const BoardScreen* screen = Board(type);
        return screen ? screen->layout.Root() : nullptr;
    }

private:
    UI::ScreenChrome Chrome(UI::TabBarWidget& tabBar, bool header) {
        UI::ScreenChrome chrome;
        chrome.tabBar = &tabBar;
        // Only the selection screen has a header that is set from outside; the boards write their
        // own titles. The closure runs later and reaches mSelectScreen through this object.
        if (header)
            chrome.setDynamicText = [this](const std::string& text) { mSelectScreen.SetHeader(text); };
        return chrome;
    }
    // The single place that maps a type to its board. Callers have to handle the null it returns
    // for other types.
    const BoardScreen* Board(UI::Type type) const {
        switch (type) {
            case UI::Type::HallOfFame:
                return &mHallScreen;
            case UI::Type::SeasonalLeaderboard:
                return &mSeasonalScreen;
            case UI::Type::WeeklyChallenge:
                return &mWeeklyScreen;
            default:
                return nullptr;
        }
    }

    UI::ViewManagerV2& mManager;
    // Declared before the screens because they keep references to it, and so destroyed after them.
    Textures mTextures;
    SelectScreen mSelectScreen;
    HallOfFameScreen mHallScreen;
    SeasonalScreen mSeasonalScreen;
    WeeklyScreen mWeeklyScreen;
    // Declared after its screen and before mSelect, which is given a reference to it.
    LB::UserRanking mRanking;
    LB::LeaderboardSelectView mSelect;
    LB::HallOfFameView mHall;
    LB::SeasonalLeaderboardView mSeasonal;
    LB::WeeklyChallengeView mWeekly;
};

}  // namespace

// Loads the styles before any widget is made. The manager gets references to views inside the
// returned object, so the caller keeps that object for as long as the manager may use them.
std::unique_ptr<Screens> AddLeaderboardViews(GtkWidget* viewLayer, UI::ViewManagerV2& manager,
                                             UI::TabBarWidget& tabBar, Collaborators collaborators) {
    LoadStyleOnce();
    return std::make_unique<ScreensImpl>(viewLayer, manager, tabBar, std::move(collaborators));
}

}  // namespace Lumaro::Desktop::Leaderboards

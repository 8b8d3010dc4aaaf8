/*
 * Turns drags on a widget into tab changes. GTK's drag signals queue presses and releases and keep
 * moves in a live state; Update, run by the frame loop, passes on one state at a time for the
 * swipe detector. A detected swipe steps to the neighbouring tab and clicks it on the tab bar.
 * Frames are requested at a press or release and let go once the release has been read.
 */
#include "desktop/input/PointerSwipe.h"

#include <algorithm>
#include <iterator>

namespace Lumaro::Desktop {

using Client::GameHost::Vector2;

PointerSource::PointerSource(GtkWidget* widget, platform::FrameLoop& loop)
    : mWidget(GTK_WIDGET(g_object_ref(widget))), mDrag(gtk_gesture_drag_new()), mLoop(loop) {
    // Seen before the controls inside take the press, and never claimed: a swipe that starts on
    // a button leaves the button working.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(mDrag), GTK_PHASE_CAPTURE);
    g_signal_connect(mDrag, "drag-begin", G_CALLBACK(OnBegin), this);
    g_signal_connect(mDrag, "drag-update", G_CALLBACK(OnUpdate), this);
    g_signal_connect(mDrag, "drag-end", G_CALLBACK(OnEnd), this);
    // The widget owns the controller from here on; a reference of ours outlives it.
    g_object_ref(mDrag);
    gtk_widget_add_controller(mWidget, GTK_EVENT_CONTROLLER(mDrag));
    mLoop.Add(this);
}

PointerSource::~PointerSource() {
    mLoop.Remove(this);
    g_signal_handlers_disconnect_by_data(mDrag, this);
    gtk_widget_remove_controller(mWidget, GTK_EVENT_CONTROLLER(mDrag));
    g_object_unref(mDrag);
    g_object_unref(mWidget);
}

Vector2 PointerSource::At(double x, double y) const {
    // GTK counts y down from the top, while this counts up from the bottom: in a widget 600 high,
    // 100 becomes 500.
    return {static_cast<float>(x), static_cast<float>(gtk_widget_get_height(mWidget) - y)};
}

void PointerSource::Changed(State state) {
    mLive = state;
    // Queued so that a press and release falling between two frames are still read as two separate
    // states.
    mPending.push_back(state);
    if (!mFrames.Active())
        mFrames = mLoop.RequestFrames();
}

void PointerSource::OnBegin(GtkGestureDrag*, double x, double y, PointerSource* self) {
    self->mStartX = x;
    self->mStartY = y;
    self->Changed({true, self->At(x, y)});
}

void PointerSource::OnUpdate(GtkGestureDrag*, double dx, double dy, PointerSource* self) {
    // Moves overwrite the live state without queueing, so several within one frame leave only the
    // last position.
    self->mLive.at = self->At(self->mStartX + dx, self->mStartY + dy);
}

void PointerSource::OnEnd(GtkGestureDrag*, double dx, double dy, PointerSource* self) {
    self->Changed({false, self->At(self->mStartX + dx, self->mStartY + dy)});
}

void PointerSource::Update(float) {
    if (!mPending.empty()) {
        mCurrent = mPending.front();
        mPending.pop_front();
        return;
    }
    mCurrent = mLive;
    if (!mCurrent.pressed)
        mFrames.Release();
}

UI::Tab NeighbourTab(UI::Tab from, int step) {
    // As the desktop's tab bar lays them out (DesktopUI).
    constexpr UI::Tab order[] = {UI::Tab::MyStuff, UI::Tab::Play, UI::Tab::Leaderboard, UI::Tab::Profile};
    const auto at = std::find(std::begin(order), std::end(order), from);
    if (at == std::end(order))
        return from;
    // The ends hold and do not wrap: Profile has index 3, so a step of +1 gives 4, which is
    // clamped back to 3.
    const auto index = std::clamp<std::ptrdiff_t>((at - std::begin(order)) + step, 0, std::size(order) - 1);
    return order[index];
}

TabSwipe::TabSwipe(GtkWidget* widget, platform::FrameLoop& loop, UI::TabBarWidget& tabBar)
    : mLoop(loop), mPointer(widget, loop), mSwipe(mPointer) {
    mLoop.Add(&mSwipe);
    // The tab bar is held by reference and must outlive the subscriptions. At either end the tab
    // is unchanged and nothing is clicked.
    auto go = [&tabBar](int step) {
        const UI::Tab to = NeighbourTab(tabBar.SelectedTab(), step);
        if (to != tabBar.SelectedTab())
            tabBar.TabButtonClicked(to);
    };
    mRight = mSwipe.swipeRightEvent.Subscribe([go] { go(+1); });
    mLeft = mSwipe.swipeLeftEvent.Subscribe([go] { go(-1); });
}

TabSwipe::~TabSwipe() {
    mLoop.Remove(&mSwipe);
}

}  // namespace Lumaro::Desktop

#pragma once
// The primary pointer of a GTK widget as the portable input components read it, and a swipe on
// it that moves between the tab bar's tabs:
//
//   PointerSource pointer(widget, loop);      // a press, drag and release on `widget`
//   GameHost::BasicSwipe swipe(pointer);      // added to the loop after the pointer
//   TabSwipe tabs(widget, loop, tabBar);      // both, with the swipes wired to the tab bar
//
// Main thread.
#include <gtk/gtk.h>

#include <deque>

#include "game_host/InputComponents.h"
#include "platform/FrameLoop.h"
#include "ui/TabBarWidget.h"

namespace Lumaro::Desktop {

// A press of the primary button (or a touch), its drag and its release on the widget, in the
// widget's coordinates with y growing upwards. The loop runs frames while the pointer is down;
// each frame reads the next change in order, so a press and release between two frames are both
// seen. Add it to the loop before the components that read it.
class PointerSource final : public Client::GameHost::IPointer, public platform::IFrameListener {
public:
    PointerSource(GtkWidget* widget, platform::FrameLoop& loop);
    ~PointerSource() override;
    PointerSource(const PointerSource&) = delete;
    PointerSource& operator=(const PointerSource&) = delete;

    bool Pressed() const override { return mCurrent.pressed; }
    Client::GameHost::Vector2 Position() const override { return mCurrent.at; }
    void Update(float dt) override;

private:
    struct State {
        bool pressed = false;
        Client::GameHost::Vector2 at;
    };
    static void OnBegin(GtkGestureDrag* drag, double x, double y, PointerSource* self);
    static void OnUpdate(GtkGestureDrag* drag, double dx, double dy, PointerSource* self);
    static void OnEnd(GtkGestureDrag* drag, double dx, double dy, PointerSource* self);
    Client::GameHost::Vector2 At(double x, double y) const;
    void Changed(State state);

    GtkWidget* mWidget;
    GtkGesture* mDrag;
    platform::FrameLoop& mLoop;
    platform::FrameRequest mFrames;
    double mStartX = 0, mStartY = 0;
    State mLive, mCurrent;
    std::deque<State> mPending;  // presses and releases not yet read by a frame
};

// The tabs in the order the tab bar shows them; the neighbour `step` tabs away, or `from` itself
// at either end.
UI::Tab NeighbourTab(UI::Tab from, int step);

// Horizontal swipes on a tabbed screen go to the neighbouring tab, as a tap on that tab would:
// the finger moving right to left (the swipe right) to the next tab, left to right to the one
// before. The swipe keeps the component's thresholds (longer than `minDistance`, within
// `maxAngle` of horizontal).
class TabSwipe {
public:
    TabSwipe(GtkWidget* widget, platform::FrameLoop& loop, UI::TabBarWidget& tabBar);
    ~TabSwipe();
    TabSwipe(const TabSwipe&) = delete;
    TabSwipe& operator=(const TabSwipe&) = delete;

    Client::GameHost::BasicSwipe& Swipe() { return mSwipe; }

private:
    platform::FrameLoop& mLoop;
    PointerSource mPointer;
    Client::GameHost::BasicSwipe mSwipe;
    Subscription mLeft, mRight;
};

}  // namespace Lumaro::Desktop

/*
 * Drives the accelerometer and swipe components from hand-fed input sources and checks the events
 * they raise. A test sets the fake source, calls Update to have it sampled, then reads what the
 * subscribed callbacks stored. The callbacks write into locals or into a Readings object, so both
 * subscriptions and targets have to outlive the Update calls.
 */
#include "game_host/InputComponents.h"

#include <gtest/gtest.h>

#include "platform/testing/LogCapture.h"

namespace Lumaro::Client::GameHost {
namespace {

struct StillDevice final : IAccelerometer {
    Acceleration now;
    Acceleration Current() override { return now; }
};

struct Readings {
    // The expected axis values lie within 0 to 1, so a field still at -1 means its event did not
    // fire.
    float x = -1, y = -1, z = -1;
    std::string tilt;
    Subscription sx, sy, sz, st;
    // The callbacks capture this, so a Readings must stay where it was built: after a copy or move
    // they would still write to the old object.
    explicit Readings(Accelerometer& a)
        : sx(a.xEvent.Subscribe([this](float v) { x = v; })),
          sy(a.yEvent.Subscribe([this](float v) { y = v; })),
          sz(a.zEvent.Subscribe([this](float v) { z = v; })),
          st(a.tiltStringEvent.Subscribe([this](const std::string& t) { tilt = t; })) {}
};

TEST(Accelerometer, TheDesktopLiesFlatAndGivesHalfHalfAndZero) {
    DesktopDeviceMotion desk;
    Accelerometer flat(desk);
    Readings r(flat);
    flat.Update(0.016f);
    EXPECT_FLOAT_EQ(r.x, 0.5f);
    EXPECT_FLOAT_EQ(r.y, 0.5f);
    EXPECT_FLOAT_EQ(r.z, 0.0f);
    EXPECT_EQ(r.tilt, "(0.00, 0.00, -1.00)");

    StillDevice device;
    Accelerometer accelerometer(device);
    Readings tilted(accelerometer);
    // Each axis maps from -1..1 to 0..1 as (v + 1) / 2, so -0.5 gives 0.25 and 0.25 gives 0.625.
    // The tilt string keeps the raw values.
    device.now = {1, -0.5, 0.25};
    accelerometer.Update(0.016f);
    EXPECT_FLOAT_EQ(tilted.x, 1.0f);
    EXPECT_FLOAT_EQ(tilted.y, 0.25f);
    EXPECT_FLOAT_EQ(tilted.z, 0.625f);
    EXPECT_EQ(tilted.tilt, "(1.00, -0.50, 0.25)");
    EXPECT_FLOAT_EQ(Accelerometer::Remap(5, 0, 10, 100, 200), 150);

    platform::testing::LogCapture log;
    accelerometer.Landscape();
    accelerometer.Portrait();
    EXPECT_EQ(
        log.Count(platform::LogType::Error, "has been deprecated. Use the Orientation component instead"), 2);
}

struct ScriptedPointer final : IPointer {
    bool pressed = false;
    Vector2 at;
    bool Pressed() const override { return pressed; }
    Vector2 Position() const override { return at; }
};

TEST(BasicSwipe, RaisesOnlyLongEnoughFlatSwipesByTheirDirection) {
    struct Case {
        Vector2 from, to;
        // Largest allowed slope in degrees from the horizontal: 200 across and 20 up or down is
        // about 5.7, well within 30.
        float maxAngle;
        int left, right;
    } cases[] = {
        {{300, 100}, {100, 100}, 30, 0, 1},     // right to left: the right swipe
        {{100, 100}, {300, 120}, 30, 1, 0},     // left to right, nearly flat
        {{100, 100}, {150, 100}, 30, 0, 0},     // exactly minDistance long
        {{100, 100}, {100, 400}, 30, 0, 0},     // vertical: angle 90
        {{100, 100}, {100.5f, 400}, 91, 1, 0},  // ... unless maxAngle exceeds 90
        {{100, 100}, {100, 100}, 91, 0, 0},     // a tap
    };
    for (const auto& c : cases) {
        ScriptedPointer pointer;
        BasicSwipe swipe(pointer);
        swipe.minDistance = 50;
        swipe.maxAngle = c.maxAngle;
        int left = 0, right = 0;
        auto l = swipe.swipeLeftEvent.Subscribe([&] { ++left; });
        auto r = swipe.swipeRightEvent.Subscribe([&] { ++right; });
        pointer.at = c.from;
        pointer.pressed = true;
        swipe.Update(0.016f);
        EXPECT_TRUE(swipe.down);
        pointer.at = c.to;
        swipe.Update(0.016f);  // still down: nothing yet
        pointer.pressed = false;
        swipe.Update(0.016f);
        EXPECT_FALSE(swipe.down);
        EXPECT_EQ(left, c.left) << c.from.x << "," << c.from.y << " -> " << c.to.x << "," << c.to.y;
        EXPECT_EQ(right, c.right) << c.from.x << "," << c.from.y << " -> " << c.to.x << "," << c.to.y;
    }
    ScriptedPointer pointer;
    BasicSwipe swipe(pointer);
    pointer.pressed = true;
    swipe.Update(0);
    // Move and release reach the same Update, so the end point is the position read at release,
    // not the last one seen while held.
    pointer.at = {0, 300};
    pointer.pressed = false;
    swipe.Update(0);
    EXPECT_FLOAT_EQ(swipe.angle, 90);
    EXPECT_FLOAT_EQ(swipe.distance, 300);
}

}  // namespace
}  // namespace Lumaro::Client::GameHost

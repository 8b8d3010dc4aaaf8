/*
 * Turns polled device input into events, once per call of each Update. The tilt reading goes out
 * as rounded text and as three scaled numbers, while the swipe detector keeps its press state
 * between frames and judges a gesture only when the pointer is released.
 */
#include "game_host/InputComponents.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "platform/Debug.h"

namespace Lumaro::Client::GameHost {

float Accelerometer::Remap(float value, float from1, float to1, float from2, float to2) {
    // Linear and not clamped: Remap(0, -1, 1, 0, 1) gives 0.5, and a value of 3 gives 2. from1 and
    // to1 must differ, since their difference is the divisor.
    return (value - from1) / (to1 - from1) * (to2 - from2) + from2;
}

std::string Accelerometer::TiltText(const Acceleration& a) {
    char text[96];
    std::snprintf(text, sizeof text, "(%.*f, %.*f, %.*f)", TILT_DECIMALS, a.x, TILT_DECIMALS, a.y,
                  TILT_DECIMALS, a.z);
    return text;
}

void Accelerometer::Update(float) {
    const Acceleration a = mSource.Current();
    tiltStringEvent.Raise(TiltText(a));
    xEvent.Raise(static_cast<float>((a.x + 1) * 0.5));
    yEvent.Raise(static_cast<float>((a.y + 1) * 0.5));
    zEvent.Raise(static_cast<float>((a.z + 1) * 0.5));
}

void Accelerometer::Landscape() {
    platform::Debug::LogError(
        "Accelerometer.Landscape() method has been deprecated. Use the Orientation component instead");
}

void Accelerometer::Portrait() {
    platform::Debug::LogError(
        "Accelerometer.Portait() method has been deprecated. Use the Orientation component instead");
}

void BasicSwipe::Update(float) {
    const bool pressed = mPointer.Pressed();
    if (pressed && !down) {
        down = true;
        downPosition = mPointer.Position();
        return;
    }
    if (pressed || !down)
        return;
    // Reached only on the first frame after a press ends, so each press is judged once.
    down = false;
    upPosition = mPointer.Position();
    const float dx = upPosition.x - downPosition.x, dy = upPosition.y - downPosition.y;
    distance = std::sqrt(dx * dx + dy * dy);
    // The angle between the screen's up direction and the swipe (0 for no movement), as its
    // deviation from horizontal.
    const float fromUp =
        distance > 0 ? std::acos(std::clamp(dy / distance, -1.0f, 1.0f)) * 180.0f / std::numbers::pi_v<float>
                     : 0.0f;
    // A level movement (dy 0) has fromUp 90 and angle 0; a movement straight up or down gives 90,
    // as does no movement.
    angle = std::fabs(fromUp - 90.0f);
    if (distance > minDistance && angle < maxAngle) {
        if (dx < 0)
            swipeRightEvent.Raise();
        else if (dx > 0)
            swipeLeftEvent.Raise();
    }
}

}  // namespace Lumaro::Client::GameHost

#pragma once
// Small input components screen elements carry: the device tilt published every frame, a
// horizontal swipe on the primary pointer, and the record of a toss gesture.
#include <cstdint>
#include <string>

#include "foundation/Event.h"
#include "game_host/WebClientCommands.h"
#include "platform/FrameLoop.h"

namespace Lumaro::Client::GameHost {

// An event carrying one number; one carrying one text.
struct FloatEvent : Lumaro::Event<float> {};
struct StringEvent : Lumaro::Event<const std::string&> {};

struct Vector2 {
    float x = 0, y = 0;  // y grows upwards
};
struct Vector3 {
    float x = 0, y = 0, z = 0;
};

class Accelerometer final : public platform::IFrameListener {
public:
    static constexpr int TILT_DECIMALS = 2;

    explicit Accelerometer(IAccelerometer& source) : mSource(source) {}

    FloatEvent xEvent, yEvent, zEvent;  // each component mapped from -1..1 onto 0..1
    StringEvent tiltStringEvent;        // "(x, y, z)"

    void Update(float dt) override;

    static float Remap(float value, float from1, float to1, float from2, float to2);
    static std::string TiltText(const Acceleration& a);
    // Kept for old layouts: they only log that the orientation component replaced them.
    void Landscape();
    void Portrait();

private:
    IAccelerometer& mSource;
};

// The primary pointer as the platform reports it each frame.
class IPointer {
public:
    virtual ~IPointer() = default;
    virtual bool Pressed() const = 0;
    virtual Vector2 Position() const = 0;  // screen position
};

class BasicSwipe final : public platform::IFrameListener {
public:
    explicit BasicSwipe(IPointer& pointer) : mPointer(pointer) {}

    float minDistance = 50;  // a swipe must be longer than this
    float maxAngle = 30;     // and deviate less than this from horizontal, in degrees

    bool down = false;
    Vector2 downPosition, upPosition;
    float angle = 0, distance = 0;  // of the last swipe

    Lumaro::Event<> swipeLeftEvent, swipeRightEvent;

    void Update(float dt) override;

private:
    IPointer& mPointer;
};

struct TossData {
    Vector3 position;
    Vector3 velocity;
    Vector3 tilt;
    int32_t power = 0;
};

}  // namespace Lumaro::Client::GameHost

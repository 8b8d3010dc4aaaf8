#pragma once
// What the web client's requests to the local web server reach in the app, as small interfaces so
// the server depends on no concrete component: the room bus (through the connection controller),
// the game controller, and the device's vibration and motion. All called on the main loop.
#include <string>

namespace Lumaro::Client::GameHost {

// Sends the web client's messages on the room bus.
class IRmbSink {
public:
    virtual ~IRmbSink() = default;
    // An empty peer id sends to the room, otherwise to the peer type whose number the text gives.
    virtual void SendRMBMessage(const std::string& data, const std::string& peerId) = 0;
};

// The game controller's side of the web client's routes.
class IWebClientCommands {
public:
    virtual ~IWebClientCommands() = default;
    virtual void OnWebClientLoaded() = 0;
    virtual void StartAcceleration(double interval) = 0;
    virtual void StopAcceleration() = 0;
};

class IVibration {
public:
    virtual ~IVibration() = default;
    // One short vibration.
    virtual void Vibrate() = 0;
};

struct Acceleration {
    double x = 0, y = 0, z = 0;  // along the device's axes, in units of standard gravity
};

class IAccelerometer {
public:
    virtual ~IAccelerometer() = default;
    virtual Acceleration Current() = 0;
};

// A desktop has neither: it lies still like a phone flat on a table (gravity alone, along -z),
// and a vibration is only logged.
class DesktopDeviceMotion final : public IVibration, public IAccelerometer {
public:
    void Vibrate() override;
    Acceleration Current() override { return {0, 0, -1}; }
};

// The connection controller as the rmb route's target.
template <class Connection>
class RmbSink final : public IRmbSink {
public:
    explicit RmbSink(Connection& connection) : mConnection(connection) {}
    void SendRMBMessage(const std::string& data, const std::string& peerId) override {
        mConnection.SendRMBMessage(data, peerId);
    }

private:
    Connection& mConnection;
};

}  // namespace Lumaro::Client::GameHost

#pragma once
// Local notifications on the desktop: the schedule lives in the preference store (so it survives
// restarts), and while the app runs each due notification is shown through the desktop's
// notification service (GIO's GNotification on the default GApplication). A notification that
// came due while the app was closed is shown at the next start when it is at most LATE_LIMIT
// seconds late, and dropped otherwise.
//
// Main thread only; add it to the frame loop (it checks once a second).
#include <functional>
#include <string>

#include "platform/Clock.h"
#include "platform/FrameLoop.h"
#include "platform/LocalNotifications.h"
#include "platform/Preferences.h"

namespace platform::linux_impl {

class GioLocalNotifications final : public ILocalNotifications, public IFrameListener {
public:
    static constexpr const char* PREF_KEY = "notifications:local";
    static constexpr double LATE_LIMIT = 600;
    // (notification id, title, text): shows one notification; the default sends a GNotification.
    using Sender =
        std::function<void(const std::string& id, const std::string& title, const std::string& text)>;

    GioLocalNotifications(IPreferences& preferences, const IClock& clock, Sender sender = {});

    bool ChannelEnabled(const std::string& id) const override;
    void RegisterChannel(const NotificationChannel& channel) override;
    int Schedule(const std::string& title, const std::string& text, const std::string& channel,
                 std::chrono::system_clock::time_point fireTime) override;
    void CancelAll() override;
    std::vector<ScheduledNotification> Scheduled() const override;

    void Update(float dt) override;
    // Shows what is due now; returns how many were shown.
    int ShowDue();

    // Sends one notification through the default GApplication; false when there is none.
    static bool SendGNotification(const std::string& id, const std::string& title, const std::string& text);

private:
    struct State;
    State Load() const;
    void Store(const State& state);

    IPreferences& mPreferences;
    const IClock& mClock;
    Sender mSender;
    float mSinceCheck = 1.0f;
};

}  // namespace platform::linux_impl

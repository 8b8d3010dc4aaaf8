/*
 * Turns what happens on a screen element into calls on an analytics manager. Input events pass
 * through Handle, which filters by trigger and then acts on the event type; the shown signal goes
 * straight to OnScreenHit. Required texts are checked before the manager is looked up, so a
 * missing one logs an error and sends nothing.
 */
#include "analytics/AnalyticsEventTracker.h"

#include "platform/Debug.h"

namespace Lumaro::Client {

AnalyticsEventTracker::AnalyticsEventTracker(UI::ElementEvents& element, Settings settings,
                                             IAnalyticsManager* analytics)
    : mSettings(std::move(settings)), mAnalytics(analytics) {
    // Both lambdas capture this, so the tracker must stay at the same address while the
    // subscriptions live.
    mSubscription = element.OnEvent.Subscribe([this](UI::UIEventType kind) { Handle(kind); });
    mShownSubscription = element.OnShown.Subscribe([this] { OnScreenHit(); });
}

IAnalyticsManager* AnalyticsEventTracker::Analytics() const {
    // Looked up at each event, not at construction, so a manager created after the tracker is
    // still found. The result can be null and callers check it.
    if (mAnalytics)
        return mAnalytics;
    return AnalyticsManager::Instance();
}

void AnalyticsEventTracker::LogEventHit(IAnalyticsManager& analytics) const {
    analytics.LogEvent(EventNames::EventHit, {{"EventName", mSettings.eventName},
                                              {"EventAction", mSettings.eventAction},
                                              {"EventLabel", mSettings.eventLabel}});
}

void AnalyticsEventTracker::Handle(Trigger kind) {
    if (kind != mSettings.trigger)
        return;
    switch (mSettings.eventType) {
        case EventType::EventHit: {
            if (mSettings.eventCategory.empty()) {
                platform::Debug::LogError("Event Category can not be left empty!");
                return;
            }
            if (mSettings.eventAction.empty()) {
                platform::Debug::LogError("Event Action can not be left empty!");
                return;
            }
            if (auto* analytics = Analytics())
                LogEventHit(*analytics);
            return;
        }
        case EventType::ButtonClick: {
            if (mSettings.eventName.empty()) {
                platform::Debug::LogError("Button Name can not be left empty!");
                return;
            }
            if (auto* analytics = Analytics())
                analytics->LogButtonClick(mSettings.eventName);
            return;
        }
        // A matching input never logs a screen; that is left to the shown signal.
        case EventType::ScreenHit:
            return;
    }
}

void AnalyticsEventTracker::OnScreenHit() {
    // The constructor subscribes trackers of every type to the shown signal, so the other types
    // are turned away here.
    if (mSettings.eventType != EventType::ScreenHit)
        return;
    if (mSettings.eventName.empty()) {
        platform::Debug::LogError("Screen Name can not be left empty!");
        return;
    }
    if (auto* analytics = Analytics())
        analytics->LogScreen(mSettings.eventName);
}

void AnalyticsEventTracker::OnEventHit() {
    if (mSettings.eventType != EventType::EventHit)
        return;
    if (mSettings.eventName.empty()) {
        platform::Debug::LogError("Event Name can not be left empty!");
        return;
    }
    if (auto* analytics = Analytics())
        LogEventHit(*analytics);
}

}  // namespace Lumaro::Client

#pragma once
// Reports screen views, button clicks and custom events from a screen element without code of
// its own: the tracker watches the element's input events and, when one is of its trigger kind,
// logs what its settings say. ScreenHit trackers are not fired by input: each time the element is
// shown (entered by the view manager) they log their screen. OnEventHit can be called by a screen
// for an EventHit tracker. Main thread.
#include <string>

#include "analytics/AnalyticsManager.h"
#include "foundation/Event.h"
#include "ui/ElementEvents.h"

namespace Lumaro::Client {

class AnalyticsEventTracker {
public:
    enum class EventType { ScreenHit = 1, ButtonClick = 2, EventHit = 3 };
    using Trigger = UI::UIEventType;

    struct Settings {
        EventType eventType = EventType::ScreenHit;
        Trigger trigger = Trigger::PointerClick;
        std::string eventName;
        std::string eventCategory{};
        std::string eventAction{};
        std::string eventLabel{};
    };

    // Watches `element` while alive. Events go to `analytics`, or to AnalyticsManager::Instance()
    // when it is null (skipped when there is none).
    AnalyticsEventTracker(UI::ElementEvents& element, Settings settings,
                          IAnalyticsManager* analytics = nullptr);

    // One handler per input event kind; each handles the tracker when its trigger is that kind.
    void OnPointerEnter() { Handle(Trigger::PointerEnter); }
    void OnPointerExit() { Handle(Trigger::PointerExit); }
    void OnPointerDown() { Handle(Trigger::PointerDown); }
    void OnPointerUp() { Handle(Trigger::PointerUp); }
    void OnPointerClick() { Handle(Trigger::PointerClick); }
    void OnDrag() { Handle(Trigger::Drag); }
    void OnDrop() { Handle(Trigger::Drop); }
    void OnScroll() { Handle(Trigger::Scroll); }
    void OnUpdateSelected() { Handle(Trigger::UpdateSelected); }
    void OnSelect() { Handle(Trigger::Select); }
    void OnDeselect() { Handle(Trigger::Deselect); }
    void OnMove() { Handle(Trigger::Move); }
    void OnInitializePotentialDrag() { Handle(Trigger::InitializePotentialDrag); }
    void OnBeginDrag() { Handle(Trigger::BeginDrag); }
    void OnEndDrag() { Handle(Trigger::EndDrag); }
    void OnSubmit() { Handle(Trigger::Submit); }
    void OnCancel() { Handle(Trigger::Cancel); }

    // For ScreenHit trackers: logs the screen named eventName.
    void OnScreenHit();
    // For EventHit trackers: logs "event_hit" (eventName required).
    void OnEventHit();

    const Settings& GetSettings() const { return mSettings; }

private:
    void Handle(Trigger kind);
    IAnalyticsManager* Analytics() const;
    void LogEventHit(IAnalyticsManager& analytics) const;

    Settings mSettings;
    IAnalyticsManager* mAnalytics;
    Subscription mSubscription;
    Subscription mShownSubscription;
};

}  // namespace Lumaro::Client

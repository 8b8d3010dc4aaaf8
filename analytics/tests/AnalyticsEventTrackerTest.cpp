#include "analytics/AnalyticsEventTracker.h"

#include <gtest/gtest.h>

#include "platform/testing/LogCapture.h"

namespace Lumaro::Client {
namespace {

using platform::LogType;
using platform::testing::LogCapture;
using Trigger = AnalyticsEventTracker::Trigger;
using Type = AnalyticsEventTracker::EventType;

AnalyticsEventTracker::Settings S(Type type, Trigger trigger, std::string name, std::string category = {},
                                  std::string action = {}, std::string label = {}) {
    AnalyticsEventTracker::Settings settings;
    settings.eventType = type;
    settings.trigger = trigger;
    settings.eventName = std::move(name);
    settings.eventCategory = std::move(category);
    settings.eventAction = std::move(action);
    settings.eventLabel = std::move(label);
    return settings;
}

// What the trackers asked of the manager, one text per call.
class RecordingManager final : public IAnalyticsManager {
public:
    using IAnalyticsManager::LogEvent;
    void LogEvent(const std::string& name, const AnalyticsParameters& parameters) override {
        std::string text = "event " + name;
        for (const auto& [key, value] : parameters)
            text += " " + key + "=" + value;
        calls.push_back(text);
    }
    void LogScreen(const std::string& title) override { calls.push_back("screen " + title); }
    void LogButtonClick(const std::string& name) override { calls.push_back("button " + name); }
    void LogTimedEvent(const std::string&, const std::string&, int64_t) override { calls.push_back("timed"); }
    std::vector<std::string> calls;
};

TEST(AnalyticsEventTrackerTest, FiresOnlyOnItsTriggerKind) {
    for (int trigger = 0; trigger <= 16; ++trigger) {
        SCOPED_TRACE(trigger);
        UI::ElementEvents element;
        RecordingManager analytics;
        AnalyticsEventTracker tracker(element, S(Type::ButtonClick, static_cast<Trigger>(trigger), "Play"),
                                      &analytics);
        for (int kind = 0; kind <= 16; ++kind)
            element.Raise(static_cast<UI::UIEventType>(kind));
        EXPECT_EQ(analytics.calls, std::vector<std::string>{"button Play"});
    }
    // The handlers by name do the same.
    UI::ElementEvents element;
    RecordingManager analytics;
    AnalyticsEventTracker enter(element, S(Type::ButtonClick, Trigger::PointerEnter, "Enter"), &analytics);
    AnalyticsEventTracker down(element, S(Type::ButtonClick, Trigger::PointerDown, "Down"), &analytics);
    enter.OnPointerEnter();
    enter.OnPointerDown();
    down.OnPointerEnter();
    down.OnPointerDown();
    down.OnPointerClick();
    EXPECT_EQ(analytics.calls, (std::vector<std::string>{"button Enter", "button Down"}));
}

TEST(AnalyticsEventTrackerTest, EachKindOfTrackerLogsWhatItsSettingsSay) {
    UI::ElementEvents element;
    RecordingManager analytics;
    AnalyticsEventTracker hit(element, S(Type::EventHit, Trigger::Submit, "Quiz", "Game", "Answer", "B"),
                              &analytics);
    AnalyticsEventTracker screen(element, S(Type::ScreenHit, Trigger::Submit, "Leaderboards"), &analytics);
    element.Raise(UI::UIEventType::Submit);
    EXPECT_EQ(analytics.calls,
              std::vector<std::string>{"event event_hit EventName=Quiz EventAction=Answer EventLabel=B"});
    // Screen trackers answer the screen's own call, not input; each call only fits its kind.
    screen.OnScreenHit();
    hit.OnScreenHit();
    hit.OnEventHit();
    screen.OnEventHit();
    EXPECT_EQ(
        analytics.calls,
        (std::vector<std::string>{
            "event event_hit EventName=Quiz EventAction=Answer EventLabel=B", "screen Leaderboards",
            "event event_hit EventName=Quiz EventAction=Answer EventLabel=B"}));  // The element being shown
                                                                                  // reports the screen, and
                                                                                  // only screen trackers
                                                                                  // answer it.
    element.OnShown.Raise();
    EXPECT_EQ(analytics.calls.back(), "screen Leaderboards");
    EXPECT_EQ(analytics.calls.size(), 4u);
}

TEST(AnalyticsEventTrackerTest, MissingSettingsLogAnErrorAndSendNothing) {
    struct Case {
        AnalyticsEventTracker::Settings settings;
        bool byInput;  // fired by a pointer click, else by the screen call of its kind
        const char* error;
    };
    const std::vector<Case> cases{
        {S(Type::EventHit, Trigger::PointerClick, "n", "", "a"), true,
         "Event Category can not be left empty!"},
        {S(Type::EventHit, Trigger::PointerClick, "n", "c", ""), true, "Event Action can not be left empty!"},
        {S(Type::ButtonClick, Trigger::PointerClick, ""), true, "Button Name can not be left empty!"},
        {S(Type::ScreenHit, Trigger::PointerClick, ""), false, "Screen Name can not be left empty!"},
        {S(Type::EventHit, Trigger::PointerClick, "", "c", "a"), false, "Event Name can not be left empty!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        UI::ElementEvents element;
        RecordingManager analytics;
        AnalyticsEventTracker tracker(element, c.settings, &analytics);
        LogCapture log;
        if (c.byInput)
            element.Raise(UI::UIEventType::PointerClick);
        else if (c.settings.eventType == Type::ScreenHit)
            tracker.OnScreenHit();
        else
            tracker.OnEventHit();
        EXPECT_EQ(log.Count(LogType::Error, c.error), 1);
        EXPECT_TRUE(analytics.calls.empty());
    }
}

TEST(AnalyticsEventTrackerTest, ATrackerWithoutAManagerSkipsAndOneGoneStopsListening) {
    LogCapture log;
    UI::ElementEvents element;
    {
        AnalyticsEventTracker tracker(element, S(Type::ButtonClick, Trigger::PointerClick, "Play"));
        element.Raise(UI::UIEventType::PointerClick);
        EXPECT_TRUE(log.Contains("AnalyticsManager: Instance - the analytics manager is missing"));
    }
    element.Raise(UI::UIEventType::PointerClick);  // nobody listens any more
    AnalyticsManager manager;
    AnalyticsEventTracker tracker(element, S(Type::EventHit, Trigger::PointerClick, "n", "c", "a", "l"));
    element.Raise(UI::UIEventType::PointerClick);
    EXPECT_TRUE(
        log.Contains("AnalyticsManager: LogEvent event_hit {EventName=n, EventAction=a, EventLabel=l}"));
}

}  // namespace
}  // namespace Lumaro::Client

/*
 * Keeps scheduled reminders as one JSON text in the preferences and hands them to a sender when
 * their time comes. No copy of the schedule stays in memory: an operation loads the text into a
 * State and, if it changes something, stores the whole again, so nothing else may store between
 * its Load and its Store. Update, driven by the frame loop, runs ShowDue about once a second,
 * which takes due entries out of the store before sending them.
 */
#include "platform/linux/GioLocalNotifications.h"

#include <gio/gio.h>

#include <map>
#include <nlohmann/json.hpp>

#include "platform/Debug.h"

namespace platform::linux_impl {

namespace {
using Json = nlohmann::json;
// The fraction of a second is cut off, 12.9 becoming 12, so a reminder read back can be due up to
// a second earlier than asked.
int64_t ToSeconds(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}
}  // namespace

// The whole stored content. nextId is saved along with the lists, so ids go on rising after a
// restart.
struct GioLocalNotifications::State {
    int nextId = 1;
    std::map<std::string, NotificationChannel> channels;
    std::vector<ScheduledNotification> scheduled;
};

GioLocalNotifications::GioLocalNotifications(IPreferences& preferences, const IClock& clock, Sender sender)
    : mPreferences(preferences), mClock(clock), mSender(std::move(sender)) {
    if (!mSender)
        mSender = [](const std::string& id, const std::string& title, const std::string& text) {
            if (!SendGNotification(id, title, text))
                Debug::LogWarning("LocalNotifications: no application to show a notification through");
        };
}

GioLocalNotifications::State GioLocalNotifications::Load() const {
    State state;
    const std::string text = mPreferences.GetString(PREF_KEY);
    if (text.empty())
        return state;
    // An absent field takes its default, but one of the wrong type throws just as broken JSON
    // does, and the partly filled state is then given up for an empty one. The stored text itself
    // stays until the next Store replaces it.
    try {
        const Json root = Json::parse(text);
        state.nextId = root.value("nextId", 1);
        const Json channels = root.value("channels", Json::object());
        for (const auto& [id, c] : channels.items())
            state.channels[id] = {id, c.value("name", ""), c.value("description", ""),
                                  c.value("importance", 3)};
        for (const auto& n : root.value("scheduled", Json::array())) {
            ScheduledNotification s;
            s.id = n.value("id", 0);
            s.title = n.value("title", "");
            s.text = n.value("text", "");
            s.channel = n.value("channel", "");
            s.fireTime =
                std::chrono::system_clock::time_point{std::chrono::seconds{n.value("fire", int64_t{0})}};
            state.scheduled.push_back(std::move(s));
        }
    } catch (const std::exception& e) {
        Debug::LogWarning(
            std::string("LocalNotifications: the stored schedule does not parse; starting empty: ") +
            e.what());
        return State{};
    }
    return state;
}

void GioLocalNotifications::Store(const State& state) {
    Json root = {{"nextId", state.nextId}, {"channels", Json::object()}, {"scheduled", Json::array()}};
    for (const auto& [id, c] : state.channels)
        root["channels"][id] = {
            {"name", c.name}, {"description", c.description}, {"importance", c.importance}};
    for (const auto& n : state.scheduled)
        root["scheduled"].push_back({{"id", n.id},
                                     {"title", n.title},
                                     {"text", n.text},
                                     {"channel", n.channel},
                                     {"fire", ToSeconds(n.fireTime)}});
    mPreferences.SetString(PREF_KEY, root.dump());
    mPreferences.Save();
}

bool GioLocalNotifications::ChannelEnabled(const std::string& id) const {
    // Being registered is all that enabled means here.
    return Load().channels.contains(id);
}

void GioLocalNotifications::RegisterChannel(const NotificationChannel& channel) {
    State state = Load();
    state.channels[channel.id] = channel;
    Store(state);
}

int GioLocalNotifications::Schedule(const std::string& title, const std::string& text,
                                    const std::string& channel,
                                    std::chrono::system_clock::time_point fireTime) {
    State state = Load();
    const int id = state.nextId++;
    state.scheduled.push_back({id, title, text, channel, fireTime});
    Store(state);
    return id;
}

void GioLocalNotifications::CancelAll() {
    State state = Load();
    // Channels and nextId are kept, so a later reminder does not reuse the id of a cancelled or
    // shown one.
    state.scheduled.clear();
    Store(state);
}

std::vector<ScheduledNotification> GioLocalNotifications::Scheduled() const {
    return Load().scheduled;
}

void GioLocalNotifications::Update(float dt) {
    // The sum starts at 1, so the first frame checks at once. Afterwards it restarts from 0 and
    // drops the excess: frames of 0.4 seconds check on every third, at 1.2.
    mSinceCheck += dt;
    if (mSinceCheck < 1.0f)
        return;
    mSinceCheck = 0;
    ShowDue();
}

int GioLocalNotifications::ShowDue() {
    State state = Load();
    const auto now = mClock.UtcNow();
    std::vector<ScheduledNotification> due;
    std::erase_if(state.scheduled, [&](const ScheduledNotification& n) {
        if (n.fireTime > now)
            return false;
        due.push_back(n);
        return true;
    });
    // With nothing due the preferences are not written, which keeps the check each second to a
    // read.
    if (due.empty())
        return 0;
    // Stored before anything is sent. A sender that schedules a new reminder writes its own state,
    // which a Store after the loop would overwrite, and a stop midway does not show the same
    // reminders again.
    Store(state);
    int shown = 0;
    for (const auto& n : due) {
        // Exactly 600 seconds late is still shown, 601 is not. Either way the entry has already
        // left the store.
        if (std::chrono::duration<double>(now - n.fireTime).count() > LATE_LIMIT) {
            Debug::Log("LocalNotifications: dropped notification " + std::to_string(n.id) +
                       ", due while the app was closed");
            continue;
        }
        mSender("reminder-" + std::to_string(n.id), n.title, n.text);
        // Counts hand-overs: the sender returns nothing, so a notification it could not show is
        // counted too.
        ++shown;
    }
    return shown;
}

bool GioLocalNotifications::SendGNotification(const std::string& id, const std::string& title,
                                              const std::string& text) {
    GApplication* app = g_application_get_default();
    if (!app)
        return false;
    GNotification* notification = g_notification_new(title.c_str());
    g_notification_set_body(notification, text.c_str());
    g_application_send_notification(app, id.c_str(), notification);
    // Sending does not take over the reference made by g_notification_new. The application is only
    // borrowed and is not released.
    g_object_unref(notification);
    return true;
}

}  // namespace platform::linux_impl

// The window app as a user runs it, against the devstack: a push sent through the stand-in's
// control API reaches the app over its gateway stream, is shown through the desktop's notification
// service (a small daemon on the test's own session bus records the Notify calls) and marks the
// offers tab; the push token appears in none of the app's log files.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "devstack/Devstack.h"
#include "devstack/SettingsFile.h"
#include "platform/testing/TempDirectory.h"

namespace Lumaro {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Starts the app as a child process and follows one push message from the devstack to a desktop
// notification. NotificationDaemon runs a GLib loop on its own thread and passes its state and the
// recorded calls to the test thread under one mutex and condition variable. The order matters: the
// daemon must own its name and the settings file must exist before the fork, the app must have
// subscribed before the message is sent, and the logs are read only after the app has exited.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

// The desktop's notification service for this test: owns org.freedesktop.Notifications on the
// session bus, on a thread with its own main context, and records every Notify call.
class NotificationDaemon {
public:
    // Holds copies of the strings, because those in the D-Bus message live only as long as the
    // message does. The icon, hints, timeout and replaced id of a call are not kept.
    struct Shown {
        std::string app, summary, body;
        std::vector<std::string> actions;
    };

    // Returns once the bus name is owned or the attempt has failed, or after 10 seconds, so
    // callers must check Ready(). The thread is started in the body, when all members are
    // initialised; mThread is declared first, so starting it in the initialiser list would let Run
    // use members that don't exist yet.
    NotificationDaemon() {
        mThread = std::thread([this] { Run(); });
        std::unique_lock lock(mLock);
        mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mState != State::Starting; });
    }
    ~NotificationDaemon() {
        if (mLoop)
            g_main_loop_quit(mLoop);
        mThread.join();
    }
    bool Ready() const {
        std::lock_guard g(mLock);
        return mState == State::Owned;
    }
    std::string Error() const {
        std::lock_guard g(mLock);
        return mError;
    }
    // Returns at once if enough calls were recorded before the wait began, so a notification that
    // arrives early isn't missed. False means the time ran out.
    bool WaitForShown(size_t count, std::chrono::seconds timeout) {
        std::unique_lock lock(mLock);
        return mChanged.wait_for(lock, timeout, [&] { return mShown.size() >= count; });
    }
    // Returns a copy, so the caller can read it without the lock while the daemon thread goes on
    // recording.
    std::vector<Shown> All() const {
        std::lock_guard g(mLock);
        return mShown;
    }

private:
    enum class State { Starting, Owned, Failed };

    // Called on the daemon thread only, and wakes the constructor's wait. The last call wins: a
    // name lost after it was owned turns Owned into Failed, and Ready() becomes false.
    void Finish(State state, std::string error = {}) {
        std::lock_guard g(mLock);
        mState = state;
        mError = std::move(error);
        mChanged.notify_all();
    }

    void Run() {
        GMainContext* context = g_main_context_new();
        // GDBus delivers method calls and name callbacks to the context that is the thread's
        // default at registration. Without this push they would go to the global default context,
        // which nobody runs here.
        g_main_context_push_thread_default(context);
        mLoop = g_main_loop_new(context, FALSE);
        GError* error = nullptr;
        // Opens a connection of its own instead of the process-wide shared one, so it can be
        // closed at the end without affecting other users of the bus.
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        GDBusConnection* bus =
            address ? g_dbus_connection_new_for_address_sync(
                          address,
                          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                          nullptr, nullptr, &error)
                    : nullptr;
        g_free(address);
        GDBusNodeInfo* node = bus ? g_dbus_node_info_new_for_xml(kIntrospection, &error) : nullptr;
        // A missing address, a failed connection and unreadable XML all end here, since each step
        // is skipped when the one before it gave null.
        if (!node) {
            Finish(State::Failed, error ? error->message : "no session bus");
            g_clear_error(&error);
        } else {
            static const GDBusInterfaceVTable vtable = {&NotificationDaemon::OnCall, nullptr, nullptr, {}};
            // The object is registered before the name is requested, so a client that sees the
            // name appear already finds the methods behind it.
            g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                              &vtable, this, nullptr, &error);
            // Only starts the request; the callbacks run from the loop below, so the state stays
            // Starting until then. With no flags set, a name held by another service is not taken
            // over and the second callback reports the failure.
            g_bus_own_name_on_connection(
                bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                +[](GDBusConnection*, const gchar*, gpointer self) {
                    static_cast<NotificationDaemon*>(self)->Finish(State::Owned);
                },
                +[](GDBusConnection*, const gchar*, gpointer self) {
                    static_cast<NotificationDaemon*>(self)->Finish(State::Failed, "the name is taken");
                },
                this, nullptr);
            g_main_loop_run(mLoop);
            g_dbus_node_info_unref(node);
        }
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_loop_unref(mLoop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // Runs on the daemon thread from its loop, so calls are handled one after another. Each branch
    // has to answer its invocation, or the calling app would wait for a reply until its timeout.
    static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* me = static_cast<NotificationDaemon*>(self);
        const std::string name = method;
        if (name == "Notify") {
            const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            guint32 replaces = 0;
            GVariantIter* actions = nullptr;
            GVariant* hints = nullptr;
            gint32 timeout = 0;
            // "&s" lends pointers into parameters, which must not be freed, while the iterator and
            // the "@" value belong to this function and are released below. The format has to
            // match the argument types in kIntrospection.
            g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                          &actions, &hints, &timeout);
            Shown shown{app, summary, body, {}};
            const gchar* action = nullptr;
            while (g_variant_iter_next(actions, "&s", &action))
                shown.actions.push_back(action);
            g_variant_iter_free(actions);
            g_variant_unref(hints);
            guint32 id = 0;
            {
                std::lock_guard g(me->mLock);
                me->mShown.push_back(std::move(shown));
                // The id is the new count, so the first call gets 1 and the second 2; 0 is never
                // handed out. A call that replaces an earlier notification is recorded as a new
                // entry as well.
                id = static_cast<guint32>(me->mShown.size());
                me->mChanged.notify_all();
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
        } else if (name == "GetCapabilities") {
            const gchar* caps[] = {"body", "actions", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(ssss)", "test-daemon", "lumaro", "1", "1.2"));
        } else {
            // Of the methods in kIntrospection only CloseNotification gets here. It has no return
            // values, so an empty reply completes it, and nothing is recorded.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    std::thread mThread;
    GMainLoop* mLoop = nullptr;
    mutable std::mutex mLock;  // guards everything below
    std::condition_variable mChanged;
    State mState = State::Starting;
    std::string mError;
    std::vector<Shown> mShown;
};

// Tests the condition before looking at the clock, so it is checked at least once even with a
// limit of 0. It polls every 20 ms because the state it watches belongs to another process and the
// devstack.
bool WaitFor(const std::function<bool()>& done, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string ReadLogs(const fs::path& data) {
    std::string all;
    std::error_code ec;
    // With the error code, a missing Logs directory gives an empty iteration instead of an
    // exception, and the result is an empty string.
    for (const auto& entry : fs::recursive_directory_iterator(data / "Logs", ec)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

TEST(PushE2E, PushFromTheControlApiIsShownOnTheDesktopAndMarksTheOffersTab) {
    const char* window = std::getenv("LUMARO_WINDOW");
    ASSERT_NE(window, nullptr) << "LUMARO_WINDOW names the window app";
    // Comes before the fork so that the app finds the notification service on the bus it inherits
    // through the environment.
    NotificationDaemon daemon;
    ASSERT_TRUE(daemon.Ready()) << daemon.Error();

    DevStack::DevstackOptions options;
    options.runShow = false;
    DevStack::Devstack stack(options);
    std::string error;
    ASSERT_TRUE(stack.Start(&error)) << error;
    platform::testing::TempDirectory dir;
    const std::string settings = (dir.Path() / "settings.json").string();
    const fs::path data = dir.Path() / "data";
    ASSERT_TRUE(
        DevStack::WriteSettingsFile(settings, DevStack::DefaultSettingsTemplate(), stack.Local(), &error))
        << error;

    // Other threads are running at this point, so the child does nothing but replace itself; the
    // strings it passes were built beforehand.
    const pid_t pid = fork();
    if (pid == 0) {
        execl(window, window, "--data-dir", data.c_str(), "--env", "local", "--settings", settings.c_str(),
              static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and buffers copied from the
        // test process, and the non-zero code would fail the clean-stop check below.
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Stops and reaps the app when an assertion leaves the test early. Being declared last, it is
    // destroyed first, so the app ends before the devstack, the data directory and the daemon go
    // away. The check for a positive pid matters because kill with 0 would signal the test's whole
    // process group.
    struct Stop {
        pid_t pid;
        ~Stop() {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
    } stop{pid};

    auto& push = stack.Push();
    // A message sent before the subscription would have nobody to reach. All three conditions are
    // needed: a stream can be open before the device has registered its topic.
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto devices = push.Snapshot()["devices"];
            return push.OpenStreams() == 1 && devices.size() == 1 && devices[0]["topics"].size() == 1;
        },
        30))
        << "the app opens its stream and subscribes to the live-show topic";
    const std::string token = push.Snapshot()["devices"][0]["token"];

    DevStack::PushGatewayStandIn::Message offer;
    offer.topic = "/topics/lmlive";
    offer.data = {{"event_type", "NewOffer"}, {"num_offers", "1"}};
    offer.notification = nlohmann::json{{"title", "A new offer"}, {"body", "Popcorn for two is waiting"}};
    // Exactly 1 is expected, in line with the single device that was waited for above.
    ASSERT_EQ(push.Send(offer)->second, 1u);
    ASSERT_TRUE(daemon.WaitForShown(1, std::chrono::seconds(10))) << "shown through the notification service";
    const auto shown = daemon.All();
    EXPECT_EQ(shown[0].summary, "A new offer");
    EXPECT_EQ(shown[0].body, "Popcorn for two is waiting");

    kill(pid, SIGTERM);
    int status = 0;
    // Reaps the app here instead of in Stop, because its exit status is needed.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The pid has been reaped and may be given to another process, so Stop must not signal it any
    // more.
    stop.pid = 0;
    // WIFEXITED is false for a process ended by the signal itself, so the app has to handle
    // SIGTERM and return 0 on its own.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the app stops cleanly";
    const std::string logs = ReadLogs(data);
    // The expected lines also show that logs were found and read; with an empty string the token
    // check at the end would pass without proving anything.
    EXPECT_NE(logs.find("PushGateway: stream open"), std::string::npos);
    EXPECT_NE(logs.find("the offers tab marker is shown"), std::string::npos) << "the offers tab is marked";
    EXPECT_NE(logs.find("PNS: DebugNotification"), std::string::npos) << "the message reached the service";
    EXPECT_EQ(logs.find(token), std::string::npos) << "the push token is in no log file";
}

}  // namespace
}  // namespace Lumaro

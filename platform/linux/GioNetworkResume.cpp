/*
 * Watches for the network coming back and for the end of a suspend on a thread of its own, and
 * passes both on to listeners on the main thread. The constructor prepares the context and loop
 * and starts Watch, which subscribes and then sits in the loop; the signal callbacks call Report,
 * which posts to the main thread. The destructor ends the loop from inside, joins the thread and
 * only then frees what the two shared.
 */
#include "platform/linux/GioNetworkResume.h"

#include <gio/gio.h>

#include <thread>

#include "platform/Debug.h"

namespace platform::linux_impl {

// The constructor and destructor own the context and the loop; the monitor and the bus are taken
// and released by Watch on the watcher thread.
struct GioNetworkResume::Impl {
    TaskController::Poster poster;
    NetworkResumeListeners listeners;

    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    GNetworkMonitor* monitor = nullptr;
    gulong monitorHandler = 0;
    bool available = true;
    GDBusConnection* systemBus = nullptr;
    guint sleepSubscription = 0;

    // On the watcher thread: hands the word to the main thread.
    void Report(const char* reason) {
        // The posted work may run after the watcher is gone. A weak pointer then fails to lock and
        // the word is dropped, where a plain pointer would dangle.
        std::weak_ptr<Impl> self = weakSelf;
        std::string text = reason;
        poster.Post([self, text] {
            if (auto impl = self.lock())
                impl->listeners.Report(text);
        });
    }

    static void OnNetworkChanged(GNetworkMonitor*, gboolean available, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        // Only the way back counts; changes while already up (a second interface) count too,
        // since a link that moved (Wi-Fi to mobile) breaks the old connection's route.
        if (available)
            impl->Report("network");
        impl->available = available;
    }

    static void OnPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                  GVariant* parameters, gpointer data) {
        gboolean sleeping = TRUE;
        g_variant_get(parameters, "(b)", &sleeping);
        // The signal comes twice, with true before the sleep and false after it; the second is the
        // resume.
        if (!sleeping)
            static_cast<Impl*>(data)->Report("resume");
    }

    // On the watcher thread, inside its own context.
    void Watch() {
        // Must come before the subscriptions: GDBus calls a subscriber back in the context that
        // was the thread's default when it subscribed.
        g_main_context_push_thread_default(context);
        monitor = g_network_monitor_get_default();
        if (monitor) {
            // The default monitor is borrowed, so a reference is taken to match the unref after
            // the loop.
            g_object_ref(monitor);
            available = g_network_monitor_get_network_available(monitor);
            monitorHandler = g_signal_connect(monitor, "network-changed", G_CALLBACK(OnNetworkChanged), this);
        }
        GError* error = nullptr;
        systemBus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
        if (systemBus) {
            sleepSubscription = g_dbus_connection_signal_subscribe(
                systemBus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnPrepareForSleep, this,
                nullptr);
        } else {
            platform::Debug::Log(std::string("GioNetworkResume: no system bus, resume from suspend is not "
                                             "watched: ") +
                                 (error ? error->message : "unknown"));
            g_clear_error(&error);
        }
        // Blocks until the destructor's quit source runs.
        g_main_loop_run(loop);
        // Both subscriptions hold a plain pointer to this object, so they are removed before the
        // thread ends and the object can go.
        if (systemBus) {
            g_dbus_connection_signal_unsubscribe(systemBus, sleepSubscription);
            g_object_unref(systemBus);
        }
        if (monitor) {
            g_signal_handler_disconnect(monitor, monitorHandler);
            g_object_unref(monitor);
        }
        // Pending idle callbacks of the subscriptions run before the context goes.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
    }

    // Set before the thread starts. Weak, since a shared pointer to itself would keep the object
    // alive for good.
    std::weak_ptr<Impl> weakSelf;
};

GioNetworkResume::GioNetworkResume(TaskController& mainThread) : mImpl(std::make_shared<Impl>()) {
    Impl& impl = *mImpl;
    impl.weakSelf = mImpl;
    impl.poster = mainThread.GetPoster();
    impl.context = g_main_context_new();
    impl.loop = g_main_loop_new(impl.context, FALSE);
    // Started last, because Watch and Report read the fields above without a lock. The plain
    // reference holds because the destructor joins the thread before mImpl is released.
    impl.thread = std::thread([&impl] { impl.Watch(); });
}

GioNetworkResume::~GioNetworkResume() {
    Impl& impl = *mImpl;
    impl.listeners.Clear();
    // Quit from inside the loop's own context, so a quit before the loop started is not lost.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        impl.loop, nullptr);
    g_source_attach(quit, impl.context);
    g_source_unref(quit);
    // The thread uses the loop and context until Watch returns, so the join has to precede both
    // unrefs.
    if (impl.thread.joinable())
        impl.thread.join();
    g_main_loop_unref(impl.loop);
    g_main_context_unref(impl.context);
}

INetworkResume::Listening GioNetworkResume::Listen(Handler handler) {
    return mImpl->listeners.Add(std::move(handler));
}

}  // namespace platform::linux_impl

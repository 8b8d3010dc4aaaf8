// Round trip of a controller message from the room through the app into the page's script and
// back: room BusClient -> bus server -> the app's BusClient -> HTML game controller ->
// JavaScript in the web client (real engine) -> "rmb" on the local web server -> connection
// controller -> bus -> room. Printed beside the same route without the page (a player BusClient
// whose controller handler answers at once) in the same run; median and p99 over 1000 messages.
//
// The app runs as the window runs it: its frame loop on the GLib main loop (the frame-loop
// source), sleeping until the bus, the web server or a due frame wakes it. The room (and, without
// the page, the echoing player) is a peer on a thread of its own that sleeps until its client's
// data-arrived hook wakes it, so that no peer spins on a core the app needs. Also printed: the time from
// ConnectingToRMB to ConnectedToRMB, and the main thread's wake-ups, frames and CPU per second while
// connected with the game open and nothing happening.
//
// Needs a display: xvfb-run -a dbus-run-session -- lumaro_game_host_roundtrip_bench
#include <gtk/gtk.h>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "accounts/AuthController.h"
#include "accounts/DeviceUserContext.h"
#include "analytics/AnalyticsManager.h"
#include "asset_store/Trace.h"
#include "assets/AssetController.h"
#include "assets/LocalStorageController.h"
#include "bus/BusClient.h"
#include "devstack/BusServer.h"
#include "devstack/Devstack.h"
#include "devstack/SettingsFile.h"
#include "foundation/Component.h"
#include "foundation/Config.h"
#include "foundation/Settings.h"
#include "game_host/GameViews.h"
#include "game_host/HtmlGameController.h"
#include "game_host/LanguageManager.h"
#include "native_bridge/DesktopNativeBridge.h"
#include "platform/Clock.h"
#include "platform/Debug.h"
#include "platform/FrameLoop.h"
#include "platform/gtk/DesktopShell.h"
#include "platform/gtk/FrameLoopSource.h"
#include "platform/gtk/GtkWebView.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/LibZipArchive.h"
#include "platform/linux/MhdHttpServer.h"
#include "platform/testing/MemoryPreferences.h"
#include "platform/testing/MemorySecretStore.h"
#include "platform/testing/TempDirectory.h"
#include "session/ConnectionController.h"
#include "session/IPlayerIdentity.h"
#include "session/LM3Services.h"
#include "session/SessionAssembly.h"
#include "session/SessionState.h"
#include "ui/LoggingDialogController.h"

namespace {

using namespace Lumaro;
using namespace Lumaro::Client;
using BusClient::ByteArray;
using BusClient::RoomBusConnection;
using SteadyClock = std::chrono::steady_clock;

constexpr int WARMUP = 100;
constexpr int ROUNDS = 1000;

struct Stats {
    double median = 0;
    double p99 = 0;
};

Stats Summarize(std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    return {micros[micros.size() / 2], micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]};
}

// A message of about 100 bytes carrying its sequence number.
std::string Message(int seq) {
    std::string text = "{\"type\":\"bench\",\"seq\":" + std::to_string(seq) + ",\"pad\":\"";
    text.append(std::max<size_t>(1, 100 - text.size() - 2), 'x');
    return text + "\"}";
}

// Either side of the route: keeps what arrives, and as a player can answer controller data.
class Endpoint : public ::BusClient::BusClientHandler, public ::BusClient::ControllerHandler {
public:
    void Connected(RoomBusConnection&, int32_t) override { connected = true; }
    bool Disconnected(RoomBusConnection&) override { return true; }
    bool OnData(RoomBusConnection&, const ByteArray& bytes) override {
        last.assign(bytes.begin(), bytes.end());
        ++received;
        return true;
    }
    bool OnControllerData(RoomBusConnection&, const ByteArray& bytes) override {
        if (echoTo)
            echoTo->SendToRoom(::BusClient::BufferInfo(ByteArray(bytes)));
        return true;
    }
    bool OnTopPlayers(RoomBusConnection&, int32_t, const nlohmann::json&) override { return true; }
    bool OnLatestScores(RoomBusConnection&, int32_t, const nlohmann::json&) override { return true; }
    void OnError(::BusClient::Error, std::exception_ptr, const std::string& message) override {
        std::fprintf(stderr, "bus error: %s\n", message.c_str());
    }
    void OnCustomTargetSet(RoomBusConnection&, uint8_t, const std::optional<std::string>&) override {}
    void OnPlayersReady(RoomBusConnection&, const std::vector<ByteArray>&) override {}
    void OnSession(const std::string&) override {}
    void OnPlayerReject(::BusClient::RejectReason) override {}
    void OnChatMessages(RoomBusConnection&, const std::vector<ByteArray>&) override {}

    bool connected = false;
    int64_t received = 0;
    std::string last;
    ::BusClient::BusClient* echoTo = nullptr;
};

// A bus client driven as the app drives its own: Update when its data-arrived hook fired or its
// timed work is due, asleep in between. Everything but Wake runs on the peer's one thread.
class Peer {
    // Declared before the client: its threads may still wake the peer while it is torn down.
    std::mutex mLock;
    std::condition_variable mWake;
    bool mWoken = false;

public:
    explicit Peer(Endpoint& side) : side(side), client(&side, {}, {}, {}) {
        client.SetDataArrivedHook([this] { Wake(); });
    }

    void Wake() {
        {
            std::lock_guard lock(mLock);
            mWoken = true;
        }
        mWake.notify_one();
    }

    // Updates the client until `done`, sleeping whenever it has nothing to do.
    template <class Predicate>
    void Until(Predicate done, SteadyClock::time_point deadline, const std::string& what) {
        while (true) {
            client.Update();
            if (done())
                return;
            if (SteadyClock::now() > deadline)
                throw std::runtime_error(what);
            std::unique_lock lock(mLock);
            const auto due = client.NextUpdateDue();
            const auto wait = std::min<SteadyClock::duration>(
                due ? SteadyClock::duration(*due) : SteadyClock::duration::max(),
                deadline - SteadyClock::now());
            mWake.wait_for(lock, wait, [&] { return mWoken; });
            mWoken = false;
        }
    }

    void Connect(const std::string& address, ::BusClient::PeerType type, const std::string& id) {
        client.ConnectUsingTCP(address, type, id, false, std::nullopt);
        Until([&] { return side.connected; }, SteadyClock::now() + std::chrono::seconds(10),
              id + " did not connect");
    }

    Endpoint& side;
    ::BusClient::BusClient client;
};

// Sends each message from the room and sleeps until its echo is back.
Stats Measure(Peer& room) {
    std::vector<double> micros;
    micros.reserve(ROUNDS);
    for (int i = 0; i < WARMUP + ROUNDS; ++i) {
        const std::string text = Message(i);
        const std::string mark = "\"seq\":" + std::to_string(i) + ",";
        const auto start = SteadyClock::now();
        room.client.SendToAllControllers({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
        room.Until([&] { return room.side.last.find(mark) != std::string::npos; },
                   start + std::chrono::seconds(10), "message " + std::to_string(i) + " got lost");
        if (i >= WARMUP)
            micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
    }
    return Summarize(std::move(micros));
}

// Context switches of the calling thread so far: each one is the thread going to sleep or being
// put aside, so while idle they count its wake-ups.
int64_t ThreadContextSwitches() {
    std::ifstream status("/proc/thread-self/status");
    std::string line;
    int64_t total = 0;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            total += std::stoll(line.substr(line.find(':') + 1));
    }
    return total;
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Idle {
    double seconds = 0;
    double wakeupsPerSecond = 0;
    double framesPerSecond = 0;
    double cpuPercent = 0;
};

// The route without the page: the player, on a thread of its own, answers from its handler.
Stats BusOnly() {
    DevStack::BusServer server;
    Endpoint roomSide, playerSide;
    Peer room(roomSide);
    Peer player(playerSide);
    player.client.ActiveController = &playerSide;
    playerSide.echoTo = &player.client;
    room.Connect(server.Address(), ::BusClient::PeerType::Room, "room");
    std::atomic<bool> over{false};
    std::atomic<bool> playerDone{false};  // connected, or failed to
    std::string failure;
    std::thread playerThread([&] {
        try {
            player.Connect(server.Address(), ::BusClient::PeerType::Player, "player");
            playerDone = true;
            room.Wake();
            player.Until([&] { return over.load(); }, SteadyClock::now() + std::chrono::minutes(10),
                         "the bus-only run did not end");
        } catch (const std::exception& e) {
            failure = e.what();
            playerDone = true;
            room.Wake();
        }
    });
    Stats stats;
    try {
        room.Until([&] { return playerDone.load(); }, SteadyClock::now() + std::chrono::seconds(20),
                   "the player did not connect");
        if (failure.empty())
            stats = Measure(room);
    } catch (...) {
        over = true;
        player.Wake();
        playerThread.join();
        throw;
    }
    over = true;
    player.Wake();
    playerThread.join();
    if (!failure.empty())
        throw std::runtime_error(failure);
    return stats;
}

class App {
public:
    App(platform::IWebView& view, DevStack::Devstack& stack) : mView(view), mStack(stack) {}
    ~App() {
        mRegistry.DestroyAll();
        Config::Reset();
    }

    // Runs the GLib main loop, which runs the frames, until `done`; the check rides on a 50 ms
    // timer so that the loop itself is left to sleep as it does in the app.
    template <class Predicate>
    void Until(Predicate done, const char* what, double seconds = 30) {
        const auto deadline = SteadyClock::now() + std::chrono::duration<double>(seconds);
        const guint timer = g_timeout_add(
            50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        while (!done()) {
            if (SteadyClock::now() > deadline) {
                g_source_remove(timer);
                throw std::runtime_error(std::string("timed out: ") + what);
            }
            g_main_context_iteration(nullptr, TRUE);
        }
        g_source_remove(timer);
    }

    // Runs the main loop until another thread sets `stop` and wakes the context.
    void RunUntil(const std::atomic<bool>& stop) {
        while (!stop.load())
            g_main_context_iteration(nullptr, TRUE);
    }

    // The main loop left alone for `seconds`, connected and with the game open.
    Idle MeasureIdle(double seconds) {
        bool over = false;
        const auto start = SteadyClock::now();
        const int64_t switches = ThreadContextSwitches();
        const uint64_t frames = mLoop.FrameCount();
        const double cpu = ThreadCpuSeconds();
        const guint timer = g_timeout_add(
            static_cast<guint>(seconds * 1000),
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &over);
        while (!over)
            g_main_context_iteration(nullptr, TRUE);
        (void)timer;
        Idle idle;
        idle.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        idle.wakeupsPerSecond = static_cast<double>(ThreadContextSwitches() - switches) / idle.seconds;
        idle.framesPerSecond = static_cast<double>(mLoop.FrameCount() - frames) / idle.seconds;
        idle.cpuPercent = 100.0 * (ThreadCpuSeconds() - cpu) / idle.seconds;
        return idle;
    }

    // Milliseconds from ConnectingToRMB to ConnectedToRMB in the join.
    double HandshakeMs() const {
        return std::chrono::duration<double, std::milli>(mConnectedAt - mConnectingAt).count();
    }

    // Joins the room and opens a game whose page echoes every bus message through "rmb".
    void JoinAndOpenEchoingGame() {
        const std::string path = mData / "settings.json";
        std::string error;
        if (!DevStack::WriteSettingsFile(path, DevStack::DefaultSettingsTemplate(), mStack.Local(), &error) ||
            !Settings::LoadFromFile(path, mSettings, error))
            throw std::runtime_error(error);
        Config::Reset();
        Config::Initialise(mPrefs, mSettings);
        Config::SetEnvironment("local");

        mUsers = std::make_unique<Users::DeviceUserContext>(mStorage);
        mUsers->SetNickname("Bench");
        auto& auth = mRegistry.Create<Authentication::AuthController>(mHttp, *mUsers, mClock);
        mRegistry.Create<LanguageManager>(
            LanguageManager::Options{mData.Path().string(), mData.Path().string()}, mPrefs,
            [] { return std::string("en"); }, LanguageManager::TranslationRequest{});
        auto& storage = mRegistry.Create<Storage::LocalStorageController>(mData.Path().string(), mClock);
        GameHost::HtmlGameController::Options options;
        options.PersistentDataPath = mData.Path().string();
        options.Listener = [] { return std::make_unique<platform::linux_impl::MhdHttpServer>(); };
        auto session = Networking::AssembleSession(
            Networking::SessionCollaborators{mLoop, mRegistry, mHttp, mPrefs, mZip, *mUsers, mIdentity, auth,
                                             storage, mAnalytics, mDialogs},
            Networking::SessionOptions{"1.2.3.4", ""},
            [&](const Networking::SessionParts& parts) -> GameHost::IGameHost& {
                mHost = &mRegistry.Create<GameHost::HtmlGameController>(
                    GameHost::HtmlGameController::Collaborators{mLoop, mView, parts.connection, parts.assets,
                                                                auth, *mUsers, mIdentity, mAnalytics, mNative,
                                                                mMotion, mMotion, mViews},
                    options);
                return *mHost;
            });
        mConnection = &session.connection;
        mStatus = mConnection->OnStatusChanged.Subscribe([this](Networking::ConnectStatus status) {
            if (status == Networking::ConnectStatus::ConnectingToRMB)
                mConnectingAt = SteadyClock::now();
            else if (status == Networking::ConnectStatus::ConnectedToRMB)
                mConnectedAt = SteadyClock::now();
        });
        mRegistry.StartAll();
        mRegistry.InitAll();
        if (!mHost->Server()->Listening())
            throw std::runtime_error("the local web server did not start");
        Until([&] { return mUsers->Credentials() && !auth.AuthenticationPending(); }, "guest credential");

        std::optional<bool> joined;
        mConnection->JoinWithCode(mStack.JoinCode(), [&](bool ok, const std::string&) { joined = ok; });
        Until([&] { return joined.has_value(); }, "join", 60);
        if (!*joined)
            throw std::runtime_error("the join failed");
        mHost->StartLM3("buzzer", "1001");
        Until([&] { return mHost->ReadyForMessages(); }, "game open");
        std::optional<bool> installed;
        mView.EvaluateJavaScript(
            "lumaro.coraxMessaging.clientMessage = function (name, payload) { if (name === 'OnBusData') "
            "fetch('/rmb?rmbData=' + encodeURIComponent(payload) + '&peerId='); }; true",
            [&](const platform::WebViewScriptResult& r) { installed = r.Succeeded(); });
        Until([&] { return installed.has_value(); }, "echo script");
        if (!*installed)
            throw std::runtime_error("the echo script failed");
    }

private:
    platform::IWebView& mView;
    DevStack::Devstack& mStack;
    platform::testing::TempDirectory mData;
    platform::SystemClock mClock;
    platform::TaskController mTasks;
    platform::FrameLoop mLoop{mClock, mTasks};
    platform::testing::MemoryPreferences mPrefs;
    platform::testing::MemorySecretStore mSecrets;
    Authentication::CredentialStorage mStorage{mSecrets, mPrefs, mClock};
    platform::linux_impl::CurlHttpClient mHttp{mTasks};
    platform::linux_impl::LibZipArchiveOpener mZip;
    AnalyticsManager mAnalytics;
    UI::LoggingDialogController mDialogs;
    Users::LocalPlayerIdentity mIdentity;
    Native::DesktopNativeBridge mNative{Native::DesktopNativeBridge::Options{"", {}}};
    GameHost::DesktopDeviceMotion mMotion;
    GameHost::TrackedGameViews mViews;
    Settings mSettings;
    std::unique_ptr<Users::DeviceUserContext> mUsers;
    ComponentRegistry mRegistry{mLoop};
    platform::gtk::FrameLoopSource mFrames{mLoop};
    Networking::ConnectionController* mConnection = nullptr;
    Subscription mStatus;
    SteadyClock::time_point mConnectingAt{};
    SteadyClock::time_point mConnectedAt{};
    GameHost::HtmlGameController* mHost = nullptr;
};

}  // namespace

int main() {
    // The app's log recorder keeps every line in memory; so does this handler (it drops them), and
    // nothing is written to the terminal per message.
    platform::Debug::AddHandler([](platform::LogType, const std::string&, const std::string&) {});
    MobileAssetStore::Trace::SetSink([](const std::string&) {});
    std::string error;
    platform::gtk::DesktopShellOptions shellOptions;
    shellOptions.ephemeralWebData = true;
    auto shell = platform::gtk::DesktopShell::Create(shellOptions, &error);
    if (!shell) {
        std::fprintf(stderr,
                     "lumaro_game_host_roundtrip_bench: no display (%s); run it under xvfb-run -a "
                     "dbus-run-session\n",
                     error.c_str());
        return 2;
    }
    shell->Present();
    try {
        const Stats bus = BusOnly();

        DevStack::DevstackOptions options;
        options.runShow = false;
        DevStack::Devstack stack(options);
        if (!stack.Start(&error))
            throw std::runtime_error(error);
        Stats page;
        double handshakeMs = 0;
        Idle idle;
        {
            App app(shell->WebView(), stack);
            app.JoinAndOpenEchoingGame();
            handshakeMs = app.HandshakeMs();
            // The game has the focus, as in the app's game view: left in the shell's join-code
            // entry, its blinking cursor would redraw the window at 60 Hz.
            gtk_widget_grab_focus(GTK_WIDGET(shell->NativeWebView().Native()));
            // The page's first paints and the focus change go by before the idle count starts.
            app.MeasureIdle(1.0);
            idle = app.MeasureIdle(5.0);
            // The room peer runs on its own thread; it and the app each sleep until woken.
            std::atomic<bool> over{false};
            std::string failure;
            std::thread roomThread([&] {
                try {
                    Endpoint roomSide;
                    Peer room(roomSide);
                    room.Connect(stack.BusAddress(), ::BusClient::PeerType::Room, "bench-room");
                    page = Measure(room);
                } catch (const std::exception& e) {
                    failure = e.what();
                }
                over = true;
                g_main_context_wakeup(nullptr);
            });
            app.RunUntil(over);
            roomThread.join();
            if (!failure.empty())
                throw std::runtime_error(failure);
        }
        stack.Stop();

        std::printf("round trip of a 100-byte controller message, %d rounds each (after %d warm-up)\n",
                    ROUNDS, WARMUP);
        std::printf("%-58s median %9.1f us   p99 %9.1f us\n",
                    "room -> bus -> app -> page script -> rmb -> bus -> room", page.median, page.p99);
        std::printf("%-58s median %9.1f us   p99 %9.1f us\n",
                    "room -> bus -> player BusClient -> bus -> room (no page)", bus.median, bus.p99);
        std::printf("%-58s median %9.2fx      p99 %9.2fx   (target p99 <= 2x)\n",
                    "ratio (through the page / bus only)", page.median / bus.median, page.p99 / bus.p99);
        std::printf("\n%-58s %9.2f ms   (target < 2 ms)\n", "handshake: ConnectingToRMB -> ConnectedToRMB",
                    handshakeMs);
        std::printf("idle, connected with the game open (after 1 s to settle), %.1f s on the main thread:\n",
                    idle.seconds);
        std::printf("%-58s %9.1f /s   (target ~0)\n", "  wake-ups (context switches)", idle.wakeupsPerSecond);
        std::printf("%-58s %9.1f /s\n", "  frames run", idle.framesPerSecond);
        std::printf("%-58s %9.2f %% of a core\n", "  CPU", idle.cpuPercent);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumaro_game_host_roundtrip_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}

// Select -> the view's first drawn frame, and start -> the first view drawn, for the app's window
// (libadwaita, the view manager, the real views), each beside the same measure for a minimal GTK 4
// window in the same run. Start is measured twice: inside this process, and as whole processes
// (this program started again for one window, from the spawn until that window's first frame is
// drawn), as a user starting the app feels it. Medians of several rounds, in milliseconds.
#include <adwaita.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "desktop/DesktopUI.h"
#include "desktop/DesktopWindow.h"
#include "foundation/Config.h"
#include "platform/Clock.h"
#include "platform/FrameLoop.h"
#include "platform/TaskController.h"
#include "platform/testing/MemoryPreferences.h"

namespace {

using namespace Lumaro;

double NowMs() {
    return g_get_monotonic_time() / 1000.0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Iterates the default context until `done`, at most 5 s.
void Spin(const std::function<bool()>& done) {
    const double until = NowMs() + 5000;
    while (!done() && NowMs() < until)
        g_main_context_iteration(nullptr, TRUE);
}

struct PaintCounter {
    uint64_t frames = 0;
    gulong id = 0;
    GdkFrameClock* clock = nullptr;
    void Attach(GtkWidget* window) {
        clock = gtk_widget_get_frame_clock(window);
        id = g_signal_connect(
            clock, "after-paint",
            G_CALLBACK(+[](GdkFrameClock*, gpointer p) { ++static_cast<PaintCounter*>(p)->frames; }), this);
    }
    ~PaintCounter() {
        if (clock)
            g_signal_handler_disconnect(clock, id);
    }
};

// The reference: a plain GTK window with a stack of two labelled pages.
void MinimalWindow(double& startMs, std::vector<double>& switchMs, int rounds) {
    const double t0 = NowMs();
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 420, 860);
    GtkWidget* stack = gtk_stack_new();
    gtk_stack_add_named(GTK_STACK(stack), gtk_label_new("first"), "a");
    gtk_stack_add_named(GTK_STACK(stack), gtk_label_new("second"), "b");
    gtk_window_set_child(GTK_WINDOW(window), stack);
    gtk_window_present(GTK_WINDOW(window));
    PaintCounter paints;
    paints.Attach(window);
    Spin([&] { return paints.frames >= 1; });
    startMs = NowMs() - t0;
    for (int i = 0; i < rounds; ++i) {
        const uint64_t before = paints.frames;
        const double t1 = NowMs();
        gtk_stack_set_visible_child_name(GTK_STACK(stack), i % 2 ? "a" : "b");
        Spin([&] { return paints.frames > before; });
        switchMs.push_back(NowMs() - t1);
    }
    g_signal_handler_disconnect(paints.clock, paints.id);
    paints.clock = nullptr;
    gtk_window_destroy(GTK_WINDOW(window));
}

struct SignedIn final : UI::ILoginGate {
    bool HasCurrentUser() const override { return true; }
    bool IsLoggedIn() const override { return true; }
    void SetViewPostLogin(UI::Type) override {}
};

void AppWindow(platform::testing::MemoryPreferences& prefs, double& startMs, std::vector<double>& selectMs,
               std::vector<double>& slideMs, int rounds) {
    platform::TaskController tasks;
    platform::FrameLoop loop(platform::SystemClock::Instance(), tasks);
    SignedIn login;
    const double t0 = NowMs();
    auto window = Desktop::DesktopWindow::Create({}, nullptr);
    Desktop::DesktopUI ui(*window, loop, login, UI::TextSource{},
                          Desktop::DesktopUI::Services{prefs, [] { return std::string("Nick"); },
                                                       [] { return false; }, nullptr});
    ui.Start();
    window->RunUntil(
        loop, [&] { return window->PaintedFrames() >= 1; }, 5);
    startMs = NowMs() - t0;
    window->RunUntil(
        loop, [&] { return ui.Settled(); }, 5);
    for (int i = 0; i < rounds; ++i) {
        const uint64_t before = window->PaintedFrames();
        const double t1 = NowMs();
        ui.Manager().Select(i % 2 ? UI::Type::ChannelSelect : UI::Type::FAQView);
        window->RunUntil(
            loop, [&] { return window->PaintedFrames() > before; }, 5);
        selectMs.push_back(NowMs() - t1);
        window->RunUntil(
            loop, [&] { return ui.Settled(); }, 5);
        slideMs.push_back(NowMs() - t1);
    }
}

// One process for one window: draws it, says "drawn" on stdout, exits.
int Child(const std::string& which) {
    if (!gtk_init_check())
        return 1;
    adw_init();
    platform::testing::MemoryPreferences prefs;
    prefs.SetString("showNotificationTutorial", "False");
    Config::Initialise(prefs, Settings{});
    double start = 0;
    std::vector<double> a, b;
    if (which == "app")
        AppWindow(prefs, start, a, b, 0);
    else
        MinimalWindow(start, a, 0);
    std::printf("drawn\n");
    std::fflush(stdout);
    Config::Reset();
    return 0;
}

// Spawn of `self --child which` until its window is drawn; -1 on failure.
double ProcessStartMs(const char* self, const char* which) {
    int out[2];
    if (pipe(out) != 0)
        return -1;
    const double t0 = NowMs();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(self, self, "--child", which, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string got;
    char buffer[256];
    double drawn = -1;
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
        got.append(buffer, static_cast<size_t>(n));
        if (drawn < 0 && got.find("drawn\n") != std::string::npos)
            drawn = NowMs() - t0;
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? drawn : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0)
        return Child(argv[2]);
    // Whole processes first, before this process has opened the display.
    constexpr int PROCESS_ROUNDS = 5;
    std::vector<double> appProcess, refProcess;
    for (int i = 0; i < PROCESS_ROUNDS; ++i) {
        appProcess.push_back(ProcessStartMs("/proc/self/exe", "app"));
        refProcess.push_back(ProcessStartMs("/proc/self/exe", "minimal"));
    }
    if (std::count(appProcess.begin(), appProcess.end(), -1.0) ||
        std::count(refProcess.begin(), refProcess.end(), -1.0)) {
        std::fprintf(stderr, "lumaro_desktop_bench: a window process failed (is there a display?)\n");
        return 1;
    }
    if (!gtk_init_check()) {
        std::fprintf(stderr,
                     "lumaro_desktop_bench: no display (run under xvfb-run -a dbus-run-session --)\n");
        return 1;
    }
    adw_init();
    platform::testing::MemoryPreferences prefs;
    prefs.SetString("showNotificationTutorial", "False");
    Config::Initialise(prefs, Settings{});
    constexpr int ROUNDS = 9;
    double refStart = 0, appStart = 0;
    std::vector<double> refSwitch, appSelect, appSlide;
    // The app's window first: it pays the process's one-time GTK, font and GL start-up costs,
    // so the start ratio is a bound from above.
    AppWindow(prefs, appStart, appSelect, appSlide, ROUNDS);
    MinimalWindow(refStart, refSwitch, ROUNDS);
    std::printf("desktop bench (ms): start once per window in this process, Select the median of %d\n",
                ROUNDS);
    std::printf("  start -> first frame drawn:  app window %7.2f   minimal GTK 4 window %7.2f   ratio %.2f\n",
                appStart, refStart, appStart / refStart);
    std::printf("  Select -> first frame drawn: app view   %7.2f   minimal GTK 4 switch %7.2f   ratio %.2f\n",
                Median(appSelect), Median(refSwitch), Median(appSelect) / Median(refSwitch));
    std::printf("  Select -> slide finished:    app view   %7.2f   (0.25 s slide)\n", Median(appSlide));
    std::printf(
        "  process start -> first frame drawn (median of %d): app window %7.2f   minimal GTK 4 window %7.2f  "
        " "
        "ratio %.2f\n",
        PROCESS_ROUNDS, Median(appProcess), Median(refProcess), Median(appProcess) / Median(refProcess));
    Config::Reset();
    return 0;
}

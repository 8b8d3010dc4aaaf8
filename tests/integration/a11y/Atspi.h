#pragma once
// The window app as another process sees it through the desktop accessibility interface
// (AT-SPI): started with its arguments, its window found on the accessibility bus, controls found
// by role and name, read and operated as a screen reader does.
#include <atspi/atspi.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Lumaro::A11y {

using Clock = std::chrono::steady_clock;

// Owns one reference of an accessible.
struct Ref {
    AtspiAccessible* a = nullptr;
    Ref() = default;
    explicit Ref(AtspiAccessible* p) : a(p) {}
    Ref(Ref&& o) noexcept : a(std::exchange(o.a, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            if (a)
                g_object_unref(a);
            a = std::exchange(o.a, nullptr);
        }
        return *this;
    }
    ~Ref() {
        if (a)
            g_object_unref(a);
    }
    explicit operator bool() const { return a != nullptr; }
};

inline std::string Name(AtspiAccessible* a) {
    gchar* n = atspi_accessible_get_name(a, nullptr);
    std::string s = n ? n : "";
    g_free(n);
    return s;
}

inline bool Showing(AtspiAccessible* a) {
    AtspiStateSet* states = atspi_accessible_get_state_set(a);
    // GTK reports a widget that is shown (and its parents) as visible.
    const bool showing = states && (atspi_state_set_contains(states, ATSPI_STATE_SHOWING) ||
                                    atspi_state_set_contains(states, ATSPI_STATE_VISIBLE));
    if (states)
        g_object_unref(states);
    return showing;
}

// Depth-first: the first showing accessible with this role and name (with `prefix`: whose name
// begins with it).
inline Ref Find(AtspiAccessible* root, AtspiRole role, const std::string& name, bool prefix = false,
                int depth = 0) {
    const int n = atspi_accessible_get_child_count(root, nullptr);
    for (int i = 0; i < n && depth < 40; ++i) {
        Ref child(atspi_accessible_get_child_at_index(root, i, nullptr));
        if (!child || !Showing(child.a))
            continue;
        const std::string childName = Name(child.a);
        if (atspi_accessible_get_role(child.a, nullptr) == role &&
            (prefix ? childName.rfind(name, 0) == 0 : childName == name))
            return child;
        if (Ref found = Find(child.a, role, name, prefix, depth + 1))
            return found;
    }
    return {};
}

// The showing tree, one "role: name" per line (for failure messages).
inline std::string Describe(AtspiAccessible* root, int depth = 0) {
    std::string out;
    const int n = atspi_accessible_get_child_count(root, nullptr);
    for (int i = 0; i < n && depth < 40; ++i) {
        Ref child(atspi_accessible_get_child_at_index(root, i, nullptr));
        if (!child)
            continue;
        gchar* role = atspi_accessible_get_role_name(child.a, nullptr);
        out += std::string(depth * 2, ' ') + (Showing(child.a) ? "" : "(hidden) ") + (role ? role : "?") +
               ": " + Name(child.a) + "\n";
        g_free(role);
        out += Describe(child.a, depth + 1);
    }
    return out;
}

// Runs the action named `action` (empty: the first one).
inline bool Press(AtspiAccessible* a, const std::string& action = "") {
    AtspiAction* actions = atspi_accessible_get_action_iface(a);
    if (!actions)
        return false;
    int index = action.empty() ? 0 : -1;
    const int n = atspi_action_get_n_actions(actions, nullptr);
    for (int i = 0; i < n && index < 0; ++i) {
        gchar* name = atspi_action_get_action_name(actions, i, nullptr);
        if (name && action == name)
            index = i;
        g_free(name);
    }
    GError* error = nullptr;
    const bool ok = index >= 0 && atspi_action_do_action(actions, index, &error);
    g_clear_error(&error);
    g_object_unref(actions);
    return ok;
}

inline bool WaitFor(const std::function<bool()>& done, double seconds) {
    const auto until = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (Clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// Types `text` into a text control: through its editable text when the toolkit offers it, else
// as keys into the control given the focus. GTK's entries report no text back, so the caller
// checks the effect.
inline bool TypeInto(AtspiAccessible* entry, const std::string& text) {
    if (AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(entry)) {
        GError* error = nullptr;
        const bool set = atspi_editable_text_set_text_contents(editable, text.c_str(), &error);
        g_clear_error(&error);
        g_object_unref(editable);
        if (set)
            return true;
    }
    AtspiComponent* component = atspi_accessible_get_component_iface(entry);
    if (!component)
        return false;
    atspi_component_grab_focus(component, nullptr);
    g_object_unref(component);
    const bool focused = WaitFor(
        [&] {
            AtspiStateSet* states = atspi_accessible_get_state_set(entry);
            const bool f = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
            if (states)
                g_object_unref(states);
            return f;
        },
        2);
    if (!focused)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return atspi_generate_keyboard_event(0, text.c_str(), ATSPI_KEY_STRING, nullptr);
}

// The window app started with `args` in its own process, and its window on the accessibility
// bus. Stopped (SIGTERM) when destroyed.
class WindowProcess {
public:
    WindowProcess() = default;
    ~WindowProcess() { Stop(); }
    WindowProcess(const WindowProcess&) = delete;
    WindowProcess& operator=(const WindowProcess&) = delete;

    bool Start(const std::string& program, const std::vector<std::string>& args) {
        if (atspi_init() < 0)
            return false;
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        mPid = fork();
        if (mPid == 0) {
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        return mPid > 0;
    }
    void Stop() {
        mFrame = {};
        mApp = {};
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            int status = 0;
            waitpid(mPid, &status, 0);
            mPid = -1;
        }
    }
    pid_t Pid() const { return mPid; }

    // The app's window on the accessibility bus, once it has one.
    bool FindWindow(double seconds = 30) {
        return WaitFor(
            [&] {
                Ref desktop(atspi_get_desktop(0));
                const int n = atspi_accessible_get_child_count(desktop.a, nullptr);
                for (int i = 0; i < n; ++i) {
                    Ref app(atspi_accessible_get_child_at_index(desktop.a, i, nullptr));
                    if (!app || atspi_accessible_get_process_id(app.a, nullptr) != static_cast<guint>(mPid))
                        continue;
                    const int windows = atspi_accessible_get_child_count(app.a, nullptr);
                    for (int w = 0; w < windows; ++w) {
                        Ref frame(atspi_accessible_get_child_at_index(app.a, w, nullptr));
                        if (frame && atspi_accessible_get_role(frame.a, nullptr) == ATSPI_ROLE_FRAME) {
                            mFrame = std::move(frame);
                            mApp = std::move(app);
                            return true;
                        }
                    }
                }
                return false;
            },
            seconds);
    }
    AtspiAccessible* Frame() const { return mFrame.a; }
    // The application, parent of the window and of its dialogs.
    AtspiAccessible* App() const { return mApp.a; }

    // The view's title, as the window names itself.
    std::string Title() const {
        const std::string name = Name(mFrame.a);
        const std::string prefix = "lumaro - ";
        return name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : "";
    }
    bool WaitForTitle(const std::string& title, double seconds = 10) const {
        return WaitFor([&] { return Title() == title; }, seconds);
    }
    // A view by its accessible name (a view sliding out still shows its controls for a moment);
    // "" is the whole window. A view built from a layout is a panel, a form view a scroll pane.
    Ref View(const std::string& name) const {
        if (Ref view = Find(mFrame.a, ATSPI_ROLE_PANEL, name, true))
            return view;
        return Find(mFrame.a, ATSPI_ROLE_SCROLL_PANE, name, true);
    }
    // A control of a view, once it shows.
    Ref WaitForControl(const std::string& view, AtspiRole role, const std::string& name,
                       double seconds = 5) const {
        Ref control;
        WaitFor(
            [&] {
                Ref panel = View(view);
                return panel && static_cast<bool>(control = Find(panel.a, role, name));
            },
            seconds);
        return control;
    }
    bool PressControl(const std::string& view, AtspiRole role, const std::string& name) const {
        Ref control = WaitForControl(view, role, name);
        return control && Press(control.a);
    }

private:
    pid_t mPid = -1;
    Ref mApp, mFrame;
};

}  // namespace Lumaro::A11y

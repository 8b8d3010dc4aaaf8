/*
 * Turns the locale environment into a lower-case language code and starts a launcher program for
 * web addresses. OpenUrl checks the address, spawns the program and leaves waiting for it to a
 * detached thread; calendar events take the same path. The constructor fills in Environment when
 * it is unset, so the locale lookup can call it without a test.
 */
#include "native_bridge/DesktopNativeBridge.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/Debug.h"
#include "platform/Text.h"

extern char** environ;

namespace Lumaro::Client::Native {

using platform::Debug::Log;
using platform::Debug::LogError;
using platform::Debug::LogWarning;

DesktopNativeBridge::DesktopNativeBridge(Options options) : mOptions(std::move(options)) {
    if (!mOptions.Environment) {
        mOptions.Environment = [](const char* name) {
            const char* value = std::getenv(name);
            // getenv gives null for an unset variable, and a std::string cannot be built from
            // null.
            return std::string(value ? value : "");
        };
    }
}

std::string DesktopNativeBridge::LocaleFromPosix(const std::string& value) {
    // "de_DE@euro" is cut at the '@' and ends up as "de-de".
    std::string code = value.substr(0, value.find_first_of(".@"));
    if (code == "C" || code == "POSIX")
        return {};
    for (char& c : code) {
        if (c == '_')
            c = '-';
    }
    return platform::ToLowerAscii(code);
}

std::string DesktopNativeBridge::GetCurrentLocale() {
    // The same precedence the C library gives the message catalogue.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string value = mOptions.Environment(name);
        if (value.empty())
            continue;
        // The first variable that is not empty decides, even when it names no language: LC_ALL=C
        // with LANG=fr_CA.UTF-8 gives "en".
        const std::string code = LocaleFromPosix(value);
        return code.empty() ? "en" : code;
    }
    return "en";
}

void DesktopNativeBridge::SaveCalenderEventFromUrl(const std::string& url, const std::string& title,
                                                   const std::string&, const std::string&,
                                                   const std::string&) {
    Log("WebUtilsWrapper: SaveAndroidCalenderEventFromUrl: url (" + url + ")");
    Log("DesktopNativeBridge: calendar event \"" + title + "\" goes to the browser");
    OpenUrl(url);
}

bool DesktopNativeBridge::OpenUrl(const std::string& url) {
    if (!IsWebUrl(url)) {
        LogWarning("DesktopNativeBridge: not opening an address that is not http or https: " + url);
        return false;
    }
    if (mOptions.BrowserCommand.empty()) {
        Log("DesktopNativeBridge: no browser configured, not opening " + url);
        return false;
    }
    Log("DesktopNativeBridge: opening " + url);
    // No shell: the address is one argument and cannot change what runs.
    std::vector<char*> argv = {mOptions.BrowserCommand.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawnp looks the program up in PATH and returns the error number itself, so strerror
    // gets the result and not errno. Success means the launcher started, not that a page opened.
    const int result =
        ::posix_spawnp(&pid, mOptions.BrowserCommand.c_str(), nullptr, nullptr, argv.data(), environ);
    if (result != 0) {
        LogError("DesktopNativeBridge: cannot start " + mOptions.BrowserCommand + ": " +
                 std::strerror(result));
        return false;
    }
    // Reaped on a thread of its own so no zombie is left and the main loop never waits.
    std::thread([pid] {
        int status = 0;
        // A signal can interrupt the wait, so it is repeated on EINTR. The thread has its own copy
        // of pid because OpenUrl does not wait for it.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace Lumaro::Client::Native

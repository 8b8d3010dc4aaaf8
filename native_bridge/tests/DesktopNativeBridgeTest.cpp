/*
 * Checks how the desktop bridge judges web addresses, picks a locale and starts the browser. The
 * first two are tables of inputs and expected answers. The launcher tests use a small shell script
 * as the browser command and read back the arguments it received. That script runs as a separate
 * process, so the tests wait for its file instead of expecting it at once.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "native_bridge/DesktopNativeBridge.h"
#include "platform/Files.h"
#include "platform/testing/TempDirectory.h"

namespace Lumaro::Client::Native {
namespace {

// The scheme may be in capitals but must be the first thing in the text, a host must follow it,
// and a space or line break anywhere refuses the address.
TEST(NativeBridgeTest, OnlyWebAddressesCountAsWebUrls) {
    const std::pair<const char*, bool> cases[] = {
        {"https://a.example/x.ics", true},
        {"HTTP://a.example", true},
        {"http://127.0.0.1:8393/WebClient/index.html?x=1", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"lumaro://launch_browser", false},
        {"http://", false},
        {"https:///path", false},
        {"https://a.example/x y", false},
        {"https://a.example/\n", false},
        {"-https://a.example", false},
        {"", false},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(IsWebUrl(url), expected) << url;
}

// LC_ALL outranks LC_MESSAGES, which outranks LANG. The part from '.' or '@' is cut and '_'
// becomes '-', so "fr_CA.UTF-8" gives "fr-ca"; "C", "POSIX" and no setting give "en".
TEST(NativeBridgeTest, LocaleComesFromTheLocaleEnvironmentInLowerCase) {
    struct Case {
        std::map<std::string, std::string> env;
        const char* expected;
    };
    const Case cases[] = {
        {{{"LANG", "fr_CA.UTF-8"}}, "fr-ca"},
        {{{"LANG", "de_DE@euro"}}, "de-de"},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}, "fr-fr"},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "fr_FR"}, {"LC_ALL", "es"}}, "es"},
        {{{"LANG", "C.UTF-8"}}, "en"},
        {{{"LC_ALL", "POSIX"}}, "en"},
        {{}, "en"},
    };
    for (const auto& c : cases) {
        DesktopNativeBridge::Options options;
        options.Environment = [&](const char* name) {
            auto it = c.env.find(name);
            return it == c.env.end() ? std::string() : it->second;
        };
        DesktopNativeBridge bridge(options);
        EXPECT_EQ(bridge.GetCurrentLocale(), c.expected);
    }
}

// A launcher that writes the arguments it was given, one a line, to a file.
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        mScript = mDir / "launcher.sh";
        mOutput = mDir / "opened.txt";
        // The script writes to a ".part" file and renames it when done, so a reader never sees
        // half the arguments. Mode 0755 lets it be run.
        ASSERT_TRUE(platform::Files::WriteAllAtomic(
            mScript,
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + mOutput + ".part'\nmv '" +
                mOutput + ".part' '" + mOutput + "'\n",
            nullptr, 0755));
    }
    // Returns as soon as the file can be read; after ten seconds it gives none, so a launcher that
    // never ran fails the comparison instead of hanging the test.
    std::optional<std::string> WaitForOutput() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto text = platform::Files::ReadAll(mOutput))
                return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }
    DesktopNativeBridge Bridge() {
        DesktopNativeBridge::Options options;
        options.BrowserCommand = mScript;
        return DesktopNativeBridge(options);
    }

    platform::testing::TempDirectory mDir;
    std::string mScript;
    std::string mOutput;
};

// A shell would act on the '&', ';', "$(...)" and backticks in this address. The script prints one
// line per argument, so the unchanged address and a single line break prove one untouched
// argument.
TEST_F(LauncherTest, AWebAddressIsHandedOverAsOneArgumentWithoutAShell) {
    auto bridge = Bridge();
    const std::string url = "https://a.example/x?a=1&b=$(touch%20pwned);c=`id`";
    ASSERT_TRUE(bridge.OpenUrl(url));
    EXPECT_EQ(WaitForOutput(), url + "\n");
}

TEST_F(LauncherTest, OtherSchemesAreNotOpened) {
    auto bridge = Bridge();
    EXPECT_FALSE(bridge.OpenUrl("javascript:alert(1)"));
    EXPECT_FALSE(bridge.OpenUrl("file:///etc/passwd"));
    // The calendar import goes through the same door.
    bridge.SaveCalenderEventFromUrl("file:///tmp/x.ics", "t", "c", "s", "o");
    // Nothing signals that a launcher was not started, so a wrongly started one gets time to leave
    // its file.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::filesystem::exists(mOutput));
}

TEST_F(LauncherTest, AMissingLauncherIsAFailureNotACrash) {
    DesktopNativeBridge::Options options;
    options.BrowserCommand = mDir / "no-such-launcher";
    DesktopNativeBridge bridge(options);
    EXPECT_FALSE(bridge.OpenUrl("https://a.example/"));
}

}  // namespace
}  // namespace Lumaro::Client::Native

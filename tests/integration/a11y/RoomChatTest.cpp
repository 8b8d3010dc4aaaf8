// The room chat in the window app, end to end: the app joins a stand-in room whose dispatcher
// names a private ngircd, its chat panel joins the room's channel there, another IRC client's
// message is read from the panel through the accessibility bus, and a line typed into the panel
// reaches that client.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "devstack/Devstack.h"
#include "devstack/SettingsFile.h"
#include "platform/testing/TempDirectory.h"
#include "tests/integration/a11y/Atspi.h"
#include "tests/support/IrcServer.h"

namespace Lumaro {
namespace {

using namespace A11y;

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// The nickname of an IRC line's ":nick!user@host" prefix.
std::string PrefixNick(const std::string& line) {
    if (line.empty() || line[0] != ':')
        return {};
    return line.substr(1, line.find_first_of("! ") - 1);
}

// Runs the program to its end; its exit status (-1 when it did not exit normally).
int RunToEnd(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(RoomChat, TheWindowsChatPanelShowsAnotherClientsMessageAndSendsWhatIsTyped) {
    const char* window = std::getenv("LUMARO_WINDOW");
    ASSERT_NE(window, nullptr) << "LUMARO_WINDOW names the window app";
    platform::testing::TempDirectory data, config, ircDir;
    TestSupport::Ngircd irc;
    std::string error;
    ASSERT_TRUE(irc.Start(ircDir.Path(), LUMARO_NGIRCD_CONF, &error)) << error;

    DevStack::DevstackOptions options;
    options.runShow = false;  // the room screen stays up: no game takes its place
    options.chatPort = static_cast<uint16_t>(irc.Port());
    DevStack::Devstack stack(options);
    ASSERT_TRUE(stack.Start(&error)) << error;
    const std::string settings = (config.Path() / "settings.json").string();
    ASSERT_TRUE(
        DevStack::WriteSettingsFile(settings, DevStack::DefaultSettingsTemplate(), stack.Local(), &error))
        << error;

    // Another player is in the room's channel before the app arrives; he waits long enough for a
    // loaded machine.
    const std::string channel = "#" + Upper(stack.JoinCode());
    auto bob = irc.Join("bob", channel, 30);
    ASSERT_TRUE(bob) << "the second client joins " << channel;

    // A guest has no nickname until the guest screen gives one from the name list: that screen
    // shown once in the same data folder names the player.
    ASSERT_EQ(RunToEnd(window, {"--data-dir", data.Path().string(), "--env", "local", "--settings", settings,
                                "--screenshot", "GuestLogin", "--screenshot-out",
                                (config.Path() / "guest.png").string()}),
              0);

    WindowProcess app;
    ASSERT_TRUE(app.Start(window, {"--data-dir", data.Path().string(), "--env", "local", "--settings",
                                   settings, "--room-chat", "--join", stack.JoinCode()}));
    ASSERT_TRUE(app.FindWindow()) << "the window app on the accessibility bus";
    ASSERT_TRUE(app.WaitForTitle("Room", 30)) << "title: " << app.Title();

    // The panel joins the room's channel under the player's nickname once the server welcomed it.
    const std::string joined = bob->ReadUntil(" JOIN ");
    ASSERT_NE(joined.find(channel), std::string::npos) << joined;
    const std::string nick = PrefixNick(joined);
    ASSERT_FALSE(nick.empty()) << joined;
    ASSERT_NE(nick, "bob");

    // Bob's message is shown in the panel, as the text he sent (never read as markup).
    ASSERT_TRUE(bob->Send("PRIVMSG " + channel + " :hello <b>room</b> & all"));
    const std::string shown = "bob: hello <b>room</b> & all";
    ASSERT_TRUE(WaitFor([&] { return static_cast<bool>(Find(app.Frame(), ATSPI_ROLE_LABEL, shown)); }, 30))
        << "the message in the chat panel\n"
        << Describe(app.Frame());

    // A line typed into the panel and sent reaches Bob from the player's nickname.
    Ref input = app.WaitForControl("Room", ATSPI_ROLE_TEXT, "Chat message");
    ASSERT_TRUE(input) << Describe(app.Frame());
    Ref send = app.WaitForControl("Room", ATSPI_ROLE_PUSH_BUTTON, "Send");
    ASSERT_TRUE(send) << Describe(app.Frame());
    ASSERT_TRUE(WaitFor(
        [&] {
            AtspiStateSet* states = atspi_accessible_get_state_set(input.a);
            const bool enabled = states && atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE);
            if (states)
                g_object_unref(states);
            return enabled;
        },
        10))
        << "the chat input is enabled after the welcome";
    ASSERT_TRUE(TypeInto(input.a, "hi bob, see you on the big screen"));
    ASSERT_TRUE(Press(send.a));
    const std::string said = bob->ReadUntil(" PRIVMSG ");
    EXPECT_EQ(said.substr(said.find(" PRIVMSG ") + 1),
              "PRIVMSG " + channel + " :hi bob, see you on the big screen")
        << said;
    EXPECT_EQ(PrefixNick(said), nick);
    // The server does not echo it: the panel shows the player's own line itself.
    EXPECT_TRUE(WaitFor(
        [&] {
            return static_cast<bool>(
                Find(app.Frame(), ATSPI_ROLE_LABEL, nick + ": hi bob, see you on the big screen"));
        },
        10))
        << Describe(app.Frame());

    // Closing the app leaves the server with a QUIT.
    input = {};
    send = {};
    app.Stop();
    const std::string quit = bob->ReadUntil(" QUIT");
    EXPECT_EQ(PrefixNick(quit), nick) << quit;
}

}  // namespace
}  // namespace Lumaro

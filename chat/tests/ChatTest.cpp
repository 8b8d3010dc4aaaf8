/*
 * Checks IRC line parsing and name cleaning on plain strings, the chat controller against a real
 * ngircd server, and the connection against a scripted loopback socket. RecordingPanel stands in
 * for the view and Loop runs frames by hand, so the tests wait for network effects by running
 * frames or sleeping until a condition holds.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "chat/ChatController.h"
#include "platform/FrameLoop.h"
#include "platform/TaskController.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/TempDirectory.h"
#include "tests/support/IrcServer.h"

namespace Lumaro::Chat {
namespace {

using namespace std::chrono_literals;

TEST(IRCMessage, SplitsALineIntoPrefixCommandAndArgs) {
    auto m = IRCMessage::Parse(":bob!b@127.0.0.1 PRIVMSG #AB12 :hello <b>there</b>");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Prefix, "bob!b@127.0.0.1");
    EXPECT_EQ(m->Nick(), "bob");
    EXPECT_EQ(m->Command, "PRIVMSG");
    // Args are split at every space and keep the colon of the last part; Trailing is what joins
    // them again and drops it.
    EXPECT_EQ(m->Args, (std::vector<std::string>{"#AB12", ":hello", "<b>there</b>"}));
    EXPECT_EQ(m->Trailing(), "hello <b>there</b>");
    // A line without a leading colon is split by position all the same, so the word PING lands in
    // Prefix and its argument in Command. A single word gives no message.
    auto ping = IRCMessage::Parse("PING :irc.lumaro.test");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->Prefix, "PING");
    EXPECT_EQ(ping->Command, ":irc.lumaro.test");
    EXPECT_FALSE(IRCMessage::Parse("PING"));
    EXPECT_FALSE(IRCMessage::Parse(""));
    // The literal ends at its NUL when it becomes a string, so the x is never passed; the next
    // line gives the length, so there the NUL itself reaches LineSafe and is dropped.
    EXPECT_EQ(LineSafe("eve\r\nQUIT\0x"), "eveQUIT");
    EXPECT_EQ(LineSafe(std::string("a\0b\nc", 5)), "abc");
    // Line breaks vanish, while other characters a nickname may not hold become underscores. A
    // leading digit or hyphen gets an underscore put in front, and the two UTF-8 bytes of ë become
    // one underscore each.
    const std::pair<std::string, std::string> nicknames[] = {
        {"CALM OWL", "CALM_OWL"},   {"bob", "bob"},      {"eve\r\nQUIT", "eveQUIT"},
        {"a:b,c!d", "a_b_c_d"},     {"7SEAS", "_7SEAS"}, {"-x", "_-x"},
        {"[x]_^{|}`", "[x]_^{|}`"}, {"Zoë", "Zo__"},     {"", ""},
    };
    for (const auto& [given, sent] : nicknames)
        EXPECT_EQ(IrcNickname(given), sent) << given;
}

using TestSupport::FreePort;
using TestSupport::LineSocket;

// Its fields need no lock: the controller calls the view from frames and from direct calls, and
// both happen on the test's thread.
struct RecordingPanel final : ChatController::IView {
    void SetActive(bool a) override { active = a; }
    void SetInteractable(bool i) override { interactable = i; }
    std::string InputText() const override { return input; }
    void ClearInput() override { input.clear(); }
    void AddMessage(const std::string& nick, const std::string& text) override {
        messages.push_back(nick + ": " + text);
    }
    bool active = false, interactable = false;
    std::string input;
    std::vector<std::string> messages;
};

struct Loop {
    platform::testing::ManualClock clock;
    platform::TaskController tasks;
    platform::FrameLoop loop{clock, tasks};
    // Runs frames until `done`, for at most five seconds.
    bool RunUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 500; ++i) {
            clock.Advance(0.01);
            loop.RunFrame(0.01f);
            if (done())
                return true;
            // The clock is advanced by hand, but the server and the reader thread need real time:
            // 500 sleeps of 10 ms make the five seconds.
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

class NgircdChat : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(irc.Start(dir.Path(), LUMARO_NGIRCD_CONF, &error)) << error;
        port = irc.Port();
    }

    // Declared before the server, so the directory outlives the process that was started in it.
    platform::testing::TempDirectory dir;
    TestSupport::Ngircd irc;
    int port = 0;
};

TEST_F(NgircdChat, JoinsTheRoomsChannelAndShowsAnotherPlayersMessage) {
    // Another player is in the room's channel first.
    auto bob = irc.Join("bob", "#AB12");
    ASSERT_TRUE(bob);

    // The loop and the panel come before the controller and so outlive it; its destructor still
    // removes itself from the loop.
    Loop l;
    RecordingPanel panel;
    // No wake function is needed, since RunUntil runs frames anyway.
    ChatController chat(panel, l.loop, nullptr);
    // A list name has two words; the line break must not end the line.
    chat.Connect({"127.0.0.1", port, "AB12"}, "CALM OWL\r\nQUIT");
    ASSERT_TRUE(chat.Connected());
    EXPECT_EQ(chat.CurrentChannel(), "#AB12");
    // The welcome joins the channel and opens the panel for typing; the other player sees the
    // join under the nickname without the line break.
    ASSERT_TRUE(l.RunUntil([&] { return panel.interactable; }));
    // The panel opens when the JOIN is sent, not when it takes effect. Waiting until bob sees it
    // keeps his message from reaching the channel too early and being lost.
    ASSERT_NE(bob->ReadUntil(":CALM_OWLQUIT!"), "");
    ASSERT_TRUE(bob->Send("PRIVMSG #AB12 :hello <b>room</b>"));
    ASSERT_TRUE(l.RunUntil([&] { return !panel.messages.empty(); }));
    EXPECT_EQ(panel.messages[0], "bob: hello <b>room</b>");

    // What the player types reaches the channel; Return on an empty field sends nothing.
    panel.input = "";
    chat.ReadTextField();
    panel.input = "hi bob";
    chat.ReadTextField();
    EXPECT_EQ(panel.input, "");
    EXPECT_NE(bob->ReadUntil("PRIVMSG #AB12 :hi bob"), "");

    chat.Disconnect();
    EXPECT_FALSE(panel.interactable);
    EXPECT_NE(bob->ReadUntil("QUIT"), "");
}

TEST(ChatConnection, AnswersPingAndReportsAnUnreachableServer) {
    // A scripted server on a real loopback socket: it pings and reads the answer.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the system picks a free one, which getsockname reads back below.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(listener, 1);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);

    // Both are declared before the connection because its reader thread uses them until the
    // connection is destroyed.
    std::vector<IRCMessage> received;
    std::mutex lock;
    ChatConnection connection({"127.0.0.1", port, "#X1"}, "guest 0 * :guest", "guest",
                              [&](const IRCMessage& m) {
                                  std::lock_guard g(lock);
                                  received.push_back(m);
                              });
    // This holds before accept is called: the listening socket's backlog completes the handshake.
    ASSERT_TRUE(connection.Connected());
    LineSocket server(::accept(listener, nullptr, nullptr));
    EXPECT_EQ(server.ReadLine(), "USER guest 0 * :guest");
    EXPECT_EQ(server.ReadLine(), "NICK guest");
    ASSERT_TRUE(server.Send("PING :irc.lumaro.test"));
    EXPECT_EQ(server.ReadLine(), "PONG :irc.lumaro.test");
    ASSERT_TRUE(server.Send(":irc.lumaro.test 001 guest :Welcome"));
    // Takes the lock because the callback appends on the reader thread. The loop below waits up to
    // two seconds for the welcome.
    const auto count = [&] {
        std::lock_guard g(lock);
        return received.size();
    };
    for (int i = 0; i < 200 && count() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    connection.ConnectChannel("#X1\r\nPRIVMSG #other :spam");
    EXPECT_EQ(server.ReadLine(), "JOIN #X1PRIVMSG #other :spam");  // one line, whatever it says
    {
        std::lock_guard g(lock);
        ASSERT_EQ(received.size(), 1u);  // the PING is answered, not handed on
        EXPECT_EQ(received[0].Command, "001");
    }
    connection.Quit();
    EXPECT_EQ(server.ReadLine(), "QUIT");
    ::close(listener);

    // Nothing listens on this port, so the constructor returns unconnected with an error text
    // instead of throwing.
    ChatConnection nobody({"127.0.0.1", FreePort(), "#X1"}, "guest 0 * :guest", "guest", nullptr);
    EXPECT_FALSE(nobody.Connected());
    EXPECT_FALSE(nobody.Error().empty());
    nobody.ConnectChannel("#X1");  // logged, nothing sent
}

}  // namespace
}  // namespace Lumaro::Chat

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "chat/ChatController.h"
#include "platform/FrameLoop.h"
#include "platform/TaskController.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/TempDirectory.h"

namespace Lumaro::Chat {
namespace {

using namespace std::chrono_literals;

TEST(IRCMessage, SplitsALineIntoPrefixCommandAndArgs) {
    auto m = IRCMessage::Parse(":bob!b@127.0.0.1 PRIVMSG #AB12 :hello <b>there</b>");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Prefix, "bob!b@127.0.0.1");
    EXPECT_EQ(m->Nick(), "bob");
    EXPECT_EQ(m->Command, "PRIVMSG");
    EXPECT_EQ(m->Args, (std::vector<std::string>{"#AB12", ":hello", "<b>there</b>"}));
    EXPECT_EQ(m->Trailing(), "hello <b>there</b>");
    auto ping = IRCMessage::Parse("PING :irc.lumaro.test");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->Prefix, "PING");
    EXPECT_EQ(ping->Command, ":irc.lumaro.test");
    EXPECT_FALSE(IRCMessage::Parse("PING"));
    EXPECT_FALSE(IRCMessage::Parse(""));
    EXPECT_EQ(LineSafe("eve\r\nQUIT\0x"), "eveQUIT");
    EXPECT_EQ(LineSafe(std::string("a\0b\nc", 5)), "abc");
}

// A loopback port nobody listens on right now.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A line-based TCP client for the other side of the chat (a second IRC client, a scripted server).
class LineSocket {
public:
    explicit LineSocket(int fd) : mFd(fd) {}
    ~LineSocket() {
        if (mFd >= 0)
            ::close(mFd);
    }
    static std::unique_ptr<LineSocket> Connect(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return nullptr;
        }
        timeval t{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        return std::make_unique<LineSocket>(fd);
    }
    void Send(const std::string& line) {
        const std::string out = line + "\r\n";
        ASSERT_EQ(::send(mFd, out.data(), out.size(), MSG_NOSIGNAL), static_cast<ssize_t>(out.size()));
    }
    // The next line, "" on timeout or close.
    std::string ReadLine() {
        size_t end;
        char chunk[1024];
        while ((end = mBuffer.find('\n')) == std::string::npos) {
            const ssize_t n = ::recv(mFd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return {};
            mBuffer.append(chunk, static_cast<size_t>(n));
        }
        std::string line = mBuffer.substr(0, end);
        mBuffer.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }
    // Reads until a line contains `part`; that line, or "" when none came.
    std::string ReadUntil(const std::string& part) {
        for (std::string line; !(line = ReadLine()).empty();) {
            if (line.find(part) != std::string::npos)
                return line;
        }
        return {};
    }

private:
    int mFd;
    std::string mBuffer;
};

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
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

class NgircdChat : public ::testing::Test {
protected:
    void SetUp() override {
        const char* server = "/usr/sbin/ngircd";
        ASSERT_EQ(::access(server, X_OK), 0) << "ngircd is missing (scripts/setup.sh installs it)";
        port = FreePort();
        std::ifstream in(LUMARO_NGIRCD_CONF);
        std::stringstream text;
        text << in.rdbuf();
        std::string conf = text.str();
        for (auto [key, value] : {std::pair<std::string, std::string>{"@PORT@", std::to_string(port)},
                                  std::pair<std::string, std::string>{"@DIR@", dir.Path().string()}})
            for (size_t at; (at = conf.find(key)) != std::string::npos;)
                conf.replace(at, key.size(), value);
        const std::string confPath = dir / "ngircd.conf";
        std::ofstream(confPath) << conf;
        pid = ::fork();
        if (pid == 0) {
            ::execl(server, server, "--nodaemon", "--config", confPath.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 100 && !probe; ++i) {
            probe = LineSocket::Connect(port);
            if (!probe)
                std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(probe) << "ngircd did not listen on port " << port;
    }
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }

    platform::testing::TempDirectory dir;
    int port = 0;
    pid_t pid = -1;
    std::unique_ptr<LineSocket> probe;
};

TEST_F(NgircdChat, JoinsTheRoomsChannelAndShowsAnotherPlayersMessage) {
    probe.reset();
    // Another player is in the room's channel first.
    auto bob = LineSocket::Connect(port);
    ASSERT_TRUE(bob);
    bob->Send("NICK bob");
    bob->Send("USER bob 0 * :bob");
    ASSERT_NE(bob->ReadUntil(" 001 "), "");
    bob->Send("JOIN #AB12");
    ASSERT_NE(bob->ReadUntil(" 366 "), "");

    Loop l;
    RecordingPanel panel;
    ChatController chat(panel, l.loop, nullptr);
    chat.Connect({"127.0.0.1", port, "AB12"}, "guest\r\nQUIT");  // the line break must not end the line
    ASSERT_TRUE(chat.Connected());
    EXPECT_EQ(chat.CurrentChannel(), "#AB12");
    // The welcome joins the channel and opens the panel for typing; the other player sees the
    // join under the nickname without the line break.
    ASSERT_TRUE(l.RunUntil([&] { return panel.interactable; }));
    ASSERT_NE(bob->ReadUntil(":guestQUIT!"), "");
    bob->Send("PRIVMSG #AB12 :hello <b>room</b>");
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
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(listener, 1);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);

    std::vector<IRCMessage> received;
    std::mutex lock;
    ChatConnection connection({"127.0.0.1", port, "#X1"}, "guest 0 * :guest", "guest",
                              [&](const IRCMessage& m) {
                                  std::lock_guard g(lock);
                                  received.push_back(m);
                              });
    ASSERT_TRUE(connection.Connected());
    timeval t{5, 0};
    const int fd = ::accept(listener, nullptr, nullptr);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    LineSocket server(fd);
    EXPECT_EQ(server.ReadLine(), "USER guest 0 * :guest");
    EXPECT_EQ(server.ReadLine(), "NICK guest");
    server.Send("PING :irc.lumaro.test");
    EXPECT_EQ(server.ReadLine(), "PONG :irc.lumaro.test");
    server.Send(":irc.lumaro.test 001 guest :Welcome");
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

    ChatConnection nobody({"127.0.0.1", FreePort(), "#X1"}, "guest 0 * :guest", "guest", nullptr);
    EXPECT_FALSE(nobody.Connected());
    EXPECT_FALSE(nobody.Error().empty());
    nobody.ConnectChannel("#X1");  // logged, nothing sent
}

}  // namespace
}  // namespace Lumaro::Chat

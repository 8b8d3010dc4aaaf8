#pragma once
// Test support for the room chat: a private ngircd on a free loopback port, and a line-based
// TCP client for the other side of a chat (a second IRC client, or a scripted server's accepted
// connection).
//
//   TestSupport::Ngircd irc;
//   ASSERT_TRUE(irc.Start(dir, LUMARO_NGIRCD_CONF, &error)) << error;
//   auto bob = TestSupport::LineSocket::Connect(irc.Port());
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace Lumaro::TestSupport {

// A loopback port nobody listens on right now.
inline int FreePort() {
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

class LineSocket {
public:
    // Takes `fd`; reads wait at most `timeoutSeconds`.
    explicit LineSocket(int fd, int timeoutSeconds = 5) : mFd(fd) {
        timeval t{timeoutSeconds, 0};
        ::setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    }
    ~LineSocket() {
        if (mFd >= 0)
            ::close(mFd);
    }
    LineSocket(const LineSocket&) = delete;
    LineSocket& operator=(const LineSocket&) = delete;

    static std::unique_ptr<LineSocket> Connect(int port, int timeoutSeconds = 5) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<LineSocket>(fd, timeoutSeconds);
    }
    // The line and its CR LF sent whole; false when the peer is gone.
    bool Send(const std::string& line) {
        const std::string out = line + "\r\n";
        return ::send(mFd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
    }
    // The next line without its line end, "" on timeout or close.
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
    // Reads until a line contains `part`; that line, or "" when none came in time.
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

// Debian's ngircd in the foreground on a free loopback port, its configuration made from a
// template with @PORT@ and @DIR@; stopped when destroyed.
class Ngircd {
public:
    static constexpr const char* SERVER = "/usr/sbin/ngircd";

    Ngircd() = default;
    ~Ngircd() { Stop(); }
    Ngircd(const Ngircd&) = delete;
    Ngircd& operator=(const Ngircd&) = delete;

    // Writes the configuration into `dir`, starts the server and waits until it accepts
    // connections. False with the reason in `error`.
    bool Start(const std::filesystem::path& dir, const std::string& confTemplate, std::string* error) {
        if (::access(SERVER, X_OK) != 0)
            return Fail(error, "ngircd is missing (scripts/setup.sh installs it)");
        std::ifstream in(confTemplate);
        if (!in)
            return Fail(error, "cannot read " + confTemplate);
        std::stringstream text;
        text << in.rdbuf();
        std::string conf = text.str();
        mPort = FreePort();
        for (auto [key, value] : {std::pair<std::string, std::string>{"@PORT@", std::to_string(mPort)},
                                  std::pair<std::string, std::string>{"@DIR@", dir.string()}})
            for (size_t at; (at = conf.find(key)) != std::string::npos;)
                conf.replace(at, key.size(), value);
        const std::string confPath = (dir / "ngircd.conf").string();
        std::ofstream(confPath) << conf;
        mPid = ::fork();
        if (mPid == 0) {
            ::execl(SERVER, SERVER, "--nodaemon", "--config", confPath.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (mPid < 0)
            return Fail(error, "cannot start ngircd");
        // Under load the server may take a while to listen: wait for it, not for a fixed time.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (LineSocket::Connect(mPort))
                return true;
            if (::waitpid(mPid, nullptr, WNOHANG) == mPid) {
                mPid = -1;
                return Fail(error, "ngircd exited at start");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return Fail(error, "ngircd did not listen on port " + std::to_string(mPort));
    }
    void Stop() {
        if (mPid > 0) {
            ::kill(mPid, SIGTERM);
            ::waitpid(mPid, nullptr, 0);
            mPid = -1;
        }
    }
    int Port() const { return mPort; }

    // Another client, registered under `nick` and in `channel` (waits for the end of the names
    // list); none when the server does not welcome it. Its reads wait `timeoutSeconds`.
    std::unique_ptr<LineSocket> Join(const std::string& nick, const std::string& channel,
                                     int timeoutSeconds = 5) const {
        auto client = LineSocket::Connect(mPort, timeoutSeconds);
        if (!client || !client->Send("NICK " + nick) || !client->Send("USER " + nick + " 0 * :" + nick) ||
            client->ReadUntil(" 001 ").empty() || !client->Send("JOIN " + channel) ||
            client->ReadUntil(" 366 ").empty())
            return nullptr;
        return client;
    }

private:
    static bool Fail(std::string* error, const std::string& why) {
        if (error)
            *error = why;
        return false;
    }

    int mPort = 0;
    pid_t mPid = -1;
};

}  // namespace Lumaro::TestSupport

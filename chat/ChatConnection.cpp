/*
 * Opens the TCP socket, registers, and then uses it from two sides: callers send lines from their
 * own thread while a reader thread splits incoming data into lines, answers PING and passes other
 * messages to the listener. Both sides send through WriteLine, whose lock keeps lines whole.
 * mConnected is the shared switch: the constructor sets it before starting the reader, and Quit
 * clears it. The destructor shuts the socket down to wake a reader blocked in recv.
 */
#include "chat/ChatConnection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string_view>

#include "platform/Debug.h"

namespace Lumaro::Chat {

namespace {

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

// A connected socket to host:port within the timeout, or -1 with `error` set.
int ConnectTcp(const std::string& host, int port, int timeoutMs, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = std::string("cannot resolve ") + host + ": " + ::gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            rc = ::poll(&p, 1, timeoutMs) == 1 ? 0 : -1;
            // Poll also reports a refused connect as ready, so SO_ERROR decides whether the socket
            // really connected.
            int soError = 0;
            socklen_t len = sizeof soError;
            if (rc == 0 && (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0))
                rc = -1;
            if (rc != 0)
                error = soError ? std::strerror(soError) : "connection timed out";
        } else if (rc != 0) {
            error = std::strerror(errno);
        }
        if (rc != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    // From here on the socket has to block: ReadLoop and WriteLine would take EAGAIN for a lost
    // connection.
    if (fd < 0)
        return -1;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

std::optional<IRCMessage> IRCMessage::Parse(const std::string& line) {
    auto words = Words(line);
    if (words.size() < 2)
        return std::nullopt;
    IRCMessage m;
    // A first word made only of colons gives npos; the min turns that into an empty prefix where
    // substr would throw.
    m.Prefix = words[0].substr(std::min(words[0].find_first_not_of(':'), words[0].size()));
    m.Command = words[1];
    m.Args.assign(words.begin() + 2, words.end());
    return m;
}

std::string IRCMessage::Trailing() const {
    std::string text;
    bool inText = false;
    for (const std::string& word : Args) {
        // Only the first ':' word starts the text. In ":a :b" the second keeps its colon, giving
        // "a :b".
        if (!inText && !word.empty() && word[0] == ':') {
            inText = true;
            text = word.substr(1);
        } else if (inText) {
            text += ' ' + word;
        }
    }
    return text;
}

std::string IRCMessage::Nick() const {
    // Without a '!' find returns npos, and the whole prefix is the nickname.
    return Prefix.substr(0, Prefix.find('!'));
}

std::string LineSafe(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n' && c != '\0')
            out += c;
    }
    return out;
}

std::string IrcNickname(const std::string& nickname) {
    std::string out = LineSafe(nickname);
    for (char& c : out) {
        // The cast is needed because isalnum is undefined for negative char values. Replacement
        // works byte by byte: "Red Fox" becomes "Red_Fox".
        const bool allowed = std::isalnum(static_cast<unsigned char>(c)) ||
                             std::string_view("-[]\\`_^{|}").find(c) != std::string_view::npos;
        if (!allowed)
            c = '_';
    }
    if (!out.empty() && (std::isdigit(static_cast<unsigned char>(out[0])) || out[0] == '-'))
        out.insert(out.begin(), '_');
    return out;
}

ChatConnection::ChatConnection(const ConnectionConfig& config, const std::string& userText,
                               const std::string& nickname, Listener listener)
    : mMessageListener(std::move(listener)) {
    mSocket = ConnectTcp(config.server, config.port, CONNECT_TIMEOUT_MS, mError);
    if (mSocket < 0) {
        platform::Debug::LogError("ChatConnection: cannot connect to " + config.server + ":" +
                                  std::to_string(config.port) + ": " + mError);
        return;
    }
    // Only line breaks and NUL are stripped here; a nickname with spaces has to go through
    // IrcNickname before it is passed in.
    WriteLine("USER " + LineSafe(userText));
    WriteLine("NICK " + LineSafe(nickname));
    // Set before the thread starts, since ReadLoop leaves at once when it finds the flag false.
    mConnected = true;
    mChannel = LineSafe(config.channel);
    mReadThread = std::thread([this] { ReadLoop(); });
}

ChatConnection::~ChatConnection() {
    // Shutdown makes a blocked recv return so that join can finish. Closing comes last; any
    // sooner, the descriptor number could be reused while the reader still held it.
    Quit();
    if (mSocket >= 0)
        ::shutdown(mSocket, SHUT_RDWR);
    if (mReadThread.joinable())
        mReadThread.join();
    if (mSocket >= 0)
        ::close(mSocket);
}

void ChatConnection::WriteLine(const std::string& line) {
    {
        // The lock spans the whole loop because send may take only part of a line, and a PONG from
        // the reader must not land in the middle. MSG_NOSIGNAL makes a closed peer an error return
        // instead of a SIGPIPE.
        std::lock_guard lock(mWriteLock);
        if (mSocket < 0)
            return;
        const std::string out = line + "\n";
        size_t sent = 0;
        while (sent < out.size()) {
            const ssize_t n = ::send(mSocket, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
    }
    platform::Debug::Log("SENDING: " + line);
}

void ChatConnection::ConnectChannel(const std::string& channel) {
    if (!mConnected) {
        platform::Debug::LogError("Cannot join IRC channel before connecting to server");
        return;
    }
    mChannel = LineSafe(channel);
    WriteLine("JOIN " + mChannel);
}

void ChatConnection::SendMessage(const std::string& text) {
    if (!mConnected)
        return;
    WriteLine("PRIVMSG " + mChannel + " :" + LineSafe(text));
}

void ChatConnection::Quit() {
    // The exchange lets one caller through, so the destructor sends no second QUIT after an
    // explicit one.
    if (mConnected.exchange(false))
        WriteLine("QUIT");
}

void ChatConnection::ReadLoop() {
    std::string buffer;
    char chunk[4096];
    while (mConnected) {
        size_t end;
        // Incomplete lines stay in the buffer: after "PING ab\r\nPRI" the line "PING ab" is
        // handled and "PRI" waits for more data.
        while ((end = buffer.find('\n')) == std::string::npos) {
            const ssize_t n = ::recv(mSocket, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            buffer.append(chunk, static_cast<size_t>(n));
        }
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        platform::Debug::Log("RECEIVED: " + line);
        // A server line starting with PING has no prefix: the second word is its token.
        const auto message = IRCMessage::Parse(line);
        if (!message)
            return;
        // The token keeps a leading colon, as Parse strips colons from the prefix only: "PING :x"
        // is answered with "PONG :x".
        if (message->Prefix == "PING") {
            WriteLine("PONG " + message->Command);
            continue;
        }
        if (mMessageListener)
            mMessageListener(*message);
    }
}

}  // namespace Lumaro::Chat

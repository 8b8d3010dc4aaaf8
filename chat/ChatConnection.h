#pragma once
// A minimal IRC client on one TCP connection: registers with USER and NICK, joins one channel,
// sends channel messages and answers PING. A reader thread parses the server's lines and hands
// them to the listener (on that thread).
//
//   ChatConnection chat({"127.0.0.1", 6667, "#AB12"}, "{0} 0 * :{0}" filled, "guest", listener);
//   if (chat.Connected()) chat.ConnectChannel("#AB12");
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Lumaro::Chat {

struct ConnectionConfig {
    std::string server;
    int32_t port = 0;
    std::string channel;
};

// One received line: the first word without its leading ':' characters, the second word, and the
// remaining words in order.
struct IRCMessage {
    std::string Prefix;
    std::string Command;
    std::vector<std::string> Args;

    // None for a line without a second word.
    static std::optional<IRCMessage> Parse(const std::string& line);
    // The trailing text of a line ("PRIVMSG #c :hello there" -> "hello there"): the words from the
    // first one starting with ':' (that ':' removed), joined by spaces; "" when none.
    std::string Trailing() const;
    // The nickname of a "nick!user@host" prefix.
    std::string Nick() const;
};

// A word sent on the IRC line with CR, LF and NUL removed: a line break in a nickname, a channel
// or a message would start a command of its own.
std::string LineSafe(const std::string& text);

// A player's nickname as an IRC nickname: line breaks and NUL removed, then every character IRC
// does not allow in a nickname (a space first of all: the list names have two words, and a space
// splits the USER and NICK lines, which the server refuses) becomes '_', and '_' goes before a
// leading digit or '-'.
std::string IrcNickname(const std::string& nickname);

class ChatConnection {
public:
    using Listener = std::function<void(const IRCMessage&)>;
    static constexpr int CONNECT_TIMEOUT_MS = 5000;

    // Connects (waits until connected, at most CONNECT_TIMEOUT_MS), sends USER with `userText` and
    // NICK, and starts the reader thread. Connected() tells whether it worked.
    ChatConnection(const ConnectionConfig& config, const std::string& userText, const std::string& nickname,
                   Listener listener);
    // Sends QUIT when still connected, closes the socket and joins the reader.
    ~ChatConnection();
    ChatConnection(const ChatConnection&) = delete;
    ChatConnection& operator=(const ChatConnection&) = delete;

    bool Connected() const { return mConnected; }
    const std::string& Error() const { return mError; }
    const std::string& Channel() const { return mChannel; }

    void ConnectChannel(const std::string& channel);
    void SendMessage(const std::string& text);
    void Quit();

private:
    void WriteLine(const std::string& line);
    void ReadLoop();

    int mSocket = -1;
    std::atomic<bool> mConnected{false};
    std::string mError;
    std::string mChannel;
    Listener mMessageListener;
    std::mutex mWriteLock;  // one whole line per write, from the main loop and the reader
    std::thread mReadThread;
};

}  // namespace Lumaro::Chat

// lumaro-bus: connects to a room's message bus with the real BusClient, prints every decoded event
// as one JSON object per line on stdout and reads commands from stdin, one per line.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bus/BusClient.h"
#include "bus/Format.h"

namespace {

using BusClient::ByteArray;
using BusClient::PeerType;
using BusClient::RoomBusConnection;

// Shown as the footer of --help. Execute reads these commands, and BusInspector and main print
// these events, so a change to either has to be mirrored here by hand.
constexpr const char* COMMANDS = R"(Commands on stdin, one per line (TEXT may be "quoted"):
  send-room TEXT                 data to the room
  send-players TEXT [ID...]      data to the given players, or to all of them
  send-controllers TEXT [ID...]  controller data to the given players, or to all of them
  send-peer TYPE TEXT            data to every peer of a type (Room, Player, Actor, OpCon, ...)
  assign-player-id ID            announce this peer's player id
  set-session ID                 set the session id
  players-ready N                ask for players' ready information
  chat-messages N                ask for the last N chat messages
  close                          close the connection
  quit                           close and exit

Events on stdout, one JSON object per line, for example:
  {"event":"connected","peerId":17}
  {"event":"data","text":"hello","hex":"68 65 6C 6C 6F"}
  {"event":"state","state":"Connected"}
  {"event":"error","kind":"MalformedData","message":"..."}
  {"event":"disconnected"}
The tool exits with 0 after quit or the end of stdin, and with 1 when the connection is lost
for good.)";

// ParsePeerType knows just the types in this list, for --peer as well as send-peer. A further type
// has to be added here and to the --peer help text.
const std::vector<PeerType> PEER_TYPES = {
    PeerType::Room,          PeerType::Player,           PeerType::Actor,   PeerType::OpCon,
    PeerType::SatellitePeer, PeerType::RemoteScoresPeer, PeerType::ChatPeer};

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, which a signed char holds for bytes above 0x7F.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Compares against each type's own name from BusClient::ToString, ignoring case. An unknown name
// gives nullopt, which main turns into exit code 2 and Execute into a failed reply.
std::optional<PeerType> ParsePeerType(const std::string& name) {
    for (PeerType type : PEER_TYPES) {
        if (Lower(BusClient::ToString(type)) == Lower(name)) {
            return type;
        }
    }
    return std::nullopt;
}

// Whitespace-separated words; double quotes group words and \" escapes a quote.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::string current;
    // quoted says whether the scan is between double quotes. any records that the current word had
    // a quote, so "" yields an empty word while a run of spaces yields none.
    bool quoted = false;
    bool any = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Inside quotes the backslash is dropped and the next character taken as it stands, so \n
        // gives the letter n. Outside quotes, or at the very end of the line, a backslash is an
        // ordinary character.
        if (c == '\\' && quoted && i + 1 < line.size()) {
            current += line[++i];
        } else if (c == '"') {
            // A quote switches the mode without ending the word: a"b c"d becomes the single word
            // ab cd.
            quoted = !quoted;
            any = true;
        } else if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
            if (any || !current.empty()) {
                words.push_back(current);
            }
            current.clear();
            any = false;
        } else {
            current += c;
        }
    }
    // The last word has no whitespace behind it, so it is stored here. A quote that is never
    // closed runs to the end of the line.
    if (any || !current.empty()) {
        words.push_back(current);
    }
    return words;
}

ByteArray BytesOf(const std::string& text) {
    return ByteArray(text.begin(), text.end());
}

// The event name comes first in every line, then the fields in the order they are added.
nlohmann::ordered_json Event(const char* name) {
    // nlohmann::json turns a list made only of pairs that start with a string into an object, so
    // this is {"event": name} and not an array. The Print calls below rely on the same rule.
    return {{"event", name}};
}

// The text field may hold bytes that are not valid UTF-8 and lose them in Print, so the hex field
// carries the data exactly.
nlohmann::ordered_json WithBytes(nlohmann::ordered_json line, const ByteArray& bytes) {
    line["text"] = std::string(bytes.begin(), bytes.end());
    line["hex"] = BusClient::HexText(bytes.data(), bytes.size());
    return line;
}

// Prints JSON lines; OnError can arrive on the transport's threads, hence the lock.
class Output {
public:
    void Print(const nlohmann::ordered_json& line) {
        // The replace handler turns invalid UTF-8 into U+FFFD, where the default one would throw.
        // Line breaks inside strings come out escaped, so an event stays on one line. The text is
        // built before the lock is taken, which keeps the lock short.
        const std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        std::lock_guard guard(mLock);
        std::cout << text << '\n' << std::flush;
    }
    void Log(const std::string& line) {
        std::lock_guard guard(mLock);
        std::cerr << line << '\n' << std::flush;
    }

private:
    // One lock for both streams, so that event lines and log lines do not mix when stdout and
    // stderr share a terminal.
    std::mutex mLock;
};

// main registers one object both as the client's handler and as its ActiveController, so player
// and controller events end in the same Output. The handlers print and return; lost is the only
// state they leave behind.
class BusInspector : public BusClient::PlayerBusClientHandler, public BusClient::ControllerHandler {
public:
    explicit BusInspector(Output& out) : mOut(out) {}

    void Connected(RoomBusConnection&, int32_t peerId) override {
        mOut.Print({{"event", "connected"}, {"peerId", peerId}});
    }
    bool Disconnected(RoomBusConnection&) override {
        mOut.Print({{"event", "disconnected"}});
        lost = true;
        return true;
    }
    bool OnData(RoomBusConnection&, const ByteArray& bytes) override {
        mOut.Print(WithBytes(Event("data"), bytes));
        return true;
    }
    bool OnControllerData(RoomBusConnection&, const ByteArray& bytes) override {
        mOut.Print(WithBytes(Event("controllerData"), bytes));
        return true;
    }
    bool OnTopPlayers(RoomBusConnection&, int32_t limit, const nlohmann::json& players) override {
        mOut.Print({{"event", "topPlayers"}, {"limit", limit}, {"players", players}});
        return true;
    }
    bool OnLatestScores(RoomBusConnection&, int32_t limit, const nlohmann::json& players) override {
        mOut.Print({{"event", "latestScores"}, {"limit", limit}, {"players", players}});
        return true;
    }
    void OnError(BusClient::Error kind, std::exception_ptr failure, const std::string& message) override {
        nlohmann::ordered_json line = {
            {"event", "error"}, {"kind", BusClient::ToString(kind)}, {"message", message}};
        // Without an exception the field is left out, not printed as null.
        if (failure) {
            line["failure"] = BusClient::MessageOf(failure);
        }
        mOut.Print(line);
    }
    void OnCustomTargetSet(RoomBusConnection&, uint8_t peerType,
                           const std::optional<std::string>& name) override {
        // An absent name is printed as JSON null, so the key is there in both cases.
        mOut.Print({{"event", "customTarget"},
                    {"peerType", peerType},
                    {"name", name ? nlohmann::ordered_json(*name) : nullptr}});
    }
    void OnPlayersReady(RoomBusConnection&, const std::vector<ByteArray>& entries) override {
        mOut.Print({{"event", "playersReady"}, {"entries", Entries(entries)}});
    }
    void OnSession(const std::string& sessionId) override {
        mOut.Print({{"event", "session"}, {"sessionId", sessionId}});
    }
    void OnPlayerReject(BusClient::RejectReason reason) override {
        mOut.Print({{"event", "playerReject"}, {"reason", BusClient::ToString(reason)}});
    }
    void OnChatMessages(RoomBusConnection&, const std::vector<ByteArray>& messages) override {
        mOut.Print({{"event", "chatMessages"}, {"messages", Entries(messages)}});
    }
    bool OnLateJoinData(RoomBusConnection&, const ByteArray& bytes) override {
        mOut.Print(WithBytes(Event("lateJoinData"), bytes));
        return true;
    }
    void OnPlayerIdSet(const std::string& playerId) override {
        mOut.Print({{"event", "playerId"}, {"playerId", playerId}});
    }

    bool lost = false;

private:
    // Each entry becomes an object of just text and hex. Starting from array() makes an empty
    // input print as [] instead of null.
    static nlohmann::ordered_json Entries(const std::vector<ByteArray>& entries) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const ByteArray& e : entries) {
            list.push_back(WithBytes(nlohmann::ordered_json::object(), e));
        }
        return list;
    }

    Output& mOut;
};

// Lines from stdin, read on their own thread; the end of input reads as "quit". The thread is
// detached and may still be reading after a "quit" line ends the tool, so the lines it shares
// live as long as either side.
class CommandReader {
public:
    // The lambda owns a copy of the pointer and Loop is static, so the thread never touches the
    // CommandReader itself, which may be destroyed while getline still blocks.
    CommandReader() : mShared(std::make_shared<Shared>()) {
        std::thread([shared = mShared] { Loop(*shared); }).detach();
    }

    std::optional<std::string> Next(std::chrono::milliseconds wait) {
        Shared& s = *mShared;
        std::unique_lock guard(s.lock);
        // The predicate is tested before waiting, so a line that came earlier is returned at once,
        // and a spurious wake-up is not taken for a line.
        s.arrived.wait_for(guard, wait, [&] { return !s.lines.empty(); });
        if (s.lines.empty()) {
            return std::nullopt;
        }
        std::string line = std::move(s.lines.front());
        s.lines.pop_front();
        return line;
    }

private:
    struct Shared {
        std::mutex lock;
        std::condition_variable arrived;
        std::deque<std::string> lines;
    };
    static void Loop(Shared& s) {
        std::string line;
        while (std::getline(std::cin, line)) {
            Push(s, line);
        }
        // Goes behind the lines already queued, so commands piped in before the end of input are
        // taken first.
        Push(s, "quit");
    }
    static void Push(Shared& s, std::string line) {
        std::lock_guard guard(s.lock);
        s.lines.push_back(std::move(line));
        s.arrived.notify_one();
    }

    std::shared_ptr<Shared> mShared;
};

// Runs one command line; returns false for quit.
bool Execute(BusClient::BusClient& client, Output& out, const std::string& line) {
    const std::vector<std::string> words = Words(line);
    // A blank line is ignored without a reply.
    if (words.empty()) {
        return true;
    }
    const std::string& name = words[0];
    // Each command except quit gets one such reply. For the sending and requesting commands, ok is
    // what the client call returned.
    const auto result = [&](bool ok, const std::string& error = "") {
        nlohmann::ordered_json reply = {{"event", "command"}, {"command", name}, {"ok", ok}};
        if (!error.empty()) {
            reply["error"] = error;
        }
        out.Print(reply);
    };
    // Joins the words with single spaces: send-room a   b sends "a b". Wider spacing survives only
    // inside quotes.
    const auto rest = [&](size_t from) {
        std::string text;
        for (size_t i = from; i < words.size(); ++i) {
            text += (i > from ? " " : "") + words[i];
        }
        return text;
    };
    // The whole word must be a number: 12 gives 12, but for 12x stoi stops after two of three
    // characters and the result is nullopt. Words that are not numbers, or do not fit an int,
    // throw and end as nullopt too.
    const auto number = [&](size_t index) -> std::optional<int32_t> {
        if (index >= words.size()) {
            return std::nullopt;
        }
        try {
            size_t used = 0;
            const int value = std::stoi(words[index], &used);
            return used == words[index].size() ? std::optional<int32_t>(value) : std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };

    if (name == "quit") {
        client.Close();
        return false;
    }
    if (name == "close") {
        client.Close();
        result(true);
    } else if (name == "send-room" && words.size() >= 2) {
        result(client.SendToRoom(BusClient::BufferInfo(BytesOf(rest(1)))));
    } else if ((name == "send-players" || name == "send-controllers") && words.size() >= 2) {
        // Only words[1] is the text here and the words after it are ids, so a text with spaces
        // needs quotes. Without ids the range is empty and the message goes to all.
        const std::vector<std::string> targets(words.begin() + 2, words.end());
        const ByteArray bytes = BytesOf(words[1]);
        if (name == "send-players") {
            result(targets.empty() ? client.SendToAllPlayers(bytes) : client.SendToPlayers(bytes, targets));
        } else {
            result(targets.empty() ? client.SendToAllControllers(bytes)
                                   : client.SendToControllers(bytes, targets));
        }
    } else if (name == "send-peer" && words.size() >= 3) {
        const std::optional<PeerType> type = ParsePeerType(words[1]);
        if (!type) {
            result(false, "unknown peer type " + words[1]);
        } else {
            result(client.Send(BusClient::BufferInfo(BytesOf(rest(2))), *type));
        }
    } else if (name == "assign-player-id" && words.size() == 2) {
        result(client.AssignToPlayerID(words[1]));
    } else if (name == "set-session" && words.size() == 2) {
        result(client.SetSessionID(words[1]));
    } else if ((name == "players-ready" || name == "chat-messages") && number(1) && words.size() == 2) {
        // The condition has already tested number(1), so it can be dereferenced. Something like
        // "chat-messages ten" falls through to the last branch.
        result(name == "players-ready" ? client.RequestPlayersReady(*number(1))
                                       : client.RequestChatMessages(*number(1)));
    } else {
        result(false, "unknown command or wrong arguments; see --help");
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"lumaro-bus: watch and drive a room's message bus as one of its peers"};
    app.footer(COMMANDS);
    app.require_subcommand(1);
    std::string target;
    std::string peer = "player";
    std::string info;
    bool verbose = false;
    CLI::App* connect = app.add_subcommand("connect", "Connect to a bus and print its events");
    connect
        ->add_option("address", target,
                     "HOST:PORT, or a JSON connection string such as {\"TCP\":\"HOST:PORT\"}")
        ->required();
    connect
        ->add_option("--peer", peer,
                     "Peer type: Room, Player, Actor, OpCon, SatellitePeer, RemoteScoresPeer, ChatPeer")
        ->capture_default_str();
    connect->add_option("--info", info, "Identification sent in the handshake (connection info)");
    connect->add_flag("-v,--verbose", verbose, "Print the bus library's log lines on stderr");
    CLI11_PARSE(app, argc, argv);

    const std::optional<PeerType> peerType = ParsePeerType(peer);
    if (!peerType) {
        std::cerr << "lumaro-bus: unknown peer type " << peer << "\n";
        return 2;
    }

    // out and inspector are declared before the client, which holds pointers and callbacks into
    // them, and so are destroyed after it.
    Output out;
    BusInspector inspector(out);
    const auto log = [&out, verbose](const std::string& line) {
        if (verbose) {
            out.Log(line);
        }
    };
    const auto problem = [&out](const std::string& line) { out.Log(line); };
    BusClient::BusClient client(&inspector, log, problem, problem);
    client.ActiveController = &inspector;
    client.ConnectUsingTCP(target, *peerType, info, false, std::nullopt);

    CommandReader commands;
    // Only compared, never dereferenced. A state line is printed when the connection object or its
    // state changes, so a replaced connection is reported even if its state equals the last one
    // shown.
    const RoomBusConnection* watched = nullptr;
    std::optional<BusClient::ConnectionState> shown;
    while (true) {
        client.Update();
        if (const RoomBusConnection* current = client.Connection()) {
            const BusClient::ConnectionState state = current->State();
            if (current != watched || !shown || *shown != state) {
                watched = current;
                shown = state;
                out.Print({{"event", "state"}, {"state", BusClient::ToString(state)}});
            }
        }
        // Tested after the state line, so the last state is still printed, and before the next
        // command, so none runs once the loss is known.
        if (inspector.lost) {
            return 1;
        }
        // This wait is the loop's only pause: with an idle stdin the client is updated about every
        // 2 ms, while queued lines are run without waiting, one per Update.
        if (const std::optional<std::string> line = commands.Next(std::chrono::milliseconds(2))) {
            if (!Execute(client, out, *line)) {
                // The client gets one more Update after the Close in Execute, before it goes out
                // of scope. This path returns 0 without looking at lost.
                client.Update();
                return 0;
            }
        }
    }
}

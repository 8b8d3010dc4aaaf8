/*
 * Drives a BusClient over TCP against a BusServer owned by the test and checks what reaches the
 * handler, the log and the server. A typical test connects, sends from the server by peer id or
 * calls a client operation, then steps the client before it asserts, because messages are handled
 * inside Update. The client's clock is the fixture's own variable, so ping and silence times move
 * only when a test moves them, while socket waits and the frame time limit run on real time.
 * Handler calls are recorded as text lines, which lets a test compare both their content and their
 * order.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ScriptedPeer.h"
#include "bus/BusClient.h"
#include "bus/BusException.h"
#include "bus/BytesConverter.h"
#include "bus/Frame.h"
#include "devstack/BusServer.h"

using BusClient::BufferInfo;
using BusClient::ByteArray;
using BusClient::PeerType;
using BusClient::RoomBusConnection;
using Lumaro::DevStack::BusServer;
using namespace BusTest;

namespace {

// Records every handler call as one line of text, in order.
class RecordingHandler : public BusClient::PlayerBusClientHandler, public BusClient::ControllerHandler {
public:
    void Connected(RoomBusConnection&, int32_t peerId) override {
        Add("Connected " + std::to_string(peerId));
    }
    bool Disconnected(RoomBusConnection&) override {
        Add("Disconnected");
        return true;
    }
    bool OnData(RoomBusConnection&, const ByteArray& bytes) override {
        Add("OnData " + Text(bytes));
        // The event is recorded first and its lock released, so a hook that closes or reconnects
        // the client can run here and the event is still seen.
        if (onData) {
            onData();
        }
        return true;
    }
    bool OnTopPlayers(RoomBusConnection&, int32_t limit, const nlohmann::json& players) override {
        Add("OnTopPlayers " + std::to_string(limit) + " " + players.dump());
        return true;
    }
    bool OnLatestScores(RoomBusConnection&, int32_t limit, const nlohmann::json& players) override {
        Add("OnLatestScores " + std::to_string(limit) + " " + players.dump());
        return true;
    }
    void OnError(BusClient::Error kind, std::exception_ptr failure, const std::string& message) override {
        // The suffix shows whether an exception came with the report, so expected strings can
        // check that too.
        Add("OnError " + BusClient::ToString(kind) + " " + message + (failure ? " (with failure)" : ""));
    }
    void OnCustomTargetSet(RoomBusConnection&, uint8_t peerType,
                           const std::optional<std::string>& name) override {
        // An absent name gets its own text, which keeps it apart from a name that is present but
        // empty.
        Add("OnCustomTargetSet " + std::to_string(peerType) + " " + name.value_or("<absent>"));
    }
    void OnPlayersReady(RoomBusConnection&, const std::vector<ByteArray>& entries) override {
        std::string line = "OnPlayersReady";
        for (const ByteArray& e : entries) {
            line += " " + Text(e);
        }
        Add(line);
    }
    void OnSession(const std::string& sessionId) override { Add("OnSession " + sessionId); }
    void OnPlayerReject(BusClient::RejectReason reason) override {
        Add("OnPlayerReject " + BusClient::ToString(reason));
    }
    void OnChatMessages(RoomBusConnection&, const std::vector<ByteArray>& messages) override {
        Add("OnChatMessages " + std::to_string(messages.size()));
    }
    bool OnLateJoinData(RoomBusConnection&, const ByteArray& bytes) override {
        Add("OnLateJoinData " + Text(bytes));
        return true;
    }
    void OnPlayerIdSet(const std::string& playerId) override { Add("OnPlayerIdSet " + playerId); }
    bool OnControllerData(RoomBusConnection&, const ByteArray& bytes) override {
        Add("OnControllerData " + Text(bytes));
        return true;
    }

    // Returns a copy taken under the lock, so callers can search it without holding up the
    // recorder.
    std::vector<std::string> Events() const {
        std::lock_guard guard(mLock);
        return mEvents;
    }
    bool Has(const std::string& event) const {
        const auto events = Events();
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    bool HasPrefix(const std::string& prefix) const {
        for (const std::string& e : Events()) {
            // Searching from position 0 only makes this a prefix test, so "Connected " does not
            // match "Disconnected".
            if (e.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }
    void Clear() {
        std::lock_guard guard(mLock);
        mEvents.clear();
    }

    // Empty unless a test sets it. It runs inside the client's callback, which is how tests call
    // back into the client from there.
    std::function<void()> onData;

private:
    static std::string Text(const ByteArray& bytes) { return std::string(bytes.begin(), bytes.end()); }
    void Add(std::string event) {
        std::lock_guard guard(mLock);
        mEvents.push_back(std::move(event));
    }
    mutable std::mutex mLock;
    std::vector<std::string> mEvents;
};

class BusClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        BusClient::Logger sink = log.MakeLogger();
        client = std::make_unique<BusClient::BusClient>(&handler, sink.Info, sink.Warn, sink.Error);
        // The lambda reads the fixture's variable at each call, so adding to now moves the
        // client's time at once.
        client->SetClock([this] { return now; });
    }

    // Steps frames as the main loop would until the condition holds.
    bool Step(const std::function<bool()>& done, std::chrono::milliseconds timeout = 3s) {
        // Uses the real clock: the fixture's clock stands still during a step and would never
        // reach the deadline.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            client->Update();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        // A last look, for a condition that became true during the final sleep.
        return done();
    }

    // Connects and waits for the handshake answer; returns the server's id for this client.
    int32_t Connect(PeerType type = PeerType::Player, const std::string& info = "info") {
        EXPECT_TRUE(client->ConnectUsingTCP(server.Address(), type, info, false, std::nullopt));
        // An earlier "Connected " event would satisfy this at once, so a test that connects a
        // second time has to clear the events first.
        EXPECT_TRUE(Step([&] { return handler.HasPrefix("Connected "); }));
        return client->Connection() ? client->Connection()->ConnectionID.load() : -1;
    }

    // The next message the server received from this client that starts with the command byte.
    std::optional<ByteArray> ServerGot(uint8_t command, size_t skip = 0) {
        size_t seen = 0;
        const auto found = server.WaitForMessage([&](const BusServer::Message& m) {
            // The order of the conditions matters: seen advances only for messages that carry this
            // command, so a skip of 0 takes the first of them.
            return !m.bytes.empty() && m.bytes[0] == command && seen++ == skip;
        });
        return found ? std::optional<ByteArray>(found->bytes) : std::nullopt;
    }

    // Delivers messages to the client and steps until it has consumed them.
    void Deliver(int32_t peerId, std::initializer_list<ByteArray> messages, size_t expectEvents) {
        // Counts from the events already present, so old ones cannot end the wait. A timeout is
        // not reported here and shows in the caller's own expectations; messages that only write
        // to the log cannot be awaited this way.
        const size_t before = handler.Events().size();
        for (const ByteArray& m : messages) {
            server.Send(peerId, m);
        }
        Step([&] { return handler.Events().size() >= before + expectEvents; });
    }

    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    BusServer server;
    RecordingHandler handler;
    LogRecorder log;
    // Declared last so that it is destroyed first, while the handler, the log, the clock variable
    // and the server it uses still exist.
    std::unique_ptr<BusClient::BusClient> client;
};

// Puts the command byte straight before the text with no length between them: 0x02 and "hi" give
// 02 'h' 'i'.
ByteArray Message(uint8_t command, std::string_view text) {
    ByteArray out(1 + text.size());
    out[0] = command;
    std::copy(text.begin(), text.end(), out.begin() + 1);
    return out;
}

}  // namespace

TEST(BusClientConstruction, RequiresAHandler) {
    try {
        BusClient::BusClient client(nullptr, {}, {}, {});
        FAIL() << "constructed without a handler";
    } catch (const BusClient::BusException& e) {
        EXPECT_EQ(std::string(e.what()), "Handler cannot be null");
    }
}

TEST_F(BusClientTest, HandshakeAnswerSetsTheConnectionId) {
    // Has to come before connecting, since the id is given out in the handshake answer.
    server.SetNextPeerId(17);
    EXPECT_EQ(Connect(), 17);
    EXPECT_TRUE(handler.Has("Connected 17"));
    EXPECT_TRUE(log.Contains("[BusClient] Command received = Init"));
    EXPECT_TRUE(log.Contains("[BusClient] We will every 5000 millisecnds"));
    const auto peer = server.WaitForPeer([](const BusServer::PeerInfo& p) { return p.handshaken; });
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->connectionInfo, "info");
    EXPECT_EQ(peer->type, PeerType::Player);
}

TEST_F(BusClientTest, PlayerIdAnswerWithAndWithoutSession) {
    for (const bool withSession : {true, false}) {
        SCOPED_TRACE(withSession ? "with session" : "without session");
        // A fresh server for each round, while the client stays the same and moves over with its
        // next connect.
        BusServer bus;
        bus.SetSessionId("show-1");
        bus.SetSendSessionWithPlayerId(withSession);
        // Removes the previous round's events, so the wait below sees this round's connection and
        // the exact comparison starts from nothing.
        handler.Clear();
        ASSERT_TRUE(client->ConnectUsingTCP(bus.Address(), PeerType::Player,
                                            R"({"playerId":"p0","jwt":"secret-token"})", false,
                                            std::nullopt));
        ASSERT_TRUE(Step([&] { return handler.HasPrefix("Connected "); }));
        ASSERT_TRUE(client->AssignToPlayerID("p1"));
        ASSERT_TRUE(Step([&] { return handler.HasPrefix("OnSession "); }));
        // The peer id is the server's choice here, so the first event is taken as it came; the
        // other two must follow in this order with nothing else. An answer that ends before the
        // session is reported as "undefined".
        const std::vector<std::string> expected = {handler.Events()[0], "OnPlayerIdSet p1",
                                                   withSession ? "OnSession show-1" : "OnSession undefined"};
        EXPECT_EQ(handler.Events(), expected);
        EXPECT_EQ(client->ConnectionInfo(), "p1");
        // The old info is logged with its jwt entry removed, and the token must not show up
        // anywhere in the log after both rounds.
        EXPECT_TRUE(log.Contains(
            R"([BusClient] Updating Player ID aka Connection info from {"playerId":"p0"} to p1)"));
        EXPECT_TRUE(log.Contains("[BusClient] Connection info is now p1"));
    }
    EXPECT_TRUE(
        log.Contains("[BusClient] Old version with no session info: Couldn't read enough bytes for size."));
    EXPECT_FALSE(log.Contains("secret-token"));
}

TEST_F(BusClientTest, DecodesServerMessages) {
    const int32_t id = Connect();
    BusClient::MemoryStream chat;
    // The chat payload is a count of 2 followed by that many length-prefixed strings.
    BusClient::BytesConverter::WriteSize(chat, 2);
    for (const char* text : {"hi", "yo"}) {
        BusClient::BytesConverter::WriteString(text, chat);
    }
    struct Case {
        ByteArray message;
        std::string event;
        std::string logLine;
    };
    // Lengths are four bytes, low byte first, so 04 02 03 00 00 00 'c' 'a' 'm' gives target 2 a
    // three-letter name, while 04 06 carries no name at all. After 07 come the limit and then a
    // byte choosing top (0) or latest (1) scores.
    const std::vector<Case> cases = {
        {Bytes({0x04, 0x06}), "OnCustomTargetSet 6 <absent>", "[BusClient] Custom (clear)[6] set"},
        {Bytes({0x04, 0x02, 0x03, 0, 0, 0, 'c', 'a', 'm'}), "OnCustomTargetSet 2 cam",
         "[BusClient] Custom cam[2] set"},
        {Message(0x02, "data"), "OnData data", "[BusClient] Command received = Data"},
        {Bytes({0x05, 0x00, 'f'}), "OnData f", "[BusClient] Filter set to = None"},
        {Bytes({0x07, 10, 0, '[', '[', '"', 'a', '"', ',', '5', ']', ']'}), R"(OnTopPlayers 10 [["a",5]])",
         R"([BusClient] Top Scorers raw Json = [["a",5]])"},
        {Bytes({0x07, 3, 1, '[', ']'}), "OnLatestScores 3 []", "[BusClient] Top Scorers info received"},
        {Bytes({0x09, 2, 0, 0, 0, 's', '2'}), "OnSession s2", "[BusClient] Session received = s2"},
        {Bytes({0x0C, 0x01}), "OnPlayerReject VersionTooOld",
         "[BusClient] Player rejected, reason: VersionTooOld"},
        {Message(0x0B, "late"), "OnLateJoinData late", "[BusClient] Player ready raw data str = late"},
        {[&] {
             ByteArray m = {0x0D};
             m.insert(m.end(), chat.GetBuffer().begin(), chat.GetBuffer().end());
             return m;
         }(),
         "OnChatMessages 2", "[BusClient] chat msg raw data str = yo"},
    };
    for (const Case& c : cases) {
        // Cleared for each case so that the comparison proves exactly one event per message.
        handler.Clear();
        Deliver(id, {c.message}, 1);
        EXPECT_EQ(handler.Events(), std::vector<std::string>{c.event}) << c.event;
        EXPECT_TRUE(log.Contains(c.logLine)) << c.logLine;
    }

    // Messages that only log.
    handler.Clear();
    // No event marks the end of these three, so the ping goes last: messages are handled in order,
    // and once it is logged the two before it are done. The score pair [7,3] is logged the other
    // way round, as 3: 7.
    server.Send(id, Message(0x0A, "hi"));
    server.Send(id, Bytes({0x08, '[', '7', ',', '3', ']'}));
    server.Send(id, Bytes({0x31, 0x31}));
    ASSERT_TRUE(Step([&] { return log.Contains("[BusClient] Ping received"); }));
    EXPECT_TRUE(log.Contains("[BusClient] Received unsupported command Cache with data hi"));
    EXPECT_TRUE(log.Contains("[BusClient] Received Score = 3: 7"));
    EXPECT_TRUE(handler.Events().empty());
}

TEST_F(BusClientTest, FilteredControllerDataNeedsAController) {
    const int32_t id = Connect();
    // The second byte sends the data to the controller; with 00 there, as in the decoding test, it
    // goes to OnData. Without a controller the message is used up and reported as an error, and
    // the connection carries on.
    Deliver(id, {Bytes({0x05, 0x01, 'c'})}, 1);
    EXPECT_EQ(handler.Events().back(),
              "OnError NullTarget [BusClient] No Controller set to handle filtered data. (with failure)");
    // Takes effect for the next message, with no reconnect needed.
    client->ActiveController = &handler;
    Deliver(id, {Bytes({0x05, 0x01, 'c'})}, 1);
    EXPECT_EQ(handler.Events().back(), "OnControllerData c");
}

TEST_F(BusClientTest, PlayersReadyListDropsOnlyTheShortEntry) {
    // A room peer gets the list form; a player would get the raw late-join data.
    const int32_t id = Connect(PeerType::Room);
    // Announces three entries: "abc", one of length 0, and one that claims 10 bytes when only 'x'
    // and 'y' are left.
    const ByteArray list =
        Bytes({0x0B, 3, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0, 10, 0, 0, 0, 'x', 'y'});
    Deliver(id, {list}, 1);
    // Neither the empty entry nor the short one is passed on; an empty one would have shown as a
    // trailing space.
    EXPECT_EQ(handler.Events().back(), "OnPlayersReady abc");
    EXPECT_TRUE(log.Contains("[BusClient] Player ready count = 3"));
    EXPECT_TRUE(log.Contains("[BusClient] Failed to read the required amount of bytes 10 <> 2"));

    // A list that breaks off inside a length is caught and counts as handled.
    handler.Clear();
    // After the entry "a" a single byte stands where a four-byte length is needed. The whole list
    // is given up, including "a", without a handler event, so the one event to wait for is the
    // message after it.
    Deliver(id, {Bytes({0x0B, 2, 0, 0, 0, 1, 0, 0, 0, 'a', 7}), Message(0x02, "after")}, 1);
    EXPECT_EQ(handler.Events(), std::vector<std::string>{"OnData after"});
    EXPECT_TRUE(log.Contains(
        "[BusClient] Processing of PlayerReady message failed: Couldn't read enough bytes for size. => "));
}

TEST_F(BusClientTest, MalformedMessagesAreReportedAndTheRestStaysQueued) {
    const int32_t id = Connect();
    const std::vector<ByteArray> malformed = {
        Message(0x00, "seventeen"),          // handshake answer that is not a number
        Bytes({0x03, 5, 0, 0, 0, 'a'}),      // truncated PlayerID
        Bytes({0x07, 1, 0, '[', '{'}),       // bad TopScorers JSON
        Bytes({0x07, 1, 0, '[', '1', ']'}),  // TopScorers not an array of arrays
        Message(0x08, "[1"),                 // bad Score JSON
        Message(0x08, "[1e125, 6]"),         // a score beyond 64 bits
        Message(0x08, "[6, -1e300]"), Message(0x08, "[6, 18446744073709551615]"),
        Message(0x08, "[6.5, 1]"),  // not a whole number
        // Nested far deeper than anything recursive survives.
        [] {
            // The brackets balance, so the text is well-formed JSON and its depth alone must be
            // refused.
            ByteArray deep = Bytes({0x07, 1, 0});
            deep.insert(deep.end(), 80000, '[');
            deep.insert(deep.end(), 80000, ']');
            return deep;
        }(),
        Bytes({0x0D, 1, 0}),  // Chatters list without a whole count
        Bytes({0x04}),        // CustomTarget without its peer type
        ByteArray(),          // empty message
    };
    for (const ByteArray& bad : malformed) {
        SCOPED_TRACE(::testing::PrintToString(bad));
        handler.Clear();
        RoomBusConnection& connection = *client->Connection();
        // The bad and the good frame go out in one piece, to have both queued before the client
        // handles either.
        ByteArray both = BusClient::BuildFrame(bad);
        const ByteArray good = BusClient::BuildFrame(Message(0x02, "next"));
        both.insert(both.end(), good.begin(), good.end());
        server.SendRaw(id, both);
        // Waits without calling Update, which would already take messages off the queue.
        ASSERT_TRUE(WaitFor([&] { return connection.ReceivedCount() == 2; }));

        // This Update must stop at the failing message: one error event, no exception to the
        // caller, and the good message still queued for the next Update.
        EXPECT_NO_THROW(client->Update());
        ASSERT_EQ(handler.Events().size(), 1u);
        EXPECT_EQ(handler.Events()[0].rfind("OnError Unknown [BusClient] Failed to process bus message: ", 0),
                  0u)
            << handler.Events()[0];
        EXPECT_EQ(connection.ReceivedCount(), 1);

        client->Update();
        EXPECT_EQ(handler.Events().back(), "OnData next");
        // A message that cannot be decoded inside an intact frame does not cost the connection.
        EXPECT_TRUE(client->IsConnected());
    }
    EXPECT_FALSE(log.Errors().empty());
}

TEST_F(BusClientTest, PingsAfterFiveSecondsWithoutTraffic) {
    const int32_t id = Connect();
    const auto pings = [&] {
        int n = 0;
        // Counts on the server's side, so a ping counts only once it has really been sent and
        // received.
        for (const auto& m : server.Received()) {
            n += m.bytes == Bytes({0x31, 0x31}) ? 1 : 0;
        }
        return n;
    };
    // Runs a fixed number of Updates instead of waiting for a condition, because several checks
    // below are that no ping was sent. The client's clock does not move meanwhile.
    const auto frames = [&](int count) {
        for (int i = 0; i < count; ++i) {
            client->Update();
        }
        std::this_thread::sleep_for(20ms);  // lets anything written reach the server
    };

    // One millisecond short of the 5000 ms interval, so nothing may be sent; the 2 ms added next
    // make it 5001.
    now += 4999ms;
    frames(3);
    EXPECT_EQ(pings(), 0);
    now += 2ms;
    frames(2);  // queued on the first, written on the second
    ASSERT_TRUE(WaitFor([&] { return pings() == 1; }));
    EXPECT_TRUE(log.Contains(" Pinging server..."));
    // The answer has to be taken in before time moves on, since received traffic restarts the
    // interval at the current clock value.
    ASSERT_TRUE(Step([&] { return log.Contains("[BusClient] Ping received"); }));

    // Received traffic postpones the next ping.
    now += 3000ms;
    Deliver(id, {Message(0x02, "traffic")}, 1);
    // Now 6000 ms after the ping but only 3000 ms after the traffic, so no ping is due; another
    // 2001 ms make 5001 since the traffic.
    now += 3000ms;
    frames(3);
    EXPECT_EQ(pings(), 1);
    now += 2001ms;
    frames(2);
    EXPECT_TRUE(WaitFor([&] { return pings() == 2; }));

    // So does sending.
    ASSERT_TRUE(Step([&] { return log.Count("[BusClient] Ping received") == 2; }));
    now += 4000ms;
    EXPECT_TRUE(client->SendToRoom(BufferInfo(TextBytes("hello"))));
    // 8000 ms have passed since the last answer but 4000 ms since the send, so the count stays at
    // 2.
    now += 4000ms;
    frames(3);
    EXPECT_EQ(pings(), 2);
}

TEST_F(BusClientTest, SendOperationsBuildTheirMessages) {
    const ByteArray nothing;
    // Before a connection exists, sending reports false.
    EXPECT_FALSE(client->SendToRoom(BufferInfo(TextBytes("x"))));
    EXPECT_FALSE(client->AssignToPlayerID("p"));
    Connect();

    const std::vector<std::string> targets = {"p2"};
    struct Case {
        std::function<bool()> send;
        ByteArray expected;
    };
    // Each row pairs a call with the exact bytes the server must receive. Late-join data "ab" is
    // preceded by a flag byte, but empty data leaves out both flag and data. Score requests carry
    // JSON, with 0 for top and 1 for latest, the same choice as in the answers. Where a row ends
    // in ", true", the call's own result is discarded and the lambda only reports that it ran.
    const std::vector<Case> cases = {
        {[&] { return client->SendToRoom(BufferInfo(TextBytes("hi"))); },
         Bytes({1, 0, 0, 0, 0, 0, 0, 2, 'h', 'i'})},
        {[&] { return client->SendToOpCon(BufferInfo(TextBytes("o"))); },
         Bytes({1, 0, 3, 0, 0, 0, 0, 2, 'o'})},
        {[&] { return client->Send(TextBytes("a"), uint8_t{2}); }, Bytes({1, 0, 2, 0, 0, 0, 0, 2, 'a'})},
        {[&] { return client->SendToAllControllers(TextBytes("c")); },
         Bytes({1, 0, 1, 0, 0, 0, 0, 5, 1, 'c'})},
        {[&] { return client->SendToPlayers(TextBytes("p"), targets); },
         Bytes({1, 0, 1, 1, 0, 0, 0, 2, 0, 0, 0, 'p', '2', 5, 0, 'p'})},
        {[&] { return client->SetSessionID("s"); }, Bytes({9, 1, 0, 0, 0, 's'})},
        {[&] { return client->SetCustomTarget("n", 6); }, Bytes({4, 6, 1, 0, 0, 0, 'n'})},
        {[&] { return client->ClearCustomTarget(6); }, Bytes({4, 6})},
        {[&] { return client->RequestPlayersReady(3); }, Bytes({0x0B, 3, 0, 0, 0})},
        {[&] { return client->SendLateJoinData(TextBytes("ab"), true); },
         Bytes({0x0B, 0, 0, 0, 0, 1, 'a', 'b'})},
        {[&] { return client->SendLateJoinData(nothing, true); }, Bytes({0x0B, 0, 0, 0, 0})},
        {[&] { return client->RequestChatMessages(2); }, Bytes({0x0D, 2, 0, 0, 0})},
        {[&] { return client->RequestPlayerScore("p"), true; }, Bytes({0x08, 'p'})},
        {[&] { return client->RequestGameTopPlayers(10), true; }, Message(0x07, "[10,0]")},
        {[&] { return client->RequestGameLatestScorers(5), true; }, Message(0x07, "[5,1]")},
    };
    for (const Case& c : cases) {
        // The index of the next message to arrive. It can only be this row's, because the client's
        // clock stands still and no ping can come between.
        const size_t before = server.Received().size();
        EXPECT_TRUE(c.send());
        // Stepping is needed because a message may be queued by the call and written by a later
        // Update.
        ASSERT_TRUE(Step([&] { return server.Received().size() > before; }));
        EXPECT_EQ(server.Received()[before].bytes, c.expected);
    }
}

TEST_F(BusClientTest, RedirectMovesToTheTargetAndReconnectsToTheFirstString) {
    BusServer target;
    const int32_t id = Connect();
    const std::string first = server.Address();
    ASSERT_TRUE(server.Redirect(id, target.Address()));

    ASSERT_TRUE(Step([&] { return !target.Peers().empty() && target.Peers()[0].handshaken; }));
    EXPECT_TRUE(log.Contains("[BusClient] We were asked to connect to " + target.Address()));
    EXPECT_TRUE(log.Contains(" Redirecting to " + target.Address()));
    EXPECT_EQ(client->ConnectionString(), first)
        << "reconnects go back to the string used before the redirect";
    EXPECT_TRUE(client->Connection()->Redirected());
    // The old connection has to be closed from the client's side, or the first server would keep a
    // peer that has moved away.
    ASSERT_TRUE(server.WaitForPeer([](const BusServer::PeerInfo& p) { return !p.connected; }));

    // Losing the redirected connection reconnects to the first string.
    ASSERT_TRUE(Step([&] { return client->IsConnected(); }));
    target.Disconnect(target.Peers()[0].id);
    // Two accepts on the first server are the original connection and the return after the loss;
    // the target is not tried again.
    ASSERT_TRUE(Step([&] { return server.AcceptedCount() == 2 && client->IsConnected(); }));
    EXPECT_FALSE(client->Connection()->Redirected());
    EXPECT_EQ(client->ConnectionString(), first);
    // A loss that a reconnect repairs is kept from the handler.
    EXPECT_FALSE(handler.Has("Disconnected"));
}

TEST_F(BusClientTest, RedirectThatCannotBeFollowedCountsAsALoss) {
    Connect();
    const std::string first = server.Address();
    // Among the targets are a port that is not a number and one above 65535, the largest a TCP
    // port can be.
    for (const char* target : {"127.0.0.1:notaport", "127.0.0.1:70000", "127.0.0.1:", ""}) {
        SCOPED_TRACE(target);
        // Taken before the redirect, so each round requires exactly one new connection to the
        // first server.
        const int accepted = server.AcceptedCount();
        // The newest peer is the live one, since each earlier round left a closed peer behind.
        ASSERT_TRUE(server.Redirect(server.Peers().back().id, target));
        // The redirected connection is lost at once and reconnects to the string used before.
        ASSERT_TRUE(
            Step([&] { return server.AcceptedCount() == accepted + 1 && server.Peers().back().handshaken; }));
        EXPECT_TRUE(client->IsConnected());
        EXPECT_EQ(client->ConnectionString(), first);
        EXPECT_FALSE(handler.Has("Disconnected"));
    }
}

TEST_F(BusClientTest, ConnectionStringThatCannotBeUsedTakesTheLossPath) {
    // The call reports failure, yet a connection object remains in the Disconnected state, and the
    // Updates below drive the retries from it.
    EXPECT_FALSE(
        client->ConnectUsingTCP("127.0.0.1:notaport", PeerType::Player, "info", false, std::nullopt));
    ASSERT_TRUE(client->Connection());
    EXPECT_EQ(client->Connection()->State(), BusClient::ConnectionState::Disconnected);
    // Five attempts with the same string, then the loss for good reaches the handler.
    ASSERT_TRUE(Step([&] { return handler.Has("Disconnected"); }));
    EXPECT_TRUE(log.Contains("[BusClient] Attempt 5 to connect to 127.0.0.1:notaport"));
}

TEST_F(BusClientTest, StartedFrameThatStopsArrivingEndsTheConnection) {
    // Set before connecting, because a limit applies to frames read after the next connect.
    client->FrameLimit = {200ms, 1024 * 1024};
    Connect();
    // After the first byte comes a two-byte length of 4 for the size field, then 08 00 01 00,
    // which is 65544 read low byte first. No payload follows, so the reader is left waiting inside
    // a started frame.
    const ByteArray announces65544 =
        Bytes({0x00, 0x04, 0x00, 0x08, 0x00, 0x01, 0x00, 0x20, 0x83, 0xB8, 0xED});
    const ByteArray hugeSizeField = Bytes({0x00, 0x00, 0x40});  // a 16 KB size field, never sent
    for (const ByteArray& start : {announces65544, hugeSizeField}) {
        SCOPED_TRACE(::testing::PrintToString(start));
        // The client must give up the stuck connection on its own and come back once, so exactly
        // one more accept is expected. The 200 ms limit runs on real time and fits well within the
        // step's three seconds.
        const int accepted = server.AcceptedCount();
        ASSERT_TRUE(server.SendRaw(server.Peers().back().id, start));
        ASSERT_TRUE(Step([&] {
            return server.AcceptedCount() == accepted + 1 && server.Peers().back().handshaken &&
                   client->IsConnected();
        }));
        EXPECT_TRUE(log.Contains("A started frame did not complete in time"));
        // Later frames arrive on the new connection.
        handler.Clear();
        server.Send(server.Peers().back().id, Message(0x02, "after"));
        ASSERT_TRUE(Step([&] { return handler.Has("OnData after"); }));
    }
    // Both losses were repaired by a reconnect, so neither reaches the handler.
    EXPECT_FALSE(handler.Has("Disconnected"));
}

TEST_F(BusClientTest, SilentBusIsLostAfterUnansweredPingsAndAHealthyOneIsNot) {
    Connect();
    // Answered pings keep a quiet connection.
    for (int i = 0; i < 12; ++i) {
        // Twelve rounds of 5001 ms add up to about 60 seconds without other traffic, more than the
        // stalled phase below may use. Elapsed time alone is thus shown not to end a connection.
        now += 5001ms;
        const size_t pongs = log.Count("[BusClient] Ping received");
        // Waits for a new answer before moving the clock again; otherwise unanswered time would
        // pile up on a healthy connection.
        ASSERT_TRUE(Step([&] { return log.Count("[BusClient] Ping received") > pongs; }));
    }
    EXPECT_FALSE(log.Contains("Nothing received"));
    EXPECT_EQ(server.AcceptedCount(), 1);

    // From here on pings stay unanswered while the connection itself remains open, so only the
    // silence can reveal the loss.
    server.SetStalled(true);
    for (int i = 0; i < 8 && !log.Contains("Nothing received"); ++i) {
        now += 5001ms;
        // Several Updates per round, because a ping is queued in one and written in the next; the
        // short sleep lets the reader thread run.
        for (int frame = 0; frame < 3; ++frame) {
            client->Update();
            std::this_thread::sleep_for(5ms);
        }
    }
    EXPECT_TRUE(log.Contains("[BusClient] Nothing received for "));
    // Must come before the wait, or the handshake of the new connection would go unanswered as
    // well.
    server.SetStalled(false);
    ASSERT_TRUE(Step([&] { return server.AcceptedCount() == 2 && server.Peers().back().handshaken; }));
    EXPECT_FALSE(handler.Has("Disconnected"));
}

TEST_F(BusClientTest, LossForGoodReachesTheHandler) {
    const int32_t id = Connect();
    // Set before the disconnect so that no retry can slip through and repair the loss.
    server.SetRefuseConnections(true);
    server.Disconnect(id);
    ASSERT_TRUE(Step([&] { return handler.Has("Disconnected"); }));
    // A connection lost for good gives up its id and returns to -1.
    EXPECT_EQ(client->Connection()->ConnectionID, -1);
    EXPECT_TRUE(log.Contains("[BusClient] Disconnected with pending = <null>"));
    EXPECT_TRUE(log.Contains("[BusClient] Attempt 5 to connect to " + server.Address()));
}

TEST_F(BusClientTest, HandlerMayCloseTheClientFromACallback) {
    const int32_t id = Connect();
    // Closes the client from within the Update that is delivering this message.
    handler.onData = [&] { client->Close(); };
    server.Send(id, Message(0x02, "bye"));
    // May already be queued when the first message closes the client, and must then be discarded,
    // not delivered.
    server.Send(id, Message(0x02, "unseen"));
    ASSERT_TRUE(Step([&] { return handler.Has("OnData bye"); }));
    // Updates on a closed client have to be harmless and must not deliver leftovers.
    for (int i = 0; i < 5; ++i) {
        client->Update();
    }
    EXPECT_FALSE(client->IsConnected());
    EXPECT_FALSE(handler.Has("OnData unseen"));
    // A close the application asked for is not announced as a loss.
    EXPECT_FALSE(handler.Has("Disconnected"));

    // Reconnecting from inside a callback replaces the connection whose Update is running.
    handler.onData = [&] {
        client->ConnectUsingTCP(server.Address(), PeerType::Player, "again", false, std::nullopt);
    };
    handler.Clear();
    ASSERT_TRUE(client->ConnectUsingTCP(server.Address(), PeerType::Player, "info", false, std::nullopt));
    ASSERT_TRUE(Step([&] { return handler.HasPrefix("Connected "); }));
    const int32_t second = client->Connection()->ConnectionID;
    server.Send(second, Message(0x02, "switch"));
    // The events were cleared, so the three are the first "Connected", the data, and at least one
    // more from the connection made inside the callback.
    ASSERT_TRUE(Step([&] { return handler.Has("OnData switch") && handler.Events().size() >= 3; }));
    // The second connection is told apart on the server by its different connection info.
    EXPECT_TRUE(server.WaitForPeer([](const BusServer::PeerInfo& p) { return p.connectionInfo == "again"; }));
}

// The loop sleeps until the client's hook wakes it, as the app's frame loop does: each wake-up is
// one Update, and what arrived is answered within that Update.
TEST_F(BusClientTest, TheBusWakesItsLoopAndOneUpdateAnswersWhatArrived) {
    // Shared with the hook, which the client's threads may still call while the fixture tears down.
    struct Wakes {
        std::mutex lock;
        std::condition_variable woken;
        int count = 0;
        std::thread::id from;
    };
    // The hook holds its own reference, so the lock and the condition outlive this test body if a
    // client thread still calls it.
    const auto wakes = std::make_shared<Wakes>();
    client->SetDataArrivedHook([wakes] {
        {
            std::lock_guard guard(wakes->lock);
            // Counting keeps a wake-up that comes before the loop starts waiting; a bare
            // notification would be lost.
            ++wakes->count;
            wakes->from = std::this_thread::get_id();
        }
        wakes->woken.notify_all();
    });
    int updates = 0;
    const auto updateWhenWoken = [&] {
        std::unique_lock guard(wakes->lock);
        // False means three seconds passed without a wake-up, which ends the waiting loop below
        // instead of hanging the test.
        if (!wakes->woken.wait_for(guard, 3s, [&] { return wakes->count > 0; })) {
            return false;
        }
        // Reset before Update, so that a wake-up raised while Update runs still counts for the
        // next round.
        wakes->count = 0;
        // Released because the hook takes the same lock: if it were called from within Update on
        // this thread, holding the lock would deadlock.
        guard.unlock();
        client->Update();
        ++updates;
        return true;
    };
    EXPECT_EQ(client->NextUpdateDue(), std::nullopt);  // nothing timed before a connection

    ASSERT_TRUE(client->ConnectUsingTCP(server.Address(), PeerType::Player, "info", false, std::nullopt));
    // Ends either when connected or when no wake-up comes; the assertion after it tells the two
    // apart.
    while (!handler.HasPrefix("Connected ") && updateWhenWoken()) {
    }
    // Only woken Updates ran: the connect, the queued handshake and its answer each woke the loop.
    ASSERT_TRUE(handler.HasPrefix("Connected "));
    // A lower bound only, since several wake-ups can fall together into one Update.
    EXPECT_GE(updates, 2);
    const int32_t peerId = client->Connection()->ConnectionID.load();

    // Connected and quiet, only the ping is due.
    const auto due = client->NextUpdateDue();
    ASSERT_TRUE(due.has_value());
    EXPECT_GT(*due, 4000ms);
    EXPECT_LE(*due, 5001ms);
    // A ping that is overdue gives 0, not a negative wait. The clock is then put back, so that no
    // ping mixes with the echo exchange below.
    now += 6s;
    EXPECT_EQ(client->NextUpdateDue(), 0ms);
    now -= 6s;

    // Replies from inside the callback, so the send happens while Update is still handling the
    // received message.
    handler.onData = [&] {
        const std::string reply = "echo";
        client->SendToRoom(BufferInfo(ByteArray(reply.begin(), reply.end())));
    };
    server.Send(peerId, Message(0x02, "hello"));
    // The one Update allowed for both receiving the message and sending the reply.
    ASSERT_TRUE(updateWhenWoken());
    {
        std::lock_guard guard(wakes->lock);
        EXPECT_NE(wakes->from, std::this_thread::get_id());  // the reader thread
    }
    EXPECT_TRUE(handler.Has("OnData hello"));
    // The reply went out in the Update that took the message, with no further Update.
    EXPECT_TRUE(ServerGot(0x01).has_value());
}

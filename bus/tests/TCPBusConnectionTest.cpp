/*
 * Drives TCPBusConnection over real loopback sockets and checks both the bytes on the wire and
 * what the connection reports to its listener and log. A typical test makes a connection, accepts
 * it on the scripted peer, consumes the handshake frame and then acts on either end. Frames passed
 * to Send leave in Update, and received payloads reach the listener while the connection is
 * pumped, so the test thread has to step it before looking for results. The handshake is the
 * exception: it goes out as soon as the connect completes.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "ScriptedPeer.h"
#include "bus/BusException.h"
#include "bus/Frame.h"
#include "bus/TCPBusConnection.h"

using BusClient::ConnectionState;
using BusClient::PeerType;
using BusClient::RoutingCommand;
using BusClient::TCPBusConnection;
using namespace BusTest;

namespace {

// GoogleTest builds a new fixture for each test, so recorded payloads, errors and log lines start
// out empty. Connections are locals of the test bodies and are gone before the listener and log
// they report to.
class TCPBusConnectionTest : public ::testing::Test {
protected:
    using Owned = std::unique_ptr<TCPBusConnection, BusClient::RoomBusConnection::CloseAndDelete>;
    Owned Make(std::optional<std::string> info = std::nullopt) {
        return Owned(new TCPBusConnection(listener, PeerType::Player, std::move(info), log.MakeLogger()));
    }

    // Connects to the peer and returns the peer's side with the handshake still unread.
    PeerSocket Open(TCPBusConnection& connection, ScriptedPeer& at) {
        // These checks are EXPECT because GoogleTest's fatal ASSERT macros need a function
        // returning void. After a failure the helper carries on and may return an invalid socket.
        EXPECT_TRUE(connection.Connect(at.Address(), std::nullopt));
        PeerSocket socket = at.Accept();
        EXPECT_TRUE(socket.Valid());
        EXPECT_TRUE(HandshakeWritten(connection));
        return socket;
    }

    // The connect continuation writes the handshake before the state turns Connected; the peer's
    // side reads what it wrote.
    static bool HandshakeWritten(BusClient::RoomBusConnection& connection) {
        return Pump(connection, [&] { return connection.IsConnected() && connection.SentCount > 0; });
    }

    // As Open, with the handshake consumed.
    PeerSocket Connect(TCPBusConnection& connection) {
        PeerSocket socket = Open(connection, peer);
        EXPECT_TRUE(socket.ReadFrame().has_value()) << "no handshake";
        return socket;
    }

    // Accepts the next connection while stepping the main loop, which is what reconnects.
    static PeerSocket AcceptWhilePumping(BusClient::RoomBusConnection& connection, ScriptedPeer& at) {
        // Accepting and reconnecting share this thread, so one long Accept would keep Update from
        // starting the reconnect. Accepts of 1 ms alternate with updates for up to 3 seconds; on
        // timeout the caller gets an invalid socket and must check Valid().
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < deadline) {
            connection.Update();
            PeerSocket socket = at.Accept(1ms);
            if (socket.Valid()) {
                return socket;
            }
        }
        return PeerSocket();
    }

    // The count covers the listener's whole life: after one payload, wait for 2 to see the next.
    bool Received(TCPBusConnection& connection, size_t count) {
        return Pump(connection, [&] { return listener.Received().size() >= count; });
    }

    ScriptedPeer peer;
    RecordingListener listener;
    LogRecorder log;
};

}  // namespace

TEST_F(TCPBusConnectionTest, HandshakeIsTheFirstFrameOnTheWire) {
    auto withInfo = Make("ab");
    PeerSocket socket = Open(*withInfo, peer);
    // Reads raw bytes, since ReadFrame returns the payload without its framing. The 23 bytes are
    // 11 ahead of the payload, 8 of payload and 4 behind it; SentCount below counts just the 8.
    EXPECT_EQ(socket.ReadExactly(23),
              Bytes({0x00, 0x04, 0x00, 0x10, 0x00, 0x00, 0x00, 0x20, 0x83, 0xB8, 0xED, 0x00,
                     0x01, 0x02, 0x00, 0x00, 0x00, 0x61, 0x62, 0x20, 0x83, 0xB8, 0xED}));
    EXPECT_EQ(withInfo->SentCount, 8);
    EXPECT_TRUE(log.Contains("[BusClient] Connection 127.0.0.1:" + std::to_string(peer.Port()) +
                             "[-1] went from Connecting to Connected"));

    // Without info the payload ends after its first two bytes; no zero length is sent in place of
    // the text.
    auto withoutInfo = Make();
    PeerSocket second = Open(*withoutInfo, peer);
    EXPECT_EQ(second.ReadFrame(), Bytes({0x00, 0x01}));
}

TEST_F(TCPBusConnectionTest, TheHandshakeLeavesWithoutWaitingForAnUpdate) {
    auto connection = Make("ab");
    ASSERT_TRUE(connection->Connect(peer.Address(), std::nullopt));
    PeerSocket socket = peer.Accept();
    ASSERT_TRUE(socket.Valid());
    // No Update runs here: the connect continuation wrote it.
    EXPECT_EQ(socket.ReadFrame(), Bytes({0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 'a', 'b'}));
}

TEST_F(TCPBusConnectionTest, RoutingLayouts) {
    auto connection = Make();
    PeerSocket socket = Connect(*connection);

    const ByteArray payload = Bytes({0x02, 0x41});
    const std::vector<std::string> targets = {"p1", "p2"};
    const PeerType playerAndActor[] = {PeerType::Player, PeerType::Actor};
    const ByteArray ping = Bytes({0x31});
    EXPECT_TRUE(connection->ForwardToRoom(payload));
    EXPECT_TRUE(connection->ForwardTo(payload, {}, std::span<const PeerType>(playerAndActor)));
    EXPECT_TRUE(connection->ForwardToPlayers(targets, payload));
    EXPECT_TRUE(connection->ForwardToActor(payload));
    EXPECT_TRUE(connection->Route(RoutingCommand::Ping, ping));
    // A list of peer types that is present but empty is refused with false.
    EXPECT_FALSE(connection->ForwardTo(payload, {}, std::span<const PeerType>()));
    connection->Update();

    EXPECT_EQ(socket.ReadFrame(), Bytes({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x41}));
    // Two peer types give the count 2 in four little-endian bytes, one byte per type, then a zero
    // count for the empty target list.
    EXPECT_EQ(socket.ReadFrame(),
              Bytes({0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x41}));
    // The target count 2 is followed by each name with its own four-byte length, so "p1" becomes
    // 02 00 00 00 'p' '1'.
    EXPECT_EQ(socket.ReadFrame(), Bytes({0x01, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                                         'p',  '1',  0x02, 0x00, 0x00, 0x00, 'p',  '2',  0x02, 0x41}));
    EXPECT_EQ(socket.ReadFrame(), Bytes({0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x41}));
    EXPECT_EQ(socket.ReadFrame(), Bytes({0x31, 0x31}));
}

// Sends made before the connect return false and leave nothing behind. The wire order proves it:
// the frame after the handshake is {7}, with neither of the refused payloads ahead of it.
TEST_F(TCPBusConnectionTest, NothingIsQueuedBeforeTheConnectionIsUp) {
    auto connection = Make("x");
    EXPECT_FALSE(connection->Send(Bytes({1, 2, 3})));
    EXPECT_FALSE(connection->ForwardToRoom(Bytes({2, 9})));
    PeerSocket socket = Connect(*connection);
    EXPECT_TRUE(connection->Send(Bytes({7})));
    connection->Update();
    EXPECT_EQ(socket.ReadFrame(), Bytes({7}));
}

TEST_F(TCPBusConnectionTest, ReaderSkipsGarbageAndBadFrames) {
    auto connection = Make();
    PeerSocket socket = Connect(*connection);

    ByteArray badLeading = BusClient::BuildFrame(TextBytes("lost"));
    // Index 8 falls in the four bytes directly ahead of the payload (7 to 10). The reader passes
    // over this frame without an error, as it does over the stray bytes.
    badLeading[8] ^= 0xFF;
    ByteArray badTrailing = BusClient::BuildFrame(TextBytes("dropped"));
    // Index size - 3 falls in the four closing bytes. This frame is dropped too, but it is
    // reported and accounts for the single error below.
    badTrailing[badTrailing.size() - 3] ^= 0xFF;

    socket.Send(Bytes({0x41, 0x42, 0xFF}));
    socket.SendFrame(TextBytes("one"));
    socket.Send(badLeading);
    socket.SendFrame(TextBytes("two"));
    socket.Send(badTrailing);
    socket.SendFrame(TextBytes("three"));

    // The last good frame is sent after both bad ones, so once three payloads are in, the reader
    // has dealt with all the damage and the error list is complete.
    ASSERT_TRUE(Received(*connection, 3));
    EXPECT_EQ(listener.Received(),
              (std::vector<ByteArray>{TextBytes("one"), TextBytes("two"), TextBytes("three")}));
    const auto errors = listener.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].kind, BusClient::Error::MalformedData);
    EXPECT_EQ(errors[0].failure, "");
    EXPECT_EQ(errors[0].message, "Polynomial bytes couldn't be validated");
    EXPECT_TRUE(connection->IsConnected());
}

TEST_F(TCPBusConnectionTest, FrameSplitIntoSingleBytesArrivesOnce) {
    auto connection = Make();
    PeerSocket socket = Connect(*connection);
    // The reader has to assemble the framing and the payload across many reads. The whole frame
    // sent next shows that no byte was lost or taken twice.
    socket.SendByteByByte(BusClient::BuildFrame(TextBytes("split")));
    socket.SendFrame(TextBytes("next"));
    ASSERT_TRUE(Received(*connection, 2));
    EXPECT_EQ(listener.Received(), (std::vector<ByteArray>{TextBytes("split"), TextBytes("next")}));
    EXPECT_TRUE(listener.Errors().empty());
    EXPECT_TRUE(log.Contains("[BusClient] Connection -1 received 5 bytes"));
}

TEST_F(TCPBusConnectionTest, PayloadThatStopsArrivingEndsTheReader) {
    auto connection = Make();
    // With reconnecting off, the loss is reported through Disconnected with 0 attempts.
    connection->AutoReconnect = false;
    PeerSocket socket = Connect(*connection);
    // The full frame would be 115 bytes: 100 of payload and 15 of framing. Cut to 20, it keeps the
    // 11 leading bytes and 9 of payload, so the close hits the reader in the middle of a payload.
    ByteArray frame = BusClient::BuildFrame(ByteArray(100, 0x55));
    frame.resize(20);
    socket.Send(frame);
    socket.Close();

    ASSERT_TRUE(Pump(*connection, [&] { return !listener.DisconnectedCalls().empty(); }));
    const auto errors = listener.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].kind, BusClient::Error::Unknown);
    EXPECT_EQ(errors[0].failure, "Failed to read bytes from TCP");
    EXPECT_EQ(errors[0].message, "TCPBusConnection generic error");
    EXPECT_TRUE(log.Contains("[BusClient] Failed to read bytes from TCP"));
    EXPECT_TRUE(log.Contains("went from Connected to Disconnecting"));
    EXPECT_TRUE(log.Contains("went from Disconnecting to Disconnected"));
    EXPECT_EQ(listener.DisconnectedCalls(), std::vector<int32_t>{0});
    EXPECT_TRUE(listener.Received().empty());
}

TEST_F(TCPBusConnectionTest, CloseDuringABlockingReadReportsNothing) {
    auto connection = Make();
    PeerSocket socket = Connect(*connection);
    socket.Send(Bytes({0x00, 0x04}));  // the reader now waits inside a frame header
    // Gives the reader time to take both bytes and block again.
    std::this_thread::sleep_for(20ms);
    connection->Close();
    EXPECT_EQ(connection->State(), ConnectionState::Closed);
    EXPECT_TRUE(socket.WaitForClose());
    // Further steps would deliver anything the reader queued while stopping, so the empty lists
    // below are not just a matter of looking too early.
    for (int i = 0; i < 5; ++i) {
        connection->Update();
    }
    EXPECT_TRUE(listener.Errors().empty());
    EXPECT_TRUE(listener.DisconnectedCalls().empty());
    EXPECT_TRUE(log.Errors().empty());
}

TEST_F(TCPBusConnectionTest, ReconnectsAfterThePeerCloses) {
    auto connection = Make("me");
    PeerSocket first = Connect(*connection);
    first.SendFrame(TextBytes("before"));
    ASSERT_TRUE(Received(*connection, 1));
    first.Close();

    PeerSocket second = AcceptWhilePumping(*connection, peer);
    ASSERT_TRUE(second.Valid());
    ASSERT_TRUE(HandshakeWritten(*connection));
    EXPECT_EQ(second.ReadFrame(), Bytes({0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 'm', 'e'}))
        << "the handshake goes out again";
    ASSERT_TRUE(connection->IsConnected());
    // This test does not call Connected(), so the reconnect stays counted as attempt 1 although
    // its socket is up.
    EXPECT_EQ(connection->Attempts, 1);
    EXPECT_TRUE(log.Contains("[BusClient] Attempt 1 to connect to " + peer.Address()));

    // A new reader thread feeds the same received queue.
    second.SendFrame(TextBytes("after"));
    ASSERT_TRUE(Received(*connection, 2));
    EXPECT_EQ(listener.Received()[1], TextBytes("after"));
    EXPECT_TRUE(listener.Errors().empty());
}

TEST_F(TCPBusConnectionTest, GivesUpAfterFiveFailedReconnectsCountedFromTheLastHandshake) {
    // Without an answered handshake the accepted reconnect counts; with one the count restarts.
    for (const bool handshakeAnswered : {false, true}) {
        SCOPED_TRACE(handshakeAnswered ? "handshake answered" : "no handshake");
        ScriptedPeer bus;
        LogRecorder lines;
        RecordingListener events;
        TCPBusConnection connection(events, PeerType::Player, std::nullopt, lines.MakeLogger());
        // Plays the client's part in the handshake: a payload starting with 0 leads to
        // Connected(), which restarts the attempt count.
        events.OnBytes = [&](BusClient::RoomBusConnection& source, const ByteArray& bytes) {
            if (handshakeAnswered && !bytes.empty() && bytes[0] == 0) {
                source.Connected();
            }
        };
        PeerSocket first = Open(connection, bus);
        first.Close();

        PeerSocket second = AcceptWhilePumping(connection, bus);
        ASSERT_TRUE(second.Valid());
        ASSERT_TRUE(Pump(connection, [&] { return connection.IsConnected(); }));
        second.SendFrame(Bytes({0x00, '1', '7'}));
        ASSERT_TRUE(Pump(connection, [&] { return !events.Received().empty(); }));
        // The listener goes first. With the port still open, the reconnect that follows the close
        // would succeed and the attempts would not run out.
        bus.StopListening();
        second.Close();

        ASSERT_TRUE(Pump(connection, [&] { return !events.DisconnectedCalls().empty(); }));
        EXPECT_EQ(events.DisconnectedCalls(), std::vector<int32_t>{5});
        // Each attempt logs one line. Unanswered, the accepted reconnect is attempt 1 and four
        // failures follow, 5 lines in all. Answered, the count restarts after that first line and
        // five failures follow, making 6.
        EXPECT_EQ(lines.Count("to connect to"), handshakeAnswered ? 6u : 5u);
        EXPECT_EQ(connection.State(), ConnectionState::Disconnected);
    }
}

TEST_F(TCPBusConnectionTest, SocketWriteFailureStartsTheNormalReconnect) {
    // Overriding one Write hides the base class's other overloads of that name, which is why the
    // using-declaration brings them back into scope.
    class FailingWrite : public TCPBusConnection {
    public:
        using TCPBusConnection::TCPBusConnection;
        using TCPBusConnection::Write;
        bool Write(std::span<const uint8_t> bytes, int32_t offset, int32_t count) override {
            if (failNext) {
                // Cleared before the throw, so the reconnect's handshake is written normally.
                failNext = false;
                throw BusClient::TransportException("send: Broken pipe");
            }
            return TCPBusConnection::Write(bytes, offset, count);
        }
        bool failNext = false;
    };
    // Closed before it is destroyed, as every owner does: its reader may still be running.
    const std::unique_ptr<FailingWrite, BusClient::RoomBusConnection::CloseAndDelete> owned(
        new FailingWrite(listener, PeerType::Player, std::nullopt, log.MakeLogger()));
    FailingWrite& connection = *owned;
    PeerSocket first = Open(connection, peer);
    ASSERT_EQ(first.ReadFrame(), Bytes({0x00, 0x01}));

    connection.failNext = true;
    ASSERT_TRUE(connection.Send(Bytes({0xAA})));
    ASSERT_TRUE(connection.Send(Bytes({0xBB})));
    EXPECT_NO_THROW(connection.Update());
    // Checked before any further Update, because the next steps move the connection on to its
    // reconnect.
    EXPECT_EQ(connection.State(), ConnectionState::Disconnecting);
    EXPECT_TRUE(log.Contains("[BusClient] Failed to Write bytes to connection"));
    EXPECT_TRUE(log.Contains("[BusClient] send: Broken pipe"));

    PeerSocket second = AcceptWhilePumping(connection, peer);
    ASSERT_TRUE(second.Valid());
    EXPECT_TRUE(first.WaitForClose());
    ASSERT_TRUE(HandshakeWritten(connection));
    ASSERT_TRUE(connection.Send(Bytes({0xCC})));
    connection.Update();
    // The failed pass is gone for good: nothing from it is written twice or late.
    EXPECT_EQ(second.ReadFrame(), Bytes({0x00, 0x01}));
    EXPECT_EQ(second.ReadFrame(), Bytes({0xCC}));
}

TEST_F(TCPBusConnectionTest, ConnectionStrings) {
    auto connection = Make();
    struct Case {
        std::string input;
        std::string resolved;
    };
    // The TCP entry of a JSON object is found in either key case and with spaces around the
    // object. Other input comes back unchanged: no such key, a number as its value, JSON cut
    // short, or a plain address.
    const std::vector<Case> cases = {
        {"10.0.0.1:4000", "10.0.0.1:4000"},
        {R"({"TCP":"10.0.0.1:4000"})", "10.0.0.1:4000"},
        {R"(  {"mq":"amqp://x", "tcp":"10.0.0.2:1"} )", "10.0.0.2:1"},
        {R"({"MQ":"amqp://x"})", R"({"MQ":"amqp://x"})"},
        {R"({"TCP":5})", R"({"TCP":5})"},
        {R"({"TCP":)", R"({"TCP":)"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(connection->GetProtocolString(c.input), c.resolved) << c.input;
    }
    // A port that is not a number throws from Connect itself, whereas a network failure is
    // reported later.
    EXPECT_THROW(connection->Connect("127.0.0.1:http", std::nullopt), BusClient::BusException);
}

TEST_F(TCPBusConnectionTest, LowerCaseJsonKeyConnects) {
    auto connection = Make();
    ASSERT_TRUE(connection->Connect(R"({"tcp":")" + peer.Address() + R"("})", std::nullopt));
    PeerSocket socket = peer.Accept();
    EXPECT_TRUE(socket.Valid());
    EXPECT_TRUE(Pump(*connection, [&] { return connection->IsConnected(); }));
}

TEST_F(TCPBusConnectionTest, BareAddressConnectsToPortZero) {
    auto connection = Make();
    connection->AutoReconnect = false;
    // A missing port becomes 0. Connect still returns true because the attempt was started; the
    // failure arrives later through the callback and Disconnected.
    ASSERT_TRUE(connection->Connect("127.0.0.1", std::nullopt));
    ASSERT_TRUE(Pump(*connection, [&] { return !listener.DisconnectedCalls().empty(); }));
    EXPECT_TRUE(log.Contains("[BusClient] Connection callback True => 127.0.0.1:0"));
    EXPECT_TRUE(log.Contains("[BusClient] Connection callback Socket False => 127.0.0.1:0"));
    EXPECT_EQ(listener.DisconnectedCalls(), std::vector<int32_t>{0});
}

TEST_F(TCPBusConnectionTest, ConnectThatCannotStartIsReported) {
    auto connection = Make();
    // 70000 is above the largest TCP port, 65535, so no connect can begin: the call returns false
    // and the error is there without any pumping.
    EXPECT_FALSE(connection->ConnectDirect("127.0.0.1", 70000));
    const auto errors = listener.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, "TCPBusConnection failed to establish connection");
}

TEST_F(TCPBusConnectionTest, PendingConnectIsCancelledByCloseAndByANewerConnect) {
    // A listener whose accept queue is full leaves further connects pending.
    ScriptedPeer full(0);
    std::vector<PeerSocket> fillers;
    // The backlog is 0 and nobody accepts, so a few connects use up the queue. They are
    // non-blocking, since a pending one would otherwise hang this loop, and PeerSocket owns each
    // descriptor and closes it.
    for (int i = 0; i < 3; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(full.Port());
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.emplace_back(fd);
    }
    std::this_thread::sleep_for(20ms);

    auto connection = Make();
    ASSERT_TRUE(connection->Connect(full.Address(), std::nullopt));
    std::this_thread::sleep_for(50ms);
    // How many connects a full queue admits depends on the system, so the test goes on only if
    // this one is really pending.
    if (connection->State() != ConnectionState::Connecting) {
        GTEST_SKIP() << "this system completed the connect; no pending connect to cancel";
    }
    connection->Close();
    EXPECT_EQ(connection->State(), ConnectionState::Closed);

    // A newer connect wins over a pending one.
    ASSERT_TRUE(connection->Connect(full.Address(), std::nullopt));
    std::this_thread::sleep_for(20ms);
    PeerSocket socket = Open(*connection, peer);
    EXPECT_EQ(socket.ReadFrame(), Bytes({0x00, 0x01}));
    // Tearing down the full listener could bring a late result for the replaced connect. Twenty
    // rounds of 5 ms, about 100 ms, give it time to show up and disturb the new connection.
    full.StopListening();
    fillers.clear();
    for (int i = 0; i < 20; ++i) {
        connection->Update();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(connection->IsConnected());
    EXPECT_TRUE(connection->ConnectionString() == peer.Address());

    // Destroying a connection with a connect in flight returns and leaves nothing running.
    ScriptedPeer stuck(0);
    std::vector<PeerSocket> more;
    for (int i = 0; i < 3; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(stuck.Port());
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        more.emplace_back(fd);
    }
    auto doomed = Make();
    ASSERT_TRUE(doomed->Connect(stuck.Address(), std::nullopt));
    // Runs the closing deleter with the connect still unanswered; if closing waited for an answer,
    // the test would stall here.
    doomed.reset();
}
